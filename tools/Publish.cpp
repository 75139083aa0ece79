#include "tools/Publish.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <QString>
#include <QSysInfo>
#include <QTemporaryDir>

#include "app/files/DurableFile.h"
#include "app/files/LockFolder.h"
#include "app/files/PictureFile.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"
#include "tools/AdminConsole.h"
#include "tools/CheckProblems.h"
#include "tools/InstallationCheck.h"
#include "tools/PriceListCheck.h"
#include "tools/VersionStore.h"

// A publish (and a rollback, which is a publish of a kept version) changes the data folder in
// an order that leaves it usable, and every version it replaced kept, whenever it stops:
//   1. under the lock, what a run stopped part way left is finished or put back (Recover);
//   2. the new list is read and checked together with the pictures it will have; the versions
//      from before the history (.dishmere/previous/) and the live files, when they are none of
//      the kept versions, are made versions of their own (nothing is written yet);
//   3. every file is written beside its target under a temporary name and synced, and every
//      list and picture of the new version kept in .dishmere/files/; nothing the program
//      reads has changed, so a full disk or a read-only folder stops it here;
//   4. .dishmere/pending names the version that is live and the one being put in place, then
//      the new version's file is written;
//   5. each picture is renamed over its target, then Prices.txt (the moment the new version is
//      live), then the pictures of brands no longer listed are removed and pending too;
//   6. the versions past the limit, and the files no version names, are removed.
// A rename that fails in step 5 before Prices.txt puts back the pictures it had changed and
// removes the new version. A kill at any point leaves the old list or the new one; the next
// publish or rollback (step 1) removes the new version and puts back the old pictures when
// Prices.txt was not yet the new one, and otherwise finishes step 5.

namespace dishmere {

namespace {

namespace fs = std::filesystem;
using pricecheck::PathOf;
constexpr auto& Utf8Of = durable::Utf8Name;
using store::Version;

constexpr std::string_view kListName = "Prices.txt";

// The separator of this system's paths: a backslash on Windows.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

// The folder's name as the administrator gave it, ending in a separator.
std::string FolderName(std::string name) {
    if (name.empty()) name = ".";
    if (name.back() != '/' && name.back() != '\\') name += kSeparator;
    return name;
}

std::string Count(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Files.

struct FileRead {
    enum class State { Read, Missing, Failed };
    State state = State::Missing;
    std::string content;
    std::string checksum;  // for Read
    std::string error;     // for Failed: why, after the file's name
};

// The whole of a regular file, read without following a link in its place (the data folder
// and the folder published from may be a clerk's, or a stick another user wrote), and never
// opening a FIFO or a device there.
FileRead ReadWholeFile(const fs::path& path) {
    FileRead read;
    switch (durable::ReadRegularFile(path, read.content, read.error)) {
        case durable::Found::File:
            read.state = FileRead::State::Read;
            read.checksum = store::Checksum(read.content);
            break;
        case durable::Found::Missing:
            break;
        case durable::Found::Link:
            read.state = FileRead::State::Failed;
            read.error += ": publish copies no link, and follows none; put the file itself there";
            break;
        case durable::Found::NotRegular:
        case durable::Found::Failed:
            read.state = FileRead::State::Failed;
            break;
    }
    return read;
}

// A folder's files by name, each read once.
class Folder {
  public:
    explicit Folder(fs::path path) : path_(std::move(path)) {}
    const fs::path& path() const { return path_; }
    const FileRead& At(const std::string& name) {
        auto found = read_.find(name);
        if (found == read_.end())
            found = read_.emplace(name, ReadWholeFile(path_ / PathOf(name))).first;
        return found->second;
    }
    void Forget() { read_.clear(); }

  private:
    fs::path path_;
    std::unordered_map<std::string, FileRead> read_;
};

// The bytes of every list and picture met in this run, by checksum.
using Contents = std::unordered_map<std::string, std::string>;

// What a list holds.

struct ListContent {
    bool readable = false;            // every record could be read
    std::vector<std::string> brands;  // each once, in list order
    std::unordered_set<std::string> brandSet;
    // Each price once, in list order, under its key: the brand, a NUL (which no text of a list
    // holds) and the price name.
    std::vector<std::string> keys;
    std::unordered_map<std::string, Currency> prices;
    bool HasBrand(const std::string& brand) const { return brandSet.contains(brand); }
};

// "brand, price name" of a key.
std::string KeyText(const std::string& key) {
    std::string text = key;
    text.replace(text.find('\0'), 1, ", ");
    return text;
}

std::string BrandOf(const std::string& key) { return key.substr(0, key.find('\0')); }

ListContent ReadListContent(const std::string& bytes) {
    ListContent list;
    const std::string text = DecodePriceListText(bytes);
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        std::string brand(record.brand);
        if (list.brandSet.insert(brand).second) list.brands.push_back(brand);
        std::string key = std::move(brand);
        key += '\0';
        key += record.priceName;
        if (list.prices.emplace(key, record.price).second) list.keys.push_back(std::move(key));
    }
    list.readable = !scanner.error().has_value();
    return list;
}

// The names of the pictures of a list's brands, each once, in list order.
std::vector<std::string> PictureNames(const ListContent& list) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& brand : list.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (name && seen.insert(*name).second) names.push_back(*name);
    }
    return names;
}

// The brand of the list whose picture has this name.
std::string BrandNamed(const ListContent& list, const std::string& picture) {
    for (const std::string& brand : list.brands) {
        if (BrandPictureFileName(brand) == picture) return brand;
    }
    return std::string();
}

// On a folder that ignores letter case (Windows, most shares) a picture named like another in
// another case is that picture.
std::string Folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// "$12.50", "-$0.0125": at least two decimals, at most the four the list may hold. The
// magnitude is taken unsigned, since the lowest amount has no positive counterpart.
std::string Money(Currency amount) {
    const std::int64_t units = amount.Units();
    const std::string sign = units < 0 ? "-" : "";
    const std::uint64_t magnitude = units < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                              : static_cast<std::uint64_t>(units);
    constexpr auto kPerDollar = static_cast<std::uint64_t>(Currency::kUnitsPerDollar);
    const std::uint64_t whole = magnitude / kPerDollar;
    const std::uint64_t fraction = magnitude % kPerDollar;
    std::string digits = std::to_string(fraction + kPerDollar).substr(1);
    while (digits.size() > 2 && digits.back() == '0') digits.pop_back();
    return sign + "$" + std::to_string(whole) + "." + digits;
}

// The change from one version to another.

struct Change {
    std::vector<std::string> written;         // pictures whose file changes, in list order
    std::unordered_set<std::string> existed;  // of those, the ones that had a file before
    std::vector<std::string> removed;         // pictures of brands no longer listed
    std::vector<std::string> lines;           // what changes, one line each
    std::string summary;
};

// The lines that tell the administrator what changes between the two lists, and the summary.
void DescribeChange(const ListContent& before, const ListContent& after, Change& change) {
    std::size_t added = 0;
    std::size_t gone = 0;
    std::size_t changed = 0;
    std::size_t pricesAdded = 0;
    std::size_t pricesRemoved = 0;
    for (const std::string& brand : after.brands) {
        if (before.HasBrand(brand)) continue;
        change.lines.push_back("brand added: " + brand);
        ++added;
    }
    for (const std::string& brand : before.brands) {
        if (after.HasBrand(brand)) continue;
        change.lines.push_back("brand removed: " + brand);
        ++gone;
    }
    for (const auto& key : after.keys) {
        if (!before.HasBrand(BrandOf(key))) continue;
        const Currency price = after.prices.at(key);
        const auto old = before.prices.find(key);
        if (old == before.prices.end()) {
            change.lines.push_back("price added: " + KeyText(key) + ": " + Money(price));
            ++pricesAdded;
        } else if (old->second != price) {
            change.lines.push_back("price changed: " + KeyText(key) + ": " + Money(old->second) +
                                   " \u2192 " + Money(price));
            ++changed;
        }
    }
    for (const auto& key : before.keys) {
        if (!after.HasBrand(BrandOf(key)) || after.prices.contains(key)) continue;
        change.lines.push_back("price removed: " + KeyText(key) + ": " +
                               Money(before.prices.at(key)));
        ++pricesRemoved;
    }
    for (const std::string& name : change.written) {
        change.lines.push_back(
            std::string(change.existed.contains(name) ? "picture replaced: " : "picture added: ") +
            name);
    }
    for (const std::string& name : change.removed)
        change.lines.push_back("picture removed: " + name);
    change.summary = Count(added, "brand") + " added, " + std::to_string(gone) + " removed; " +
                     Count(changed, "price") + " changed";
    if (pricesAdded != 0) change.summary += ", " + std::to_string(pricesAdded) + " added";
    if (pricesRemoved != 0) change.summary += ", " + std::to_string(pricesRemoved) + " removed";
    change.summary += "; " + Count(change.written.size(), "picture") + " written, " +
                      std::to_string(change.removed.size()) + " removed.";
}

// The pictures of brands `before` lists and `after` does not, that `after` does not have
// under another case either: a publish removes them.
std::vector<std::string> PicturesGone(const ListContent& before, const ListContent& after,
                                      const std::map<std::string, std::string>& kept) {
    std::unordered_set<std::string> staying;
    for (const auto& [name, checksum] : kept) staying.insert(Folded(name));
    std::vector<std::string> gone;
    for (const std::string& brand : before.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name || after.HasBrand(brand) || !staying.insert(Folded(*name)).second) continue;
        gone.push_back(*name);
    }
    return gone;
}

// Time.

std::string NowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

std::string TimeOfFile(const fs::path& path) {
    const QDateTime time = QFileInfo(QString::fromStdString(Utf8Of(path))).lastModified();
    return time.isValid() ? time.toUTC().toString(Qt::ISODate).toStdString() : std::string();
}

std::string LocalTime(const std::string& utc) {
    const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString("yyyy-MM-dd HH:mm").toStdString()
                          : std::string("(time unknown)");
}

// The check.

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Run {
    CommandOutcome outcome;
    void Say(const std::string& line) { outcome.output += line + "\n"; }
    CommandOutcome Refuse(const std::string& why) {
        outcome.errors += why + "\n";
        outcome.status = 1;
        return outcome;
    }
};

// Loads a picture as the program would, for the check, and keeps the format the program's
// reader found in it by the file's path.
PictureCheck LoadPicture(std::unordered_map<std::string, QByteArray>& formats) {
    return [&formats](const std::string& path) -> PictureOutcome {
        PictureFault fault = PictureFault::None;
        QByteArray format;
        const bool loads = ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB,
                                           &fault, &format)
                               .has_value();
        if (loads) formats[path] = format;
        if (loads) return PictureOutcome::Kind::Loads;
        return fault == PictureFault::CutShort ? PictureOutcome::Kind::CutShort
                                               : PictureOutcome::Kind::Unreadable;
    };
}

struct Picture {
    std::string name;
    const std::string* content = nullptr;
    bool fromSource = false;  // from the folder published from, not the data folder or the store
    // Written into the data folder (the data folder has none, or another); the others are the
    // data folder's own, which stay.
    bool placed = true;
};

// Checks the new list as check-prices checks a list to be published: the bytes to be put in
// place, copied to a folder of their own with the pictures that will be written (those of the
// folder published from, or of the version put back), and the data folder's own pictures,
// which stay, where they are. Says each problem under `listName`, the copies' folder named as
// `shownAs`; gives false when the list would not work or publish refuses it, with `problem`
// saying why.
bool CheckNewList(Run& run, const std::string& listName, const std::string& shownAs,
                  const std::string& sourceName, const std::string& targetName,
                  const std::string& newList, const std::vector<Picture>& pictures,
                  std::string& problem) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        problem =
            "cannot make a folder to check the new list in: " + scratch.errorString().toStdString();
        return false;
    }
    const fs::path folder = PathOf(scratch.path().toStdString());
    // Nothing the shop depends on: written plainly, not synced.
    const auto write = [&](const fs::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        // As readable for others as in the data folder, whatever the umask.
        std::error_code modeError;
        fs::permissions(path, fs::perms(0644), modeError);
        if (!out || modeError) problem = "cannot write " + Utf8Of(path) + " to check the new list";
        return out && !modeError;
    };
    for (const Picture& picture : pictures) {
        if (picture.placed && !write(folder / PathOf(picture.name), *picture.content)) {
            return false;
        }
    }
    const fs::path list = folder / PathOf(kListName);
    if (!write(list, newList)) return false;

    // The copies' folder stands for the folder the list comes from.
    const std::string folderName = Utf8Of(folder) + "/";
    std::unordered_map<std::string, QByteArray> formats;
    PriceListCheckOptions options;
    options.publishedTo = targetName;
    options.othersMustRead = console::RunsAsRoot();
    const PriceListReport report =
        CheckPriceList(Utf8Of(list), folderName, LoadPicture(formats), options);
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& found : report.problems) {
        // What publish keeps is no change: the notes are check-prices' alone.
        if (found.severity == PriceListProblem::Severity::Note) continue;
        (found.IsError() ? errors : warnings) += found.count;
        std::string text = found.text;
        Replace(text, folderName, shownAs);
        run.Say(listName + (found.line != 0 ? ":" + std::to_string(found.line) : "") +
                (found.IsError() ? ": error: " : ": warning: ") + text);
    }
    if (!report.complete) {
        problem = "the check of " + listName + " could not finish";
        return false;
    }
    if (!report.Passes()) {
        problem = listName + " has " + Count(errors, "error") + " (above)";
        return false;
    }
    // The counters' pictures are GIFs: another format that the program happens to read (a
    // PNG named .gif) is not copied in. A picture the program cannot read is only a warning
    // of the check (the counter shows an empty box for that brand), but it is not copied in
    // either.
    for (const Picture& picture : pictures) {
        if (!picture.fromSource || !picture.placed) continue;
        const fs::path path = folder / PathOf(picture.name);
        auto format = formats.find(Utf8Of(path));
        if (format == formats.end()) {
            LoadPicture(formats)(Utf8Of(path));
            format = formats.find(Utf8Of(path));
        }
        if (format == formats.end()) {
            problem = sourceName + picture.name +
                      " is no picture the program can read (damaged, cut short or too large)";
            return false;
        }
        if (format->second != "gif") {
            problem = sourceName + picture.name + " is a " +
                      format->second.toUpper().toStdString() +
                      " picture, not a GIF: save it as a GIF";
            return false;
        }
    }
    if (warnings != 0) run.Say(listName + ": " + Count(warnings, "warning") + ", no errors.");
    return true;
}

// The lock.

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Why the lock cannot be made in the store (or the store in the data folder): the file system
// is read-only, or this user may not write there, which running the command as an
// administrator puts right. Empty when neither is so: the failure's own words then tell.
std::string WhyNoLock(const fs::path& target, const store::Store& store,
                      const std::string& targetName, const std::string& commandLine) {
    const QString folder = QString::fromStdString(Utf8Of(Exists(store.root) ? store.root : target));
    const std::string cannot = "cannot lock " + Utf8Of(store.lock) + ": ";
    if (QStorageInfo(folder).isReadOnly()) {
        return cannot + targetName + " is on a read-only file system; nothing was changed in " +
               targetName + ".";
    }
    if (!QFileInfo(folder).isWritable()) {
        return cannot + "permission denied; nothing was changed in " + targetName + ". " +
               console::AsAdministrator(commandLine);
    }
    return std::string();
}

// Takes the lock: empty when taken or when it could not be made (lock.error() says why), else
// why another run holds it. A lock that names a process on this machine that is gone is taken
// over; one of another machine's (on a share) stays, since its process cannot be seen from
// here. A lock file that names no process yet is being written by the run that made it a
// moment ago, or was left by a run killed at that moment: once it is a second old it is
// removed, unless a process still holds it (QLockFile::removeStaleLockFile removes only a file
// that no process has locked), and taken.
std::string HeldBy(QLockFile& lock, const store::Store& store, const std::string& targetName) {
    const QString path = QString::fromStdString(Utf8Of(store.lock));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError) return std::string();
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.getLockInfo(&pid, &host, &application) && pid > 0) {
            std::string held = "another publish or rollback is changing " + targetName +
                               " (process " + std::to_string(pid) + " on " + host.toStdString() +
                               "); nothing was changed. Try again once it has finished.";
            if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
                held += " If no publish or rollback runs on " + host.toStdString() +
                        " any longer, remove " + Utf8Of(store.lock) + ".";
            }
            return held;
        }
        const QDateTime written = QFileInfo(path).lastModified();
        const bool leftOver =
            written.isValid() && std::abs(written.msecsTo(QDateTime::currentDateTime())) >= 1000;
        if (!leftOver || !lock.removeStaleLockFile()) break;
    }
    return "another publish or rollback is starting to change " + targetName +
           "; nothing was changed. Try again in a moment.";
}

// The run.

enum class Kind { Publish, Rollback };

struct Context {
    Run run;
    Kind kind = Kind::Publish;
    bool dryRun = false;
    fs::path target;
    std::string targetName;
    store::Store store;
    Folder live;
    Contents contents;
    std::vector<Version> versions;   // the versions kept, oldest first
    std::vector<Version> unwritten;  // versions made in this run, after them, not yet written
    std::string nothingChanged;

    Context(Kind k, bool dry, const std::string& targetGiven)
        : kind(k),
          dryRun(dry),
          target(PathOf(targetGiven)),
          targetName(FolderName(targetGiven)),
          store(target),
          live(target),
          nothingChanged("; nothing was changed in " + targetName + ".") {}

    std::uint64_t NextNumber() const {
        if (!unwritten.empty()) return unwritten.back().number + 1;
        return versions.empty() ? 1 : versions.back().number + 1;
    }
    // Every version, the ones to be written last.
    std::vector<const Version*> All() const {
        std::vector<const Version*> all;
        for (const Version& version : versions) all.push_back(&version);
        for (const Version& version : unwritten) all.push_back(&version);
        return all;
    }
    const Version* Find(std::uint64_t number) const {
        for (const Version* version : All()) {
            if (version->number == number) return version;
        }
        return nullptr;
    }
    // The newest version that can be read, which is live once the run has begun (the live
    // files, when none of the versions, are made one of their own).
    const Version* Newest() const {
        const std::vector<const Version*> all = All();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->damage.empty()) return *it;
        }
        return nullptr;
    }
    // The bytes of a version's file: read this run, or kept (and checked against the
    // checksum they were kept under).
    const std::string* ContentOf(const std::string& checksum, std::string& why) {
        if (const auto found = contents.find(checksum); found != contents.end()) {
            return &found->second;
        }
        std::string bytes;
        if (!store::ReadKeptFile(store, checksum, bytes, why)) return nullptr;
        return &contents.emplace(checksum, std::move(bytes)).first->second;
    }
    const std::string* Keep(const FileRead& read) {
        return &contents.emplace(read.checksum, read.content).first->second;
    }
};

// What changed from one kept version to the next, as a publish between them would have said.
// (Without the list before it, its size.)
std::string SummaryBetween(Context& ctx, const Version* before, const Version& after) {
    std::string why;
    const std::string* afterBytes = ctx.ContentOf(after.list, why);
    const std::string* beforeBytes = before != nullptr ? ctx.ContentOf(before->list, why) : nullptr;
    if (afterBytes == nullptr) return "its list cannot be read";
    const ListContent afterList = ReadListContent(*afterBytes);
    if (beforeBytes == nullptr) {
        return Count(afterList.brands.size(), "brand") + ", " +
               Count(afterList.keys.size(), "price") + ".";
    }
    const ListContent beforeList = ReadListContent(*beforeBytes);
    Change change;
    for (const auto& [name, checksum] : after.pictures) {
        const auto old = before->pictures.find(name);
        if (old != before->pictures.end() && old->second == checksum) continue;
        change.written.push_back(name);
        if (old != before->pictures.end()) change.existed.insert(name);
    }
    for (const std::string& name : PicturesGone(beforeList, afterList, after.pictures)) {
        if (before->pictures.contains(name)) change.removed.push_back(name);
    }
    DescribeChange(beforeList, afterList, change);
    return change.summary;
}

// The live list and the pictures of its brands as a version: none without a list. False,
// with `why`, when a file there cannot be read.
bool ReadLiveVersion(Context& ctx, std::optional<Version>& version, std::string& why) {
    version.reset();
    const FileRead& list = ctx.live.At(std::string(kListName));
    if (list.state == FileRead::State::Failed) {
        why = ctx.targetName + std::string(kListName) + " " + list.error;
        return false;
    }
    if (list.state == FileRead::State::Missing) return true;
    version.emplace();
    version->list = list.checksum;
    ctx.Keep(list);
    for (const std::string& name : PictureNames(ReadListContent(list.content))) {
        const FileRead& picture = ctx.live.At(name);
        if (picture.state == FileRead::State::Failed) {
            why = ctx.targetName + name + " " + picture.error;
            return false;
        }
        if (picture.state == FileRead::State::Missing) continue;
        version->pictures.emplace(name, picture.checksum);
        ctx.Keep(picture);
    }
    return true;
}

// Writes `content` beside `name` in the data folder and renames it over it.
durable::Replaced PutInPlace(Context& ctx, const std::string& name, const std::string& content,
                             std::string& why) {
    const fs::path path = ctx.target / PathOf(name);
    const fs::path temporary = store::TemporaryBeside(path);
    if (!durable::WriteTemporary(temporary, content, why)) return durable::Replaced::No;
    const durable::Replaced replaced = durable::RenameOver(temporary, path, why);
    if (replaced == durable::Replaced::No) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return replaced;
}

bool RemoveLive(Context& ctx, const std::string& name, std::string& why) {
    std::error_code error;
    fs::remove(ctx.target / PathOf(name), error);
    if (error) why = "cannot remove " + ctx.targetName + name + ": " + error.message();
    return !error;
}

// The temporary files a run left beside the live ones.
void RemoveLiveTemporaries(Context& ctx) {
    std::error_code error;
    for (fs::directory_iterator it(ctx.target, error), end; !error && it != end;
         it.increment(error)) {
        if (store::IsTemporaryName(Utf8Of(it->path().filename()))) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string WhatOf(const Version& version) {
    return version.made.starts_with("rollback") ? "rollback" : "publish";
}

// Step 1: what a publish or rollback stopped part way left. Once Prices.txt is the new
// version's (and not also the old one's), the new version is live: the pictures of the brands
// it no longer lists go, as the run would have removed them. Before that, every picture of the
// version that was live is put back from the store, the pictures only the new one has are
// removed, and the new version with them. False, with `why`, when that cannot be done; the
// next run tries again.
bool Recover(Context& ctx, const store::Pending& pending, std::string& why) {
    const Version* to = ctx.Find(pending.to);
    const Version* from = pending.from == 0 ? nullptr : ctx.Find(pending.from);
    if (to == nullptr) {  // stopped before its version was written: nothing live changed
        return store::RemovePending(ctx.store, why);
    }
    if (pending.from != 0 && from == nullptr) {
        why = "version " + std::to_string(pending.from) + ", which was live, is missing";
        return false;
    }
    for (const Version* version : {from, to}) {
        if (version != nullptr && !version->damage.empty()) {
            why = "version " + std::to_string(version->number) + " cannot be read (" +
                  version->damage + ")";
            return false;
        }
    }
    const FileRead& list = ctx.live.At(std::string(kListName));
    const bool live = list.state == FileRead::State::Read && list.checksum == to->list &&
                      (from == nullptr || from->list != to->list);
    const std::string what = WhatOf(*to);
    if (live) {
        if (from != nullptr) {
            const std::string* fromList = ctx.ContentOf(from->list, why);
            if (fromList == nullptr) return false;
            const ListContent before = ReadListContent(*fromList);
            const ListContent after = ReadListContent(list.content);
            for (const std::string& name : PicturesGone(before, after, to->pictures)) {
                const auto kept = from->pictures.find(name);
                const FileRead& there = ctx.live.At(name);
                if (kept == from->pictures.end() || there.state != FileRead::State::Read ||
                    there.checksum != kept->second) {
                    continue;
                }
                if (!RemoveLive(ctx, name, why)) return false;
            }
        }
        if (!durable::SyncFolder(ctx.target, why) || !store::RemovePending(ctx.store, why)) {
            return false;
        }
        ctx.run.Say("The " + what + " of version " + std::to_string(to->number) +
                    " was stopped after its list was in place; it is finished now.");
        ctx.live.Forget();
        return true;
    }
    // Put back, the list last (if it had been replaced at all).
    if (from != nullptr) {
        for (const auto& [name, checksum] : from->pictures) {
            const FileRead& there = ctx.live.At(name);
            if (there.state == FileRead::State::Read && there.checksum == checksum) continue;
            const std::string* content = ctx.ContentOf(checksum, why);
            if (content == nullptr) return false;
            if (PutInPlace(ctx, name, *content, why) == durable::Replaced::No) return false;
        }
    }
    std::unordered_set<std::string> kept;
    if (from != nullptr) {
        for (const auto& [name, checksum] : from->pictures) kept.insert(Folded(name));
    }
    for (const auto& [name, checksum] : to->pictures) {
        const FileRead& there = ctx.live.At(name);
        if (kept.contains(Folded(name)) || there.state != FileRead::State::Read ||
            there.checksum != checksum) {
            continue;
        }
        if (!RemoveLive(ctx, name, why)) return false;
    }
    if (from != nullptr && (list.state != FileRead::State::Read || list.checksum != from->list)) {
        const std::string* content = ctx.ContentOf(from->list, why);
        if (content == nullptr ||
            PutInPlace(ctx, std::string(kListName), *content, why) == durable::Replaced::No) {
            return false;
        }
    } else if (from == nullptr && list.state == FileRead::State::Read &&
               list.checksum == to->list && !RemoveLive(ctx, std::string(kListName), why)) {
        return false;
    }
    if (!durable::SyncFolder(ctx.target, why) ||
        !store::RemoveVersion(ctx.store, to->number, why) ||
        !store::RemovePending(ctx.store, why)) {
        return false;
    }
    ctx.run.Say(
        "The " + what + " of version " + std::to_string(to->number) +
        " was stopped before its list was in place; what it had changed is put back" +
        (from != nullptr ? " (version " + std::to_string(from->number) + " is live)." : "."));
    std::erase_if(ctx.versions, [&](const Version& v) { return v.number == pending.to; });
    ctx.live.Forget();
    return true;
}

// What a run stopped part way left, as the next real run will find it: without writing
// anything, the version it will remove is left out (for a dry run and the history).
void ViewRecovered(Context& ctx, const store::Pending& pending) {
    const Version* to = ctx.Find(pending.to);
    if (to == nullptr || !to->damage.empty()) return;
    const Version* from = pending.from == 0 ? nullptr : ctx.Find(pending.from);
    const FileRead& list = ctx.live.At(std::string(kListName));
    const bool live = list.state == FileRead::State::Read && list.checksum == to->list &&
                      (from == nullptr || from->list != to->list);
    ctx.run.Say("A " + WhatOf(*to) + " of version " + std::to_string(to->number) +
                " was stopped part way; the next publish or rollback " +
                (live ? "finishes it." : "puts back what it had changed."));
    if (!live)
        std::erase_if(ctx.versions, [&](const Version& v) { return v.number == pending.to; });
}

// Step 2, for the versions from before the history: the list that the last publish replaced,
// kept in .dishmere/previous/ with the pictures it replaced or removed (the others were the
// live ones), and in previous.old/ the one before it, when a publish was stopped while it
// swapped them. Each becomes a version before the live one, unless it is one already.
bool FindKeptVersions(Context& ctx, std::string& why) {
    std::vector<Folder> folders;
    for (const fs::path& path : {ctx.store.previousOld, ctx.store.previous}) {
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(path, error))) folders.emplace_back(path);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const FileRead& list = folders[i].At(std::string(kListName));
        if (list.state == FileRead::State::Failed) {
            why = Utf8Of(folders[i].path() / PathOf(kListName)) + " " + list.error;
            return false;
        }
        if (list.state == FileRead::State::Missing) continue;
        Version version;
        version.made = "kept";
        version.time = TimeOfFile(folders[i].path() / PathOf(kListName));
        version.list = list.checksum;
        ctx.Keep(list);
        for (const std::string& name : PictureNames(ReadListContent(list.content))) {
            // Its own folder first, then the later versions' folders, then the live folder.
            for (std::size_t j = i; j <= folders.size(); ++j) {
                Folder& folder = j < folders.size() ? folders[j] : ctx.live;
                const FileRead& picture = folder.At(name);
                if (picture.state == FileRead::State::Failed) {
                    why = Utf8Of(folder.path() / PathOf(name)) + " " + picture.error;
                    return false;
                }
                if (picture.state == FileRead::State::Missing) continue;
                version.pictures.emplace(name, picture.checksum);
                ctx.Keep(picture);
                break;
            }
        }
        // Kept already (by a run stopped before it removed previous/), or the same as the
        // one before it.
        const std::vector<const Version*> all = ctx.All();
        if (std::any_of(all.begin(), all.end(), [&](const Version* other) {
                return other->made == "kept" && other->SameFilesAs(version);
            })) {
            continue;
        }
        version.summary = SummaryBetween(ctx, ctx.Newest(), version);
        version.number = ctx.NextNumber();
        ctx.unwritten.push_back(std::move(version));
    }
    return true;
}

// Step 2, for the live files: when they are not the newest version (the first publish with a
// history, a list put there by hand, a kept version from previous/ that was not the live one),
// they become a version of their own, so that nothing that was live is lost. `live` gives the
// version that is live: the newest one, or none without a list.
bool FindLiveVersion(Context& ctx, const Version*& live, std::string& why) {
    std::optional<Version> found;
    if (!ReadLiveVersion(ctx, found, why)) return false;
    live = nullptr;
    if (!found) return true;
    const Version* newest = ctx.Newest();
    if (newest != nullptr && newest->SameFilesAs(*found)) {
        live = newest;
        return true;
    }
    found->made = "found";
    found->time = TimeOfFile(ctx.target / PathOf(kListName));
    found->summary = SummaryBetween(ctx, newest, *found);
    found->number = ctx.NextNumber();
    ctx.unwritten.push_back(std::move(*found));
    live = &ctx.unwritten.back();
    return true;
}

// Writes the versions made in this run (their files first), then removes the folders of the
// versions from before the history, which they now hold.
bool WriteVersions(Context& ctx, std::string& why) {
    bool kept = false;
    for (Version& version : ctx.unwritten) {
        for (const std::string* checksum : [&] {
                 std::vector<const std::string*> all{&version.list};
                 for (const auto& [name, sum] : version.pictures) all.push_back(&sum);
                 return all;
             }()) {
            const std::string* content = ctx.ContentOf(*checksum, why);
            if (content == nullptr || !store::KeepFile(ctx.store, *checksum, *content, why)) {
                return false;
            }
        }
        if (!store::WriteVersion(ctx.store, version, why)) return false;
        kept = kept || version.made == "kept";
        ctx.versions.push_back(std::move(version));
    }
    ctx.unwritten.clear();
    if (kept || Exists(ctx.store.previous) || Exists(ctx.store.previousOld) ||
        Exists(ctx.store.previousNew)) {
        for (const fs::path& path :
             {ctx.store.previousNew, ctx.store.previousOld, ctx.store.previous}) {
            std::error_code error;
            fs::remove_all(path, error);
            if (error) {
                why = "cannot remove " + Utf8Of(path) + ": " + error.message();
                return false;
            }
        }
        return durable::SyncFolder(ctx.store.root, why);
    }
    return true;
}

// Steps 3 to 5: puts `to` in place over `from` (the live version, none without a list).
// Gives the status and says what happened: 0 when it is live.
int Apply(Context& ctx, const Version* from, Version to, const Change& change) {
    Run& run = ctx.run;
    std::string why;
    std::vector<std::pair<std::string, fs::path>> temporaries;  // name, temporary
    const auto removeTemporaries = [&] {
        for (const auto& [name, temporary] : temporaries) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
    };
    const auto refuse = [&](const std::string& problem) {
        removeTemporaries();
        run.Refuse(problem + "; the old price list is still in place.");
        return 1;
    };
    // 3. Every new file beside its target, and every file of the new version kept.
    std::vector<std::string> toPlace = change.written;
    toPlace.emplace_back(kListName);
    for (const std::string& name : toPlace) {
        const std::string& checksum = name == kListName ? to.list : to.pictures.at(name);
        const std::string* content = ctx.ContentOf(checksum, why);
        if (content == nullptr) return refuse(why);
        temporaries.emplace_back(name, store::TemporaryBeside(ctx.target / PathOf(name)));
        if (!durable::WriteTemporary(temporaries.back().second, *content, why)) return refuse(why);
    }
    if (!WriteVersions(ctx, why)) return refuse(why);
    to.number = ctx.NextNumber();
    for (const std::string* checksum : [&] {
             std::vector<const std::string*> all{&to.list};
             for (const auto& [name, sum] : to.pictures) all.push_back(&sum);
             return all;
         }()) {
        const std::string* content = ctx.ContentOf(*checksum, why);
        if (content == nullptr || !store::KeepFile(ctx.store, *checksum, *content, why)) {
            return refuse(why);
        }
    }
    // 4. What is under way, then the new version.
    const store::Pending pending{from != nullptr ? from->number : 0, to.number};
    std::string ignored;
    if (!store::WritePending(ctx.store, pending, why)) {
        store::RemovePending(ctx.store, ignored);
        return refuse(why);
    }
    if (!store::WriteVersion(ctx.store, to, why)) {
        // Should it be in place all the same, a version that never went live goes.
        if (store::RemoveVersion(ctx.store, to.number, ignored)) {
            store::RemovePending(ctx.store, ignored);
        }
        return refuse(why);
    }
    // 5. The pictures, then the list. A rename that fails before the list is in place puts back
    // the pictures already renamed (on Windows, a list held open by a reader that does not
    // share its deletion, for longer than RenameOver waits), and the new version goes.
    std::vector<std::string> notSynced;
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        const auto& [name, temporary] = temporaries[i];
        const durable::Replaced renamed =
            durable::RenameOver(temporary, ctx.target / PathOf(name), why);
        if (renamed == durable::Replaced::NotSynced) notSynced.push_back(why);
        if (renamed != durable::Replaced::No) continue;
        const std::string failure = why;
        bool whole = true;
        for (std::size_t k = 0; k < i; ++k) {
            const FileRead& before = ctx.live.At(temporaries[k].first);
            whole = (before.state == FileRead::State::Read
                         ? PutInPlace(ctx, temporaries[k].first, before.content, ignored) !=
                               durable::Replaced::No
                         : RemoveLive(ctx, temporaries[k].first, ignored)) &&
                    whole;
        }
        durable::SyncFolder(ctx.target, ignored);
        for (std::size_t k = i; k < temporaries.size(); ++k) {
            std::error_code removeError;
            fs::remove(temporaries[k].second, removeError);
        }
        if (!whole) {
            run.Refuse(failure +
                       "; the data folder still holds the old price list, with some of the new "
                       "pictures: the next publish or rollback puts the old ones back.");
            return 1;
        }
        whole = store::RemoveVersion(ctx.store, to.number, ignored) &&
                store::RemovePending(ctx.store, ignored);
        ctx.versions.push_back(to);  // until removed below, should that have failed
        if (whole) ctx.versions.pop_back();
        store::RemoveUnnamedFiles(ctx.store, ctx.versions);
        run.Refuse(failure + "; the old price list is still in place.");
        return 1;
    }
    // The new version is live. What is left is tidying up; a failure there is said, and the
    // next publish or rollback finishes it.
    int status = 0;
    for (const std::string& name : change.removed) {
        if (!RemoveLive(ctx, name, why)) {
            run.Refuse("the new price list is in place, but the picture " + name +
                       " of a brand no longer listed could not be removed: " + why);
            status = 1;
        }
    }
    if (!durable::SyncFolder(ctx.target, why)) notSynced.push_back(why);
    for (const std::string& problem : notSynced) {
        run.Refuse("the new price list is in place, but " + problem +
                   ", so a power cut may still bring back some of the old files");
        status = 1;
    }
    if (!store::RemovePending(ctx.store, why)) {
        run.Refuse("the new price list is in place, but " + why +
                   "; the next publish or rollback finishes it");
        status = 1;
    }
    ctx.versions.push_back(std::move(to));
    if (status == 0) {
        if (const std::string problems = store::Prune(ctx.store, ctx.versions); !problems.empty()) {
            run.Say("warning: the versions past the limit could not all be removed: " + problems);
        }
    }
    return status;
}

// How many counters on this machine run with the list that was live before `since`.
std::string CountersSaying(const std::string& countersFolder, const fs::path& target,
                           const QDateTime& since) {
    std::error_code error;
    // Without the separator at its end: Windows' stat takes no folder named "C:\Data\".
    if (countersFolder.empty() ||
        !fs::equivalent(pricecheck::WithoutTrailingSeparator(PathOf(countersFolder)),
                        pricecheck::WithoutTrailingSeparator(target), error)) {
        return "Counters read the new list at their next start.";
    }
    std::size_t running = 0;
    for (const QDateTime& started : RunningCopies()) {
        if (!started.isValid() || started <= since) ++running;
    }
    if (running == 0)
        return "No counter on this machine is running: each reads the new list as it starts.";
    return std::string(running == 1 ? "1 counter on this machine is"
                                    : std::to_string(running) + " counters on this machine are") +
           " running with the old list; " + (running == 1 ? "it reads" : "each reads") +
           " the new one at its next start.";
}

struct RunOptions {
    Kind kind = Kind::Publish;
    std::string source;  // the folder published from
    std::optional<std::uint64_t> version;
    std::string target;
    bool dryRun = false;
    std::string commandLine;
    std::string countersFolder;
};

// Steps 1 and 2, shared by every command: the lock for a run that changes something, what a
// stopped run left, and the versions from before the history and of the live files. Gives
// false with the refusal in ctx.run.
bool Begin(Context& ctx, QLockFile& lock, const std::string& commandLine,
           const Version*& liveVersion) {
    Run& run = ctx.run;
    std::error_code error;
    if (!fs::is_directory(ctx.target, error)) {
        run.Refuse(ctx.targetName + " is not a data folder (no such folder); nothing was changed.");
        return false;
    }
    std::string why;
    if (!ctx.dryRun) {
        if (!durable::MakeFolder(ctx.store.root, why)) {
            const std::string noLock =
                WhyNoLock(ctx.target, ctx.store, ctx.targetName, commandLine);
            run.Refuse(noLock.empty() ? why + ctx.nothingChanged : noLock);
            return false;
        }
        if (const std::string held = HeldBy(lock, ctx.store, ctx.targetName); !held.empty()) {
            run.Refuse(held);
            return false;
        }
        if (!lock.isLocked()) {
            if (lock.error() == QLockFile::PermissionError) {
                if (const std::string noLock =
                        WhyNoLock(ctx.target, ctx.store, ctx.targetName, commandLine);
                    !noLock.empty()) {
                    run.Refuse(noLock);
                    return false;
                }
            }
            run.Refuse("cannot lock " + Utf8Of(ctx.store.lock) +
                       (lock.error() == QLockFile::PermissionError ? ": permission denied"
                                                                   : ": unknown error") +
                       ctx.nothingChanged);
            return false;
        }
        if (!durable::MakeFolder(ctx.store.files, why) ||
            !durable::MakeFolder(ctx.store.versions, why)) {
            run.Refuse(why + ctx.nothingChanged);
            return false;
        }
    }
    ctx.versions = store::ReadVersions(ctx.store);
    std::optional<store::Pending> pending;
    if (!store::ReadPending(ctx.store, pending, why)) {
        run.Refuse(why + ctx.nothingChanged);
        return false;
    }
    if (pending && ctx.dryRun) ViewRecovered(ctx, *pending);
    if (pending && !ctx.dryRun && !Recover(ctx, *pending, why)) {
        run.Refuse(
            "a publish or rollback was stopped part way, and what it left cannot be put "
            "right: " +
            why + "; nothing else was changed.");
        return false;
    }
    if (!ctx.dryRun) {
        RemoveLiveTemporaries(ctx);
        store::RemoveUnnamedFiles(ctx.store, ctx.versions);
    }
    if (pending) ctx.nothingChanged = "; nothing else was changed in " + ctx.targetName + ".";
    if (!FindKeptVersions(ctx, why) || !FindLiveVersion(ctx, liveVersion, why)) {
        run.Refuse(why + ctx.nothingChanged);
        return false;
    }
    return true;
}

CommandOutcome RunChange(const RunOptions& options) {
    Context ctx(options.kind, options.dryRun, options.target);
    Run& run = ctx.run;
    // The list is checked in a folder of its own, so the data folder's own access is judged
    // here, as check-installation judges it: a list the counter users cannot reach there would
    // give every counter the general message.
    std::error_code error;
    if (fs::is_directory(ctx.target, error)) {
        if (const installation::Check folder = installation::CheckDataFolder(ctx.targetName);
            folder.verdict == installation::Verdict::Fail) {
            return run.Refuse("refused: " + folder.detail + ctx.nothingChanged);
        }
    }
    QLockFile lock(QString::fromStdString(Utf8Of(ctx.store.lock)));
    lock.setStaleLockTime(0);
    const Version* live = nullptr;
    if (!Begin(ctx, lock, options.commandLine, live)) return run.outcome;
    // Begin may have added versions: the pointer stays valid only while nothing more is added.
    const std::optional<Version> liveCopy =
        live != nullptr ? std::optional<Version>(*live) : std::nullopt;
    const Version* from = liveCopy ? &*liveCopy : nullptr;

    // The new version.
    Version to;
    std::string why;
    std::string listName;
    std::string sourceName;
    std::vector<Picture> pictures;
    const Version* back = nullptr;  // for a rollback, the version put back
    std::optional<Version> backCopy;
    if (options.kind == Kind::Publish) {
        sourceName = FolderName(options.source);
        listName = sourceName + std::string(kListName);
        Folder source(PathOf(options.source));
        const FileRead& list = source.At(std::string(kListName));
        if (list.state == FileRead::State::Missing) {
            return run.Refuse(listName + " does not exist; nothing was changed.");
        }
        if (list.state == FileRead::State::Failed) {
            return run.Refuse(listName + " " + list.error + ctx.nothingChanged);
        }
        to.list = list.checksum;
        ctx.Keep(list);
        const ListContent after = ReadListContent(list.content);
        bool missing = false;
        for (const std::string& name : PictureNames(after)) {
            const FileRead& picture = source.At(name);
            if (picture.state == FileRead::State::Failed) {
                return run.Refuse(sourceName + name + " " + picture.error + ctx.nothingChanged);
            }
            const FileRead& there = ctx.live.At(name);
            if (there.state == FileRead::State::Failed) {
                return run.Refuse(ctx.targetName + name + " " + there.error + ctx.nothingChanged);
            }
            const FileRead& taken = picture.state == FileRead::State::Read ? picture : there;
            if (taken.state != FileRead::State::Read) {
                run.outcome.errors += "the picture of \"" + BrandNamed(after, name) + "\", " +
                                      name + ", is neither in " + sourceName + " nor in " +
                                      ctx.targetName + "\n";
                missing = true;
                continue;
            }
            to.pictures.emplace(name, taken.checksum);
            const bool placed =
                there.state != FileRead::State::Read || there.checksum != taken.checksum;
            pictures.push_back({name, ctx.Keep(taken), &taken == &picture, placed});
        }
        // A list that cannot be read whole names its brands only up to its first fault, but
        // the check reads on past it: every picture of the two folders goes to the check, so
        // that it does not call the later brands' pictures missing. (Such a list is refused.)
        if (!after.readable) {
            std::unordered_set<std::string> taken(to.pictures.size());
            for (const auto& [name, checksum] : to.pictures) taken.insert(name);
            for (Folder* folder : {&source, &ctx.live}) {
                std::error_code listError;
                for (fs::directory_iterator it(folder->path(), listError), end;
                     !listError && it != end; it.increment(listError)) {
                    const std::string name = Utf8Of(it->path().filename());
                    if (!name.ends_with(".gif") || !taken.insert(name).second) continue;
                    const FileRead& picture = folder->At(name);
                    if (picture.state == FileRead::State::Read) {
                        pictures.push_back({name, ctx.Keep(picture), false, folder == &source});
                    }
                }
            }
        }
        const bool checked = CheckNewList(run, listName, sourceName, sourceName, ctx.targetName,
                                          list.content, pictures, why);
        if (!checked || missing) {
            if (missing && why.empty()) why = "some pictures are missing";
            return run.Refuse("refused: " + why + ctx.nothingChanged);
        }
        std::error_code absoluteError;
        to.made = "publish " + Utf8Of(fs::absolute(PathOf(options.source), absoluteError));
    } else {
        // The version asked for, or the one that was live before the live one.
        const std::vector<const Version*> all = ctx.All();
        if (options.version) {
            back = ctx.Find(*options.version);
            if (back == nullptr) {
                return run.Refuse("no version " + std::to_string(*options.version) +
                                  " is kept in " + Utf8Of(ctx.store.root) +
                                  " (dishmere-admin history lists them); nothing was changed.");
            }
        } else {
            for (const Version* version : all) {
                if (from == nullptr || version->number < from->number) back = version;
            }
            if (back == nullptr) {
                return run.Refuse("no previous version is kept in " + Utf8Of(ctx.store.root) +
                                  kSeparator + ": nothing to roll back to.");
            }
        }
        const std::string name = "version " + std::to_string(back->number);
        if (!back->damage.empty()) {
            return run.Refuse("refused: " + name + " cannot be read (" + back->damage + ")" +
                              ctx.nothingChanged);
        }
        if (from != nullptr && from->SameFilesAs(*back)) {
            run.Say("Nothing to change: " + ctx.targetName + " holds the list and pictures of " +
                    name + " already (as version " + std::to_string(from->number) + ").");
            return run.outcome;
        }
        // Every file of it as it was kept, and the list checked as check-prices checks it.
        const std::string* list = ctx.ContentOf(back->list, why);
        if (list == nullptr)
            return run.Refuse("refused: " + name + " cannot be put back: " + why +
                              ctx.nothingChanged);
        for (const auto& [picture, checksum] : back->pictures) {
            const std::string* content = ctx.ContentOf(checksum, why);
            if (content == nullptr) {
                return run.Refuse("refused: " + name + " cannot be put back: the picture " +
                                  picture + ": " + why + ctx.nothingChanged);
            }
            const FileRead& there = ctx.live.At(picture);
            pictures.push_back(
                {picture, content, false,
                 there.state != FileRead::State::Read || there.checksum != checksum});
        }
        // As publish requires, a picture for every brand.
        const ListContent backList = ReadListContent(*list);
        for (const std::string& picture : PictureNames(backList)) {
            if (back->pictures.contains(picture)) continue;
            return run.Refuse("refused: the picture of \"" + BrandNamed(backList, picture) +
                              "\", " + picture + ", is not in " + name + ctx.nothingChanged);
        }
        listName = name + " " + std::string(kListName);
        if (!CheckNewList(run, listName, ctx.targetName, sourceName, ctx.targetName, *list,
                          pictures, why)) {
            return run.Refuse("refused: " + why + ctx.nothingChanged);
        }
        to.list = back->list;
        to.pictures = back->pictures;
        to.made = "rollback " + std::to_string(back->number);
        backCopy = *back;
        back = &*backCopy;
    }

    // What changes in the data folder.
    const std::string* toList = ctx.ContentOf(to.list, why);
    const ListContent after = ReadListContent(*toList);
    const FileRead& liveList = ctx.live.At(std::string(kListName));
    const ListContent before =
        liveList.state == FileRead::State::Read ? ReadListContent(liveList.content) : ListContent{};
    Change change;
    for (const std::string& name : PictureNames(after)) {
        const auto wanted = to.pictures.find(name);
        if (wanted == to.pictures.end()) continue;
        const FileRead& there = ctx.live.At(name);
        if (there.state == FileRead::State::Failed) {
            return run.Refuse(ctx.targetName + name + " " + there.error + ctx.nothingChanged);
        }
        if (there.state == FileRead::State::Read && there.checksum == wanted->second) continue;
        change.written.push_back(name);
        if (there.state == FileRead::State::Read) change.existed.insert(name);
    }
    for (const std::string& name : PicturesGone(before, after, to.pictures)) {
        const FileRead& there = ctx.live.At(name);
        if (there.state == FileRead::State::Failed) {
            return run.Refuse(ctx.targetName + name + " " + there.error + ctx.nothingChanged);
        }
        if (there.state == FileRead::State::Read) change.removed.push_back(name);
    }
    DescribeChange(before, after, change);
    to.summary = change.summary;
    const bool sameList = liveList.state == FileRead::State::Read && liveList.checksum == to.list;
    if (options.kind == Kind::Publish) {
        run.Say("Changes from " + listName + " to " + ctx.targetName + ":");
    } else {
        run.Say("Changes back to version " + std::to_string(back->number) + " (" +
                LocalTime(back->time) + (back->by.empty() ? "" : ", " + back->by) + ") in " +
                ctx.targetName + ":");
    }
    if (liveList.state != FileRead::State::Read) {
        run.Say("  " + ctx.targetName + "Prices.txt is new.");
    } else if (!before.readable) {
        run.Say("  the list in " + ctx.targetName + " could not be read whole; it is replaced.");
    }
    for (const std::string& line : change.lines) run.Say("  " + line);
    if (change.lines.empty() && !sameList) run.Say("  the list's text (no brand or price)");
    run.Say(change.summary);
    if (options.dryRun) {
        run.Say("Dry run: nothing was changed.");
        return run.outcome;
    }
    if (sameList && change.written.empty() && change.removed.empty()) {
        run.Say("Nothing to change: " + ctx.targetName + " holds this list already.");
        return run.outcome;
    }
    to.time = NowUtc();
    to.by = console::WhoRunsThis();
    const QDateTime placed = QDateTime::currentDateTime();
    if (Apply(ctx, from, to, change) != 0) return run.outcome;
    const Version& made = ctx.versions.back();
    const std::string counters = CountersSaying(options.countersFolder, ctx.target, placed);
    if (options.kind == Kind::Publish) {
        run.Say("Published as version " + std::to_string(made.number) + ". " + counters);
        if (from != nullptr) {
            run.Say("The list it replaced is kept as version " + std::to_string(from->number) +
                    " in " + Utf8Of(ctx.store.root) + kSeparator +
                    "; dishmere-admin rollback puts it back, dishmere-admin history lists every "
                    "version.");
        }
    } else {
        run.Say("Rolled back to version " + std::to_string(back->number) +
                ", now live as version " + std::to_string(made.number) + ". " + counters +
                " The list it replaced is kept as version " +
                std::to_string(from != nullptr ? from->number : 0) +
                " (rollback again to return to it).");
    }
    return run.outcome;
}

// How a version came to be, for the history.
std::string HowMade(const Version& version) {
    if (version.made.starts_with("publish ")) return "published from " + version.made.substr(8);
    if (version.made.starts_with("rollback ")) {
        return "rolled back to version " + version.made.substr(9);
    }
    if (version.made == "found") return "found in place";
    if (version.made == "kept") return "kept by a publish before the history";
    return version.made;
}

}  // namespace

CommandOutcome Publish(const PublishOptions& options) {
    return RunChange({Kind::Publish, options.folder, std::nullopt, options.target, options.dryRun,
                      options.commandLine, options.countersFolder});
}

CommandOutcome Rollback(const RollbackOptions& options) {
    return RunChange({Kind::Rollback, std::string(), options.version, options.target,
                      options.dryRun, options.commandLine, options.countersFolder});
}

CommandOutcome History(const HistoryOptions& options) {
    Context ctx(Kind::Publish, true, options.target);
    QLockFile unused{QString()};
    const Version* live = nullptr;
    if (!Begin(ctx, unused, std::string(), live)) return ctx.run.outcome;
    Run& run = ctx.run;
    const std::vector<const Version*> all = ctx.All();
    if (all.empty()) {
        run.Say("No version is kept in " + ctx.targetName + " yet: publish keeps each one.");
        return run.outcome;
    }
    run.Say("Versions of " + ctx.targetName + "Prices.txt, oldest first (the last " +
            std::to_string(store::kVersionsKept) + " are kept):");
    for (const Version* version : all) {
        std::string line = std::to_string(version->number);
        line.insert(0, line.size() < 4 ? 4 - line.size() : 0, ' ');
        if (!version->damage.empty()) {
            run.Say(line + "  cannot be read: " + version->damage);
            continue;
        }
        line += "  " + LocalTime(version->time) + "  ";
        if (!version->by.empty()) line += version->by + "  ";
        line += HowMade(*version) + ": " + version->summary;
        const bool unwritten = std::any_of(ctx.unwritten.begin(), ctx.unwritten.end(),
                                           [&](const Version& v) { return &v == version; });
        if (version == live)
            line += unwritten ? "  (live; kept from the next publish or rollback)" : "  (live)";
        else if (unwritten)
            line += "  (kept from the next publish or rollback)";
        run.Say(line);
    }
    run.Say("dishmere-admin rollback N --to " + ctx.targetName +
            " puts version N back (--dry-run shows what would change).");
    return run.outcome;
}

}  // namespace dishmere
