// The real window on Qt's offscreen platform: a brand click with a 2000 by 2000 GIF against
// decoding the same file with QImageReader alone, arrow keys typed faster than pictures
// decode, the Load handler on the sample data and on large price lists, and what filling the
// brand list costs with the list widget against a model-based list view.
//
//   window_bench [benchmark flags] --picture=GIF --price-list=BRANDS:DIR/Prices.txt ...
//
// Each window gets the real QtHostServices. The per-user folders (settings, the one-copy
// lock) are temporary folders of this run.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/qthost/QtHostServices.h"
#include "bench/BenchFiles.h"
#include "catalogue/PriceList.h"
#include "ui/frmMain.h"

namespace fs = std::filesystem;

namespace {

// Brands of the click data folder: each has all seven prices and a copy of the picture.
constexpr int kClickBrands = 24;
// The image box of the window, in pixels.
const QSize kImageBox(99, 99);

std::string g_picture;
fs::path g_clickData;
std::vector<dishmere::bench::PriceListFile> g_priceLists;

std::string ClickBrand(int i) { return "Brackenholt Fern " + std::to_string(i + 1); }

// Writes the click data folder: a price list of kClickBrands brands, each with the picture.
bool MakeClickData(const fs::path& folder) {
    std::ofstream prices(folder / "Prices.txt", std::ios::binary);
    for (int i = 0; i < kClickBrands; ++i) {
        const std::string brand = ClickBrand(i);
        for (std::size_t p = 0; p < 7; ++p) {
            const std::string_view name =
                p < 6 ? dishmere::kPieceNames[p] : dishmere::kCompletePlaceSetting;
            prices << dishmere::FormatPriceRecord(brand, name,
                                                  dishmere::Currency::FromUnits(125000));
        }
        std::error_code ec;
        fs::copy_file(g_picture, folder / (brand + ".gif"), fs::copy_options::overwrite_existing,
                      ec);
        if (ec) return false;
    }
    prices.close();
    return static_cast<bool>(prices);
}

// The real window, loaded, shown on the offscreen screen, with the controls the benchmarks
// drive found by their object names.
struct LoadedWindow {
    explicit LoadedWindow(const fs::path& data)
        : window(host, {QString::fromStdString(data.string() + "/"),
                        QString::fromStdString((data / "installation.ini").string())}) {
        ready = window.Load() == dishmere::frmMain::LoadOutcome::Ready;
        list = window.findChild<QListView*>(QStringLiteral("lstBrands"));
        image = window.findChild<QLabel*>(QStringLiteral("imgChina"));
        ready = ready && list != nullptr && image != nullptr;
        if (ready) {
            window.show();
            QApplication::processEvents();
        }
    }
    // Selects a brand as a click or an arrow key does: current and the only one selected.
    void SelectRow(int row) {
        list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect);
    }
    int CurrentRow() const { return list->currentIndex().row(); }
    // Settles the events a click or a key left behind (the picture may be loaded from one
    // of them), then paints the image box now.
    void ShowPicture() {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        image->repaint();
    }
    // The image box's picture, to tell afterwards whether a new one was put in.
    qint64 PictureKey() const { return image->pixmap().cacheKey(); }
    bool ShowsNewPicture(qint64 before) const {
        return !image->pixmap().isNull() && image->pixmap().cacheKey() != before;
    }

    dishmere::QtHostServices host;
    dishmere::frmMain window;
    QListView* list = nullptr;
    QLabel* image = nullptr;
    bool ready = false;
};

// ---- Pictures ----

void DecodeAlone(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(g_picture));
        const QImage picture = reader.read();
        if (picture.size() != QSize(2000, 2000)) {
            state.SkipWithError("the picture did not decode");
            break;
        }
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// What else a click does with the decoded picture, step by step, outside the window.
void DecodeAndConvert(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(g_picture));
        const QPixmap pixmap = QPixmap::fromImage(reader.read());
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}

void DecodeAndSmoothScale(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(g_picture));
        const QPixmap pixmap = QPixmap::fromImage(
            reader.read().scaled(kImageBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}

void DecodeAndFastScale(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(g_picture));
        const QPixmap pixmap = QPixmap::fromImage(
            reader.read().scaled(kImageBox, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}

// The part a click would leave to the user-interface thread if the picture were decoded and
// scaled to the box elsewhere: putting a box-sized picture into a label and painting it.
void ShowBoxSizedPicture(benchmark::State& state) {
    QImageReader reader(QString::fromStdString(g_picture));
    const QImage small =
        reader.read().scaled(kImageBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QLabel label;
    label.setScaledContents(true);
    label.resize(kImageBox);
    label.show();
    QApplication::processEvents();
    for (auto _ : state) {
        label.setPixmap(QPixmap::fromImage(small));
        label.repaint();
    }
}

void HostLoadPictureFile(benchmark::State& state) {
    dishmere::QtHostServices host;
    for (auto _ : state) {
        const std::optional<QImage> picture =
            host.LoadPictureFile(QString::fromStdString(g_picture));
        if (!picture) {
            state.SkipWithError("the picture did not decode");
            break;
        }
        benchmark::DoNotOptimize(picture->constBits());
    }
}

// ---- The window ----

// A brand click: the selection changes, the click handler loads the picture, and the image
// box paints it. Alternates between two brands so that every iteration is a change.
void BrandClick(benchmark::State& state) {
    LoadedWindow w(g_clickData);
    if (!w.ready) {
        state.SkipWithError("the window did not load");
        return;
    }
    int row = 0;
    for (auto _ : state) {
        row = 1 - row;
        const qint64 before = w.PictureKey();
        w.SelectRow(row);
        w.ShowPicture();
        if (!w.ShowsNewPicture(before)) {
            state.SkipWithError("the picture is not shown");
            break;
        }
    }
}

double Milliseconds(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One decode of the picture with QImageReader alone, in ms.
double TimeDecodeAlone() {
    const auto start = std::chrono::steady_clock::now();
    {
        QImageReader reader(QString::fromStdString(g_picture));
        const QImage picture = reader.read();
        benchmark::DoNotOptimize(picture.constBits());
    }
    return Milliseconds(start, std::chrono::steady_clock::now());
}

// The brand click and the decode alone in pairs, one right after the other, so that their
// ratio holds while the machine's speed drifts: each iteration times one of each, and the
// counters give the medians and the median of the ratios.
void ClickAgainstDecode(benchmark::State& state) {
    LoadedWindow w(g_clickData);
    if (!w.ready) {
        state.SkipWithError("the window did not load");
        return;
    }
    std::vector<double> decodes, clicks, ratios;
    int row = 0;
    for (auto _ : state) {
        const double decode = TimeDecodeAlone();
        row = 1 - row;
        const qint64 before = w.PictureKey();
        const auto start = std::chrono::steady_clock::now();
        w.SelectRow(row);
        w.ShowPicture();
        const double click = Milliseconds(start, std::chrono::steady_clock::now());
        if (!w.ShowsNewPicture(before)) {
            state.SkipWithError("the picture is not shown");
            break;
        }
        decodes.push_back(decode);
        clicks.push_back(click);
        ratios.push_back(click / decode);
    }
    state.counters["decode_ms"] = Median(decodes);
    state.counters["click_ms"] = Median(clicks);
    state.counters["click_over_decode"] = Median(ratios);
}

// Arrow keys typed into the list faster than pictures decode: the keys are queued at once,
// and the time runs until the last of them has been handled and its picture painted. With
// every picture decoded as its brand is passed, this is one decode per key.
void ArrowKeysTyped(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    LoadedWindow w(g_clickData);
    if (!w.ready || keys >= kClickBrands) {
        state.SkipWithError("the window did not load");
        return;
    }
    std::vector<double> blocked;  // each burst in decodes alone, timed right before it
    std::vector<double> decodes, bursts;
    for (auto _ : state) {
        state.PauseTiming();
        w.SelectRow(0);
        w.ShowPicture();
        const double decode = TimeDecodeAlone();
        const qint64 before = w.PictureKey();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < keys; ++i) {
            QApplication::postEvent(w.list,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
            QApplication::postEvent(
                w.list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
        }
        w.ShowPicture();
        const double burst = Milliseconds(start, std::chrono::steady_clock::now());
        blocked.push_back(burst / decode);
        decodes.push_back(decode);
        bursts.push_back(burst);
        if (w.CurrentRow() != keys || !w.ShowsNewPicture(before)) {
            state.SkipWithError("the keys did not move through the list");
            break;
        }
    }
    state.counters["keys"] = keys;
    state.counters["blocked_in_decodes"] = Median(blocked);
    state.counters["decode_ms"] = Median(decodes);
    state.counters["burst_ms"] = Median(bursts);
}

// The Load handler on a price list: one-copy check, preferences, reading the price list and
// filling the brand list, applying the preferences. The window is made outside the timing.
void Load(benchmark::State& state, const dishmere::bench::PriceListFile* file) {
    const fs::path data = fs::path(file->path).parent_path();
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<dishmere::QtHostServices>();
        auto window = std::make_unique<dishmere::frmMain>(
            *host, dishmere::frmMain::Installation{
                       QString::fromStdString(data.string() + "/"),
                       QString::fromStdString((data / "installation.ini").string())});
        state.ResumeTiming();
        const auto outcome = window->Load();
        state.PauseTiming();
        const auto* list = window->findChild<QListView*>(QStringLiteral("lstBrands"));
        const bool loaded = outcome == dishmere::frmMain::LoadOutcome::Ready && list != nullptr &&
                            static_cast<std::size_t>(list->model()->rowCount()) == file->brands;
        window.reset();
        host.reset();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the window did not load the price list");
            break;
        }
    }
}

// ---- Filling the brand list ----

std::vector<std::string> ReadBrands(const dishmere::bench::PriceListFile& file) {
    dishmere::PriceListResult result = dishmere::ReadPriceListFile(file.path);
    if (auto* list = std::get_if<dishmere::PriceList>(&result)) {
        std::vector<std::string> brands;
        for (std::size_t i = 0; i < list->brands.size(); ++i) brands.emplace_back(list->brands[i]);
        return brands;
    }
    return {};
}

// What the window did before: every brand became a QString and an item of a list widget.
void FillListWidget(benchmark::State& state, const dishmere::bench::PriceListFile* file) {
    const std::vector<std::string> brands = ReadBrands(*file);
    for (auto _ : state) {
        QListWidget list;
        list.setUniformItemSizes(true);
        list.resize(113, 108);
        QStringList items;
        items.reserve(static_cast<qsizetype>(brands.size()));
        for (const std::string& brand : brands) items.append(QString::fromStdString(brand));
        list.addItems(items);
        list.doItemsLayout();
        if (static_cast<std::size_t>(list.count()) != brands.size()) {
            state.SkipWithError("the list is not filled");
            break;
        }
        state.PauseTiming();  // not the tearing down
        list.clear();
        state.ResumeTiming();
    }
}

// The brands as they are read, shown through a model: a row is turned into text only when
// the view asks for it.
class BrandModel final : public QAbstractListModel {
  public:
    explicit BrandModel(const std::vector<std::string>& brands) : brands_(brands) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(brands_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return QString::fromStdString(brands_[static_cast<std::size_t>(index.row())]);
    }

  private:
    const std::vector<std::string>& brands_;
};

void FillModelView(benchmark::State& state, const dishmere::bench::PriceListFile* file) {
    const std::vector<std::string> brands = ReadBrands(*file);
    for (auto _ : state) {
        QListView view;
        view.setUniformItemSizes(true);
        view.resize(113, 108);
        BrandModel model(brands);
        view.setModel(&model);
        view.doItemsLayout();
        if (static_cast<std::size_t>(view.model()->rowCount()) != brands.size()) {
            state.SkipWithError("the list is not filled");
            break;
        }
    }
}

bool TakeArguments(int argc, char* argv[]) {
    std::vector<char*> rest = {argv[0]};
    constexpr std::string_view kPicture = "--picture=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, kPicture.size()) == kPicture) {
            g_picture = std::string(argument.substr(kPicture.size()));
        } else {
            rest.push_back(argv[i]);
        }
    }
    return !g_picture.empty() && dishmere::bench::TakePriceListArguments(
                                     static_cast<int>(rest.size()), rest.data(), g_priceLists);
}

// A fresh folder of this run, for the per-user folders and the click data.
fs::path MakeTemporaryFolder(const char* name) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("dishmere-bench-") + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    if (!TakeArguments(argc, argv)) {
        std::fprintf(stderr,
                     "usage: window_bench [benchmark flags] --picture=GIF "
                     "--price-list=BRANDS:DIR/Prices.txt ...\n");
        return 2;
    }
    const fs::path runtime = MakeTemporaryFolder("runtime");
    const fs::path config = MakeTemporaryFolder("config");
    g_clickData = MakeTemporaryFolder("data");
    if (runtime.empty() || config.empty() || g_clickData.empty() || !MakeClickData(g_clickData)) {
        std::fprintf(stderr, "window_bench: cannot make the temporary folders\n");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);

    benchmark::RegisterBenchmark("Picture/QImageReader_alone", DecodeAlone)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Picture/host_LoadPictureFile", HostLoadPictureFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Picture/decode_to_pixmap", DecodeAndConvert)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Picture/decode_smooth_scale_to_box", DecodeAndSmoothScale)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Picture/decode_fast_scale_to_box", DecodeAndFastScale)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Picture/show_box_sized_pixmap", ShowBoxSizedPicture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Window/brand_click_to_picture_shown", BrandClick)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Window/click_against_decode", ClickAgainstDecode)
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Window/arrow_keys_typed", ArrowKeysTyped)
        ->Arg(10)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto& file : g_priceLists) {
        const std::string brands = "/brands:" + std::to_string(file.brands);
        benchmark::RegisterBenchmark(("Window/Load" + brands).c_str(), Load, &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BrandList/list_widget" + brands).c_str(), FillListWidget,
                                     &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BrandList/model_view" + brands).c_str(), FillModelView,
                                     &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    fs::remove_all(runtime, ec);
    fs::remove_all(config, ec);
    fs::remove_all(g_clickData, ec);
    return 0;
}
