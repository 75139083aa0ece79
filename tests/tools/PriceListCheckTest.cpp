// The price list checker on broken lists: which problems it reports, on which lines, how
// severe, and whether it reads on after a format error as the manager needs it to.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/PriceListCheck.h"

// Allocations larger than this fail while a test lowers it, as on a machine short of memory.
namespace {
std::atomic<std::size_t> largestAllocation{SIZE_MAX};

void* Allocate(std::size_t size) {
    if (size > largestAllocation.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not take free() for the partner of a new.
[[gnu::noinline]] void Release(void* block) noexcept { std::free(block); }
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
// The forms that give nullptr instead (std::stable_sort asks for its buffer so).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace dishmere {
namespace {

namespace fs = std::filesystem;
using Severity = PriceListProblem::Severity;

const char* Name(Severity severity) {
    switch (severity) {
        case Severity::StopsStartUp:
            return "stops start-up";
        case Severity::Unpriceable:
            return "unpriceable";
        case Severity::Unseen:
            return "unseen";
        case Severity::Changeable:
            return "changeable";
        case Severity::Unpublishable:
            return "unpublishable";
        case Severity::Warning:
            return "warning";
        case Severity::Note:
            return "note";
    }
    return "?";
}

std::string Describe(const PriceListReport& report) {
    std::string text;
    for (const auto& p : report.problems) {
        text += "  line " + std::to_string(p.line) + " [" + Name(p.severity) + "] " + p.text + "\n";
    }
    return text.empty() ? "  (no problem)\n" : text;
}

// A folder of its own for each test, removed afterwards. It and its files can be read by
// every user, as an installation's data folder must be.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "dishmere-check-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        fs::permissions(path_, fs::perms(0755));
    }
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        fs::permissions(file, fs::perms(0644));
        return file.string();
    }
    // Picture files of these brands; what they hold is up to the picture check of the test.
    void Pictures(std::initializer_list<std::string> brands) const {
        for (const std::string& brand : brands) Write(brand + ".gif", "GIF89a");
    }

  private:
    fs::path path_;
};

// The seven records of a brand, one a line, each ended by CR LF.
std::string Seven(const std::string& brand) {
    std::string text;
    for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                             "Complete Place Setting"}) {
        text += "\"" + brand + "\",\"" + name + "\",12.50\r\n";
    }
    return text;
}

// Seven(brand) with the record of `name` replaced by `line` (empty: left out).
std::string SevenWith(const std::string& brand, const std::string& name, const std::string& line) {
    std::string text = Seven(brand);
    const std::string record = "\"" + brand + "\",\"" + name + "\",12.50\r\n";
    const std::size_t at = text.find(record);
    if (at == std::string::npos) return "no record " + record;
    return text.replace(at, record.size(), line);
}

struct Expected {
    Severity severity;
    std::size_t line;
    const char* phrase;  // a part of the problem's text
};

struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> problems;
    std::size_t records;
    std::size_t brands;
    bool wouldStart;
    bool passes;
    std::set<std::string> unreadablePictures = {};  // file names whose picture does not load
};

constexpr Severity kStops = Severity::StopsStartUp;
constexpr Severity kUnpriceable = Severity::Unpriceable;
constexpr Severity kWarning = Severity::Warning;

// Every expected problem is reported with its severity and line and a text holding the
// phrase, nothing else is reported, and the report keeps the order of the file.
void ExpectProblems(const PriceListReport& report, const std::vector<Expected>& expected) {
    std::vector<bool> used(report.problems.size(), false);
    for (const Expected& e : expected) {
        bool found = false;
        for (std::size_t i = 0; i < report.problems.size() && !found; ++i) {
            const PriceListProblem& p = report.problems[i];
            if (!used[i] && p.severity == e.severity && p.line == e.line &&
                p.text.find(e.phrase) != std::string::npos) {
                used[i] = found = true;
            }
        }
        EXPECT_TRUE(found) << "not reported: line " << e.line << " [" << Name(e.severity) << "] \""
                           << e.phrase << "\"; the report:\n"
                           << Describe(report);
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
        EXPECT_TRUE(used[i]) << "reported but not expected: line " << report.problems[i].line << " "
                             << report.problems[i].text;
    }
    EXPECT_TRUE(std::is_sorted(report.problems.begin(), report.problems.end(),
                               [](const auto& a, const auto& b) { return a.line < b.line; }))
        << Describe(report);
}

TEST(PriceListCheck, ReportsEachProblemOnItsLines) {
    const std::string nul("\"B\",\"Pl\0ate\",1\r\n", 16);
    const std::vector<Case> cases = {
        // Lists the program takes as they are.
        {"a clean list", Seven("A") + Seven("B"), {}, 14, 2, true, true},
        {"no record at all", "", {}, 0, 0, true, true},
        {"blank lines, LF and lone CR line ends, no line end at the end",
         "\n  \r\n\"A\",\"Plate\",1\n\"A\",\"Butter Plate\",1\r\"A\",\"Soup Bowl\",1\r\n\r\n"
         "\"A\",\"Cup\",1\n\"A\",\"Saucer\",1\n\"A\",\"Platter\",1\n"
         "\"A\",\"Complete Place Setting\",1",
         {{kWarning, 10, "the last record has no line end"}},
         7,
         1,
         true,
         true},

        // Format errors, each alone; the records after them are still read.
        {"a quoted field without its closing quote",
         Seven("A") + "\"B,Plate,1\r\n" + Seven("C"),
         {{kStops, 8, "no closing quote"}},
         14,
         2,
         false,
         false},
        {"text after a closing quote",
         Seven("A") + "\"B\"x,\"Plate\",1\r\n" + Seven("C"),
         {{kStops, 8, "after the closing quote"}},
         14,
         2,
         false,
         false},
        {"a price that is no number",
         SevenWith("A", "Cup", "\"A\",\"Cup\",1.5x\r\n") + Seven("B"),
         {{kStops, 4, "\"1.5x\" is not a plain decimal number"}, {kUnpriceable, 1, "\"Cup\""}},
         13,
         2,
         false,
         false},
        {"a record lacking its price takes the next line's brand",
         SevenWith("A", "Cup", "\"A\",\"Cup\"\r\n") + Seven("B"),
         {{kStops, 4, "run on to line 5"}, {kUnpriceable, 1, "\"Cup\""}},
         13,
         2,
         false,
         false},
        {"a record in two lines of one field each",
         SevenWith("A", "Cup", "\"A\"\r\n\"Cup\"\r\n") + Seven("B"),
         {{kStops, 4, "run on to line 6"},
          {kStops, 5, "run on to line 6"},
          {kUnpriceable, 1, "\"Cup\""}},
         13,
         2,
         false,
         false},
        {"a comma too many at the end of a line",
         SevenWith("A", "Cup", "\"A\",\"Cup\",12.50,\r\n") + Seven("B"),
         {{kStops, 4, "comma too many"}},
         14,
         2,
         false,
         false},
        {"NUL bytes on one line",
         Seven("A") + nul + Seven("C"),
         {{kStops, 8, "NUL"}},
         14,
         2,
         false,
         false},
        {"NUL bytes inside a brand: the records before them count",
         SevenWith("A", "Soup Bowl", std::string("\"A\",\"Soup\0Bowl\",1\r\n", 19)) + Seven("B"),
         {{kStops, 3, "NUL"}, {kUnpriceable, 1, "\"Soup Bowl\""}},
         13,
         2,
         false,
         false},
        {"the file ends inside a record, without a line end",
         Seven("A") + "\"B\",\"Plate\"",
         {{kStops, 8, "ends inside a record"}, {kWarning, 8, "the last record has no line end"}},
         7,
         1,
         false,
         false},
        {"the file ends inside a record, after a line end",
         Seven("A") + "\"B\",\"Plate\"\r\n",
         {{kStops, 8, "ends inside a record"}},
         7,
         1,
         false,
         false},
        {"the file ends after a comma",
         Seven("A") + "\"B\",\"Plate\",",
         {{kStops, 8, "ends inside a record"}, {kWarning, 8, "the last record has no line end"}},
         7,
         1,
         false,
         false},

        // The table and the brand list.
        {"a price given twice: both lines",
         Seven("A") + Seven("B") + "\"B\",\"Cup\",3\r\n",
         {{kStops, 15, "line 11 gives it first"}},
         15,
         2,
         false,
         false},
        {"two records joining into one key",
         Seven("AB") + Seven("A") + "\"A\",\"BPlate\",3\r\n",
         {{kStops, 15, "\"ABPlate\", the same as brand \"AB\" with \"Plate\"; line 1"},
          {kWarning, 15, "\"BPlate\" is none of the seven"}},
         15,
         2,
         false,
         false},
        {"a brand lacking a price name",
         SevenWith("A", "Platter", "") + Seven("B"),
         {{kUnpriceable, 1, "no price for \"Platter\""}},
         13,
         2,
         true,
         false},
        {"a brand lacking several price names",
         "\"A\",\"Plate\",1\r\n\"A\",\"Cup\",1\r\n" + Seven("B"),
         {{kUnpriceable, 1,
           "\"Butter Plate\", \"Soup Bowl\", \"Saucer\", \"Platter\", \"Complete Place Setting\""}},
         9,
         2,
         true,
         false},
        {"an unknown price name",
         Seven("A") + "\"A\",\"Teapot\",40\r\n",
         {{kWarning, 8, "\"Teapot\" is none of the seven"}},
         8,
         1,
         true,
         true},
        {"a price name in the wrong case",
         SevenWith("A", "Cup", "\"A\",\"cup\",15\r\n"),
         {{kWarning, 4, "\"cup\" is none of the seven"}, {kUnpriceable, 1, "\"Cup\""}},
         7,
         1,
         true,
         false},
        {"a brand not kept together: both lines",
         SevenWith("A", "Platter", "") + Seven("B") + "\"A\",\"Platter\",78\r\n",
         {{kWarning, 14, "listed at line 1 already"}},
         14,
         2,
         true,
         true},
        {"two brands each listed twice",
         Seven("A") + Seven("B") + Seven("A2") + "\"A\",\"Teacup\",1\r\n\"B\",\"Teacup\",1\r\n",
         {{kWarning, 22, "\"A\" is listed again here; it was listed at line 1"},
          {kWarning, 22, "\"Teacup\""},
          {kWarning, 23, "\"B\" is listed again here; it was listed at line 8"},
          {kWarning, 23, "\"Teacup\""}},
         23,
         3,
         true,
         true},
        {"brands differing in letter case are two brands",
         Seven("A") + Seven("a"),
         {},
         14,
         2,
         true,
         true},
        // The program reads them, but no quotation with them is right: an error.
        {"a zero price",
         SevenWith("A", "Cup", "\"A\",\"Cup\",0\r\n"),
         {{kUnpriceable, 4, "price 0 of \"Cup\" for \"A\" is zero or less"}},
         7,
         1,
         true,
         false},
        {"a negative price",
         SevenWith("A", "Saucer", "\"A\",\"Saucer\",-1.25\r\n"),
         {{kUnpriceable, 5, "price -1.25 of \"Saucer\" for \"A\" is zero or less"}},
         7,
         1,
         true,
         false},
        {"the smallest price above zero",
         SevenWith("A", "Saucer", "\"A\",\"Saucer\",0.0001\r\n"),
         {},
         7,
         1,
         true,
         true},

        // Pictures.
        {"a picture that does not load",
         Seven("A") + Seven("B"),
         {{kWarning, 8, "\"B.gif\" of the brand \"B\" is no picture the program can read"}},
         14,
         2,
         true,
         true,
         {"B.gif"}},
        {"brands that cannot name a picture file",
         Seven("Harlow/Penwick") + Seven("../Gilt") + Seven("/srv/Gilt") + Seven("Back\\Slash"),
         {{kWarning, 1, "cannot name a picture file"},
          {kWarning, 8, "cannot name a picture file"},
          {kWarning, 15, "cannot name a picture file"},
          {kWarning, 22, "cannot name a picture file"}},
         28,
         4,
         true,
         true},

        // Several problems together.
        {"many problems in one list",
         SevenWith("A", "Cup", "\"A\",\"Cup\",abc\r\n") +  // 1-7
             "\"B\",\"Plate\",0\r\n"                       // 8
             "\"B\",\"Butter Plate\",1\r\n"
             "\"B\",\"Soup Bowl\",1\r\n"
             "\"B\",\"Cup\",1\r\n"
             "\"B\",\"Saucer\",1\r\n"
             "\"B\",\"Complete Place Setting\",1\r\n"  // 13
             "\"A\",\"Teapot\",3\r\n"                  // 14
             "\"B\",\"Plate\",5\r\n"                   // 15
             "\"C\r\n" +                               // 16
             Seven("D") +                              // 17-23
             "\"E\",\"Plate\"",                        // 24
         {{kStops, 4, "\"abc\" is not a plain decimal number"},
          {kUnpriceable, 1, "\"Cup\""},
          {kUnpriceable, 8, "zero or less"},
          {kUnpriceable, 8, "no price for \"Platter\""},
          {kWarning, 14, "\"Teapot\""},
          {kWarning, 14, "listed at line 1"},
          {kStops, 15, "line 8 gives it first"},
          {kWarning, 15, "listed at line 8"},
          {kStops, 16, "no closing quote"},
          {kWarning, 17, "\"D.gif\""},
          {kStops, 24, "ends inside a record"},
          {kWarning, 24, "it may be cut short"}},
         21,
         3,
         false,
         false,
         {"D.gif"}},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.Pictures({"A", "B", "C", "D", "a", "AB", "A2"});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder.Write("prices" + std::to_string(n++) + ".txt", c.text);
        const PriceListReport report =
            CheckPriceList(file, folder.path().string(), [&c](const std::string& path) {
                return c.unreadablePictures.count(fs::path(path).filename().string()) == 0;
            });
        ExpectProblems(report, c.problems);
        EXPECT_EQ(report.records, c.records);
        EXPECT_EQ(report.brands, c.brands);
        EXPECT_TRUE(report.fileReadable);
        EXPECT_EQ(report.WouldStart(), c.wouldStart);
        EXPECT_EQ(report.Passes(), c.passes);
    }
}

// A long list is reported alike wherever in it a problem falls, and a record that the
// program takes over several lines is taken wherever it stands.
TEST(PriceListCheck, LongListsAreReadAlikeWhereverAProblemFalls) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto always = [](const std::string&) { return true; };
    std::vector<std::string> lines;
    for (int brand = 0; brand < 100; ++brand) {
        folder.Pictures({"Brand " + std::to_string(brand)});
        for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                                 "Complete Place Setting"}) {
            lines.push_back("\"Brand " + std::to_string(brand) + "\",\"" + name + "\",12.50\r\n");
        }
    }
    // A line lacking its price before each line in turn: the error stays on it, and the
    // record of the line after it is still read.
    for (std::size_t at = 0; at <= lines.size(); ++at) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == at) text += "\"Extra\",\"Cup\"\r\n";
            text += lines[i];
        }
        if (at == lines.size()) text += "\"Extra\",\"Cup\"\r\n";
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), always);
        const bool last = at == lines.size();
        SCOPED_TRACE("short line " + std::to_string(at + 1));
        ASSERT_EQ(report.problems.size(), 1u) << Describe(report);
        EXPECT_EQ(report.problems[0].line, at + 1);
        EXPECT_NE(report.problems[0].text.find(last ? "ends inside a record"
                                                    : "run on to line " + std::to_string(at + 2)),
                  std::string::npos)
            << report.problems[0].text;
        EXPECT_EQ(report.records, lines.size());
    }
    // Records written over two or three lines, after 0, 1 or 2 blank lines: the program
    // takes them all, and so does the checker, whichever line they straddle.
    for (const std::size_t fields : {2u, 3u}) {
        for (const std::size_t blank : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::to_string(fields) + " lines a record after " + std::to_string(blank) +
                         " blank lines");
            std::string text(blank, '\n');
            for (std::string line : lines) {
                for (std::size_t comma = 0, split = 0; split + 1 < fields; ++split) {
                    comma = line.find(',', comma);
                    line.replace(comma, 1, "\r\n");
                }
                text += line;
            }
            const PriceListReport report =
                CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), always);
            EXPECT_TRUE(report.problems.empty()) << Describe(report);
            EXPECT_EQ(report.records, lines.size());
            EXPECT_EQ(report.brands, 100u);
        }
    }
}

TEST(PriceListCheck, AnErrorOnEveryLineIsListedAHundredTimesAndCountedAfterThat) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string text;
    for (int i = 0; i < 250; ++i) text += "\"A\";\"Plate\";12.50\r\n";
    text += Seven("B");
    folder.Pictures({"B"});
    const PriceListReport report =
        CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(),
                       [](const std::string&) { return true; });
    ASSERT_EQ(report.problems.size(), 101u) << Describe(report);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(report.problems[i].line, i + 1);
        EXPECT_EQ(report.problems[i].severity, kStops);
    }
    EXPECT_EQ(report.problems[100].line, 101u);
    EXPECT_NE(report.problems[100].text.find("this and 149 more"), std::string::npos)
        << report.problems[100].text;
    EXPECT_EQ(report.records, 7u);
    EXPECT_EQ(report.brands, 1u);
    EXPECT_FALSE(report.WouldStart());
}

TEST(PriceListCheck, AFileThatCannotBeReadIsOneProblem) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    fs::create_directory(folder.path() / "folder.txt");
    ASSERT_EQ(mkfifo((folder.path() / "fifo.txt").c_str(), 0644), 0);
    std::string unreadable = folder.Write("unreadable.txt", Seven("A"));
    if (geteuid() == 0) {
        // Permissions do not stop root; a file that opens but fails on reading does.
        fs::remove(unreadable);
        fs::create_symlink("/proc/self/mem", unreadable);
    } else {
        fs::permissions(unreadable, fs::perms::none);
    }
    struct WholeFile {
        const char* what;
        std::string path;
        bool missing;
        const char* phrase;
    };
    const WholeFile cases[] = {
        {"a missing file", (folder.path() / "Prices.txt").string(), true, "does not exist"},
        {"a missing folder", (folder.path() / "none" / "Prices.txt").string(), true,
         "does not exist"},
        {"a folder in place of the file", (folder.path() / "folder.txt").string(), false,
         "a directory stands where the file should be"},
        {"a FIFO in place of the file, which would never end",
         (folder.path() / "fifo.txt").string(), false, "not a regular file"},
        {"a file that cannot be read", unreadable, false, "cannot be"},
    };
    for (const WholeFile& c : cases) {
        SCOPED_TRACE(c.what);
        int pictures = 0;
        const PriceListReport report =
            CheckPriceList(c.path, folder.path().string(), [&pictures](const std::string&) {
                ++pictures;
                return true;
            });
        ASSERT_EQ(report.problems.size(), 1u) << Describe(report);
        EXPECT_EQ(report.problems[0].severity, kStops);
        EXPECT_EQ(report.problems[0].line, 0u);
        EXPECT_NE(report.problems[0].text.find(c.phrase), std::string::npos)
            << report.problems[0].text;
        EXPECT_EQ(report.fileMissing, c.missing);
        EXPECT_FALSE(report.fileReadable);
        EXPECT_FALSE(report.WouldStart());
        EXPECT_EQ(report.records, 0u);
        EXPECT_EQ(pictures, 0);
    }
}

TEST(PriceListCheck, PicturesAreLookedForInTheDataDirectoryOnceABrand) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.Write(
        "Prices.txt", Seven("Marrowby Ivy") + Seven("Maison C\xc3\xa9landrine") +
                          "\"Marrowby Ivy\",\"Teapot\",3\r\n" + Seven("a/../../etc/passwd"));
    const fs::path pictures = folder.path() / "pictures";
    fs::create_directory(pictures);
    fs::permissions(pictures, fs::perms(0755));
    folder.Pictures({"pictures/Marrowby Ivy", "pictures/Maison C\xc3\xa9landrine"});
    for (const std::string& directory : {pictures.string(), pictures.string() + "/"}) {
        SCOPED_TRACE(directory);
        std::vector<std::string> asked;
        const PriceListReport report =
            CheckPriceList(file, directory, [&](const std::string& path) {
                asked.push_back(path);
                return true;
            });
        EXPECT_EQ(asked,
                  (std::vector<std::string>{pictures.string() + "/Marrowby Ivy.gif",
                                            pictures.string() + "/Maison C\xc3\xa9landrine.gif"}));
        EXPECT_EQ(report.brands, 3u);
    }
}

TEST(PriceListCheck, TheShippedSampleListPasses) {
    // A copy, so that the folders above the work tree do not matter.
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const auto& entry : fs::directory_iterator(DISHMERE_SAMPLE_DATA_DIR)) {
        fs::copy_file(entry.path(), folder.path() / entry.path().filename());
        fs::permissions(folder.path() / entry.path().filename(), fs::perms(0644));
    }
    const std::string directory = folder.path().string();
    std::vector<std::string> asked;
    const PriceListReport report =
        CheckPriceList(directory + "/Prices.txt", directory, [&](const std::string& path) {
            asked.push_back(path);
            return fs::is_regular_file(path) && fs::file_size(path) > 0;
        });
    EXPECT_TRUE(report.problems.empty()) << Describe(report);
    EXPECT_TRUE(report.Passes());
    EXPECT_EQ(report.records, 7 * report.brands);
    EXPECT_GE(report.brands, 2u);
    EXPECT_EQ(asked.size(), report.brands);
}

// The problems whose text holds `phrase`.
std::vector<PriceListProblem> Saying(const PriceListReport& report, const std::string& phrase) {
    std::vector<PriceListProblem> found;
    for (const auto& p : report.problems) {
        if (p.text.find(phrase) != std::string::npos) found.push_back(p);
    }
    return found;
}

const PictureCheck kLoads = [](const std::string&) { return PictureOutcome::Kind::Loads; };

// The usual shapes of a spreadsheet's export: each is named once, at the first line that
// shows it, in the first problem there (an error first), or on its own when there is none.
TEST(PriceListCheck, NamesTheLikelyCauseOfASpreadsheetExportOnce) {
    const auto lines = [](const std::string& brand, const char* open, const char* close,
                          const char* separator) {
        std::string text;
        for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                                 "Complete Place Setting"}) {
            text +=
                open + brand + close + separator + open + name + close + separator + "12.50\r\n";
        }
        return text;
    };
    const auto utf16 = [](const std::string& ascii) {
        std::string bytes = "\xFF\xFE";
        for (const char c : ascii) bytes += std::string{c, '\0'};
        return bytes;
    };
    struct Hint {
        const char* what;
        std::string text;
        std::size_t line;  // 0: no hint at all
        const char* phrase;
        bool onAnError;
    };
    const Hint cases[] = {
        {"semicolons between quoted fields", lines("A", "\"", "\"", ";"), 1,
         "separated by semicolons", true},
        {"semicolons between bare fields", lines("A", "", "", ";"), 1, "separated by semicolons",
         true},
        {"semicolons from the eighth line on", Seven("A") + lines("B", "\"", "\"", ";"), 8,
         "separated by semicolons", true},
        {"empty columns after the price",
         SevenWith("A", "Soup Bowl", "\"A\",\"Soup Bowl\",12.50,,\r\n"), 3,
         "ends in empty fields (\",,\")", true},
        {"a decimal comma in a bare price", SevenWith("A", "Cup", "\"A\",\"Cup\",17,50\r\n"), 4,
         "\"17,50\" has a decimal comma, which ends the price field: write prices with a period "
         "(17.50)",
         true},
        {"a decimal comma in a quoted price", SevenWith("A", "Cup", "\"A\",\"Cup\",\"17,5\"\r\n"),
         4, "\"17,5\" has a decimal comma", true},
        {"tabs between bare fields", lines("A", "", "", "\t"), 1,
         "separated by tabs, as a spreadsheet saves text: use `dishmere-admin import`", true},
        {"UTF-16 \"Unicode text\" with tabs", utf16(lines("A", "", "", "\t")), 1,
         "UTF-16 \"Unicode text\" with tabs between the fields, as a spreadsheet saves a table: "
         "use `dishmere-admin import`",
         true},
        {"the header row of a table by brand",
         "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place Setting\r\n"
         "A,1,2,3,4,5,6,7\r\n",
         1,
         "header row of a table of prices by brand (Brand, Plate, Cup...): use "
         "`dishmere-admin import`",
         true},
        {"a header row over the records", "\"Brand\",\"Price Name\",\"Price\"\r\n" + Seven("A"), 1,
         "the first line is a header row (column names), which the program reads as a "
         "record: delete it",
         true},
        {"a $ sign inside quotes",
         SevenWith("A", "Cup", "\"A\",\"Cup\",\"$17.50\"\r\n") +
             SevenWith("B", "Cup", "\"B\",\"Cup\",\"$1.50\"\r\n"),
         4,
         "\"$17.50\" has a $ sign inside the quotes, as a spreadsheet formats money: write the "
         "price as a plain number (17.50), or use `dishmere-admin import`",
         true},
        {"thousands separators inside quotes",
         SevenWith("A", "Platter", "\"A\",\"Platter\",\"1,234.50\"\r\n"), 6,
         "\"1,234.50\" has thousands separators inside the quotes", true},
        {"a price name in another letter case",
         SevenWith("A", "Complete Place Setting", "\"A\",\"Complete place setting\",12.50\r\n") +
             SevenWith("B", "Cup", "\"B\",\"cup\",12.50\r\n"),
         7,
         "\"Complete place setting\" differs from \"Complete Place Setting\" only in letter case",
         false},
        {"single quotes", lines("A", "'", "'", ","), 1, "single quotes ('A')", false},
        {"typographic quotes", lines("A", "\u201C", "\u201D", ","), 1,
         "typographic quotes (\u201CA\u201D)", false},
        {"typographic quotes of Windows-1252", lines("A", "\x93", "\x94", ","), 1,
         "typographic quotes (\u201CA\u201D)", false},
        {"a blank at the end of a quoted brand", Seven("A") + Seven("Rose "), 8,
         "the brand \"Rose \" ends with a blank inside its quotes", false},
        {"a blank at the start of a quoted brand", Seven(" Rose"), 1,
         "the brand \" Rose\" begins with a blank", false},
        // Lists that look alike but are what was meant.
        {"semicolons and commas inside quotes",
         Seven("Rose; Gilt") + Seven("A,,B") + Seven("'Tis Ivy") + Seven("O'Hara's"), 0, "", false},
        {"a brand named Brand first", Seven("Brand"), 0, "", false},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.Pictures({"A", "B", " Rose", "Rose; Gilt", "A,,B", "'Tis Ivy", "O'Hara's", "Brand"});
    for (const Hint& c : cases) {
        SCOPED_TRACE(c.what);
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", c.text), folder.path().string(), kLoads);
        if (c.line == 0) {
            EXPECT_TRUE(report.problems.empty()) << Describe(report);
            continue;
        }
        const auto hinted = Saying(report, c.phrase);
        ASSERT_EQ(hinted.size(), 1u) << Describe(report);
        EXPECT_EQ(hinted[0].line, c.line) << Describe(report);
        EXPECT_EQ(hinted[0].severity == kStops, c.onAnError) << Describe(report);
        // The hint follows what is wrong there, or stands alone.
        EXPECT_TRUE(hinted[0].text.find("; ") != std::string::npos ||
                    hinted[0].text.find(c.phrase) == 0)
            << hinted[0].text;
    }
}

// What the checker makes of a brand's picture, and whether it asks the picture reader: never
// about what is no regular file, which could block it (a FIFO) or mean nothing.
TEST(PriceListCheck, TellsWhatIsWrongWithAPicture) {
    TempFolder elsewhere;
    ASSERT_FALSE(elsewhere.path().empty());
    const std::string outside = elsewhere.Write("Rose.gif", "GIF89a");
    struct Picture {
        const char* what;
        std::function<std::string(const TempFolder&)> setUp;  // gives the data folder
        PictureOutcome::Kind outcome;
        const char* phrase;  // nullptr: no problem
        bool asked;
    };
    const auto file = [](const char* name, fs::perms mode = fs::perms(0644)) {
        return [name, mode](const TempFolder& f) {
            fs::permissions(f.Write(name, "GIF89a"), mode);
            return f.path().string();
        };
    };
    const auto link = [](const std::string& target) {
        return [target](const TempFolder& f) {
            fs::create_symlink(target, f.path() / "Rose.gif");
            return f.path().string();
        };
    };
    using K = PictureOutcome::Kind;
    const Picture cases[] = {
        {"a picture that loads", file("Rose.gif"), K::Loads, nullptr, true},
        {"no picture", [](const TempFolder& f) { return f.path().string(); }, K::Loads,
         "\"Rose.gif\" of the brand \"Rose\" is missing; put it in", false},
        {"the name in other letters", file("rose.GIF"), K::Loads,
         "\"Rose.gif\" of the brand \"Rose\" is missing; \"rose.GIF\" is there, but the name "
         "must match the brand's letter case exactly",
         false},
        {"a GIF cut short", file("Rose.gif"), K::CutShort,
         "\"Rose.gif\" of the brand \"Rose\" is cut short", true},
        {"no picture at all", file("Rose.gif"), K::Unreadable,
         "\"Rose.gif\" of the brand \"Rose\" is no picture the program can read", true},
        {"unreadable by other users", file("Rose.gif", fs::perms(0600)), K::Loads,
         "other users cannot read the picture \"Rose.gif\" (mode 0600)", true},
        {"a link inside the folder",
         [](const TempFolder& f) {
             f.Write("Rose-2.gif", "GIF89a");
             fs::create_symlink("Rose-2.gif", f.path() / "Rose.gif");
             return f.path().string();
         },
         K::Loads, nullptr, true},
        {"a link leading outside the folder", link(outside), K::Loads,
         "is a symbolic link leading outside the data folder, to", true},
        {"a link to nothing", link("Rose-gone.gif"), K::Loads,
         "is a symbolic link to Rose-gone.gif, which does not exist", false},
        {"a folder reached through a link",
         [](const TempFolder& f) {
             fs::create_directory(f.path() / "real");
             fs::permissions(f.path() / "real", fs::perms(0755));
             f.Write("real/Rose-2.gif", "GIF89a");
             fs::create_symlink("Rose-2.gif", f.path() / "real" / "Rose.gif");
             fs::create_directory_symlink("real", f.path() / "data");
             return (f.path() / "data").string();
         },
         K::Loads, nullptr, true},
        {"a folder in its place",
         [](const TempFolder& f) {
             fs::create_directory(f.path() / "Rose.gif");
             return f.path().string();
         },
         K::Loads, "is a directory, not a picture file", false},
        {"a FIFO in its place",
         [](const TempFolder& f) {
             mkfifo((f.path() / "Rose.gif").c_str(), 0644);
             return f.path().string();
         },
         K::Loads, "is a FIFO, not a picture file", false},
    };
    for (const Picture& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        ASSERT_FALSE(folder.path().empty());
        const std::string list = folder.Write("Prices.txt", Seven("Rose"));
        const std::string data = c.setUp(folder);
        std::vector<std::string> asked;
        const PriceListReport report = CheckPriceList(list, data, [&](const std::string& path) {
            asked.push_back(path);
            return c.outcome;
        });
        if (c.phrase == nullptr) {
            EXPECT_TRUE(report.problems.empty()) << Describe(report);
        } else {
            ExpectProblems(report, {{kWarning, 1, c.phrase}});
        }
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
        EXPECT_TRUE(report.Passes());
    }
    // A brand whose picture name is longer than any file name can be.
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string longBrand(300, 'x');
    const PriceListReport report = CheckPriceList(folder.Write("Prices.txt", Seven(longBrand)),
                                                  folder.path().string(), kLoads);
    ExpectProblems(report,
                   {{kWarning, 1, "is 304 bytes long, longer than a file name can be (255)"}});
}

// The program runs as the counter user, not as the administrator who checks: what others
// cannot read (the list, a picture) or enter (a folder on the way) is named with its mode.
TEST(PriceListCheck, WarnsOfWhatTheCounterUserCannotReach) {
    struct Access {
        const char* what;
        fs::perms list;
        fs::perms folder;
        fs::perms pictures;  // a folder of their own
        std::vector<std::string> phrases;
    };
    const Access cases[] = {
        {"all readable", fs::perms(0644), fs::perms(0755), fs::perms(0755), {}},
        {"folders that others may enter but not list",
         fs::perms(0644),
         fs::perms(0711),
         fs::perms(0711),
         {}},
        {"a list for its owner only",
         fs::perms(0600),
         fs::perms(0755),
         fs::perms(0755),
         {"other users cannot read the price list (mode 0600)"}},
        {"a list for its group",
         fs::perms(0640),
         fs::perms(0755),
         fs::perms(0755),
         {"other users cannot read the price list (mode 0640)"}},
        {"a folder closed to others",
         fs::perms(0644),
         fs::perms(0750),
         fs::perms(0755),
         {"(mode 0750), so the counter user cannot reach the price list"}},
        {"a picture folder closed to others",
         fs::perms(0644),
         fs::perms(0755),
         fs::perms(0700),
         {"/pictures (mode 0700), so the counter user cannot reach the pictures"}},
    };
    for (const Access& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        ASSERT_FALSE(folder.path().empty());
        const fs::path pictures = folder.path() / "pictures";
        fs::create_directory(pictures);
        folder.Pictures({"pictures/Rose"});
        const std::string list = folder.Write("Prices.txt", Seven("Rose"));
        fs::permissions(list, c.list);
        fs::permissions(pictures, c.pictures);
        fs::permissions(folder.path(), c.folder);
        const PriceListReport report = CheckPriceList(list, pictures.string(), kLoads);
        std::vector<Expected> expected;
        for (const std::string& phrase : c.phrases) {
            expected.push_back({kWarning, 0, phrase.c_str()});
        }
        ExpectProblems(report, expected);
        EXPECT_TRUE(report.Passes());
    }
}

// A list prepared in a folder of its own for publish is judged as publish would judge it in the
// data folder: a picture the folder lacks is the data folder's, which publish keeps; one in
// neither, and a last record without a line end, make publish refuse it; who may read the
// folder of the list does not matter, since publish writes every file readable by all.
TEST(PriceListCheck, AListToBePublishedIsJudgedAsPublishWouldJudgeIt) {
    constexpr Severity kUnseen = Severity::Unseen;
    constexpr Severity kUnpublishable = Severity::Unpublishable;
    constexpr Severity kNote = Severity::Note;
    struct Staged {
        const char* what;
        std::string text;
        std::function<void(const TempFolder& list, const TempFolder& data)> setUp;
        bool othersMustRead;
        std::vector<Expected> problems;
        bool passes;
    };
    using Names = std::vector<std::string>;
    const auto pictures = [](const Names& here, const Names& there) {
        return [here, there](const TempFolder& list, const TempFolder& data) {
            for (const std::string& brand : here) list.Write(brand + ".gif", "GIF89a");
            for (const std::string& brand : there) data.Write(brand + ".gif", "GIF89a");
        };
    };
    const Staged cases[] = {
        {"every picture beside the list", Seven("A"), pictures({"A"}, Names()), false, {}, true},
        {"a picture only in the data folder",
         Seven("A") + Seven("B"),
         pictures({"A"}, {"B"}),
         false,
         {{kNote, 8, "\"B.gif\" of the brand \"B\" is not in"}},
         true},
        {"pictures of several brands only in the data folder: one note",
         Seven("A") + Seven("B") + Seven("C"),
         pictures({"B"}, {"A", "C"}),
         false,
         {{kNote, 0, "the pictures of 2 brands are not in"}},
         true},
        {"a picture in neither folder",
         Seven("A") + Seven("B"),
         pictures({"A"}, Names()),
         false,
         {{kUnpublishable, 8, "has none either, so publish refuses the list"}},
         false},
        {"a picture beside the list in other letters, the data folder's in the right ones",
         Seven("A"),
         pictures({"a"}, {"A"}),
         false,
         {{kWarning, 1, "\"a.gif\" is there, but the name must match"}},
         true},
        {"a picture in other letters only",
         Seven("A"),
         pictures({"a"}, Names()),
         false,
         {{kUnpublishable, 1, "\"a.gif\" is there, but the name must match"}},
         false},
        {"a last record without a line end",
         Seven("A") + "\"A\",\"Teacup\",1",
         pictures({"A"}, Names()),
         false,
         {{kUnpublishable, 8, "publish refuses it"}, {kWarning, 8, "\"Teacup\""}},
         false},
        {"a list and a folder that others may not read",
         Seven("A"),
         [](const TempFolder& list, const TempFolder&) {
             list.Pictures({"A"});
             fs::permissions(list.path() / "A.gif", fs::perms(0600));
             fs::permissions(list.path() / "Prices.txt", fs::perms(0600));
             fs::permissions(list.path(), fs::perms(0700));
         },
         true,
         {},
         true},
        {"the data folder's picture that others may not read, checked by root",
         Seven("A"),
         [](const TempFolder&, const TempFolder& data) {
             data.Pictures({"A"});
             fs::permissions(data.path() / "A.gif", fs::perms(0600));
         },
         true,
         {{kNote, 1, "not in"}, {kUnseen, 1, "other users cannot read the picture \"A.gif\""}},
         false},
        {"the same, checked by another user",
         Seven("A"),
         [](const TempFolder&, const TempFolder& data) {
             data.Pictures({"A"});
             fs::permissions(data.path() / "A.gif", fs::perms(0600));
         },
         false,
         {{kNote, 1, "not in"}, {kWarning, 1, "other users cannot read the picture \"A.gif\""}},
         true},
    };
    for (const Staged& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder list, data;
        ASSERT_FALSE(list.path().empty() || data.path().empty());
        const std::string file = list.Write("Prices.txt", c.text);
        c.setUp(list, data);
        PriceListCheckOptions options;
        options.publishedTo = data.path().string();
        options.othersMustRead = c.othersMustRead;
        int asked = 0;
        options.changeableByOthers = [&asked](const std::string&) {
            ++asked;
            return std::string("anyone");
        };
        std::vector<std::string> loaded;
        const PriceListReport report = CheckPriceList(
            file, list.path().string(),
            [&](const std::string& path) {
                loaded.push_back(path);
                return true;
            },
            options);
        ExpectProblems(report, c.problems);
        EXPECT_EQ(report.Passes(), c.passes);
        EXPECT_TRUE(report.WouldStart());
        // Only the data folder's own check asks who else may change what is published.
        EXPECT_EQ(asked, 0);
        // The picture loaded is the one publish would leave in the data folder.
        for (const std::string& path : loaded) {
            const fs::path folder = fs::path(path).parent_path();
            EXPECT_TRUE(fs::equivalent(folder, fs::exists(list.path() / fs::path(path).filename())
                                                   ? list.path()
                                                   : data.path()))
                << path;
        }
    }
}

// In the data folder, what users other than root could change is an error, each fault once,
// however many files it stands in the way of.
TEST(PriceListCheck, WhatOthersCouldChangeInTheDataFolderIsSaidOnceAFault) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.Pictures({"A", "B", "C"});
    const std::string list = folder.Write("Prices.txt", Seven("A") + Seven("B") + Seven("C"));
    struct Rule {
        const char* what;
        std::function<std::string(const std::string&)> rule;
        std::vector<Expected> problems;
    };
    const auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
    const Rule cases[] = {
        {"nothing anyone else may change", [](const std::string&) { return std::string(); }, {}},
        {"a folder on the way to every file",
         [](const std::string&) { return std::string("the folder is writable by others"); },
         {{Severity::Changeable, 0, "the folder is writable by others"}}},
        {"the list and one picture",
         [&name](const std::string& path) {
             return name(path) == "Prices.txt" || name(path) == "B.gif"
                        ? name(path) + " is writable by others"
                        : std::string();
         },
         {{Severity::Changeable, 0, "Prices.txt is writable by others"},
          {Severity::Changeable, 8, "B.gif is writable by others"}}},
    };
    for (const Rule& c : cases) {
        SCOPED_TRACE(c.what);
        PriceListCheckOptions options;
        options.changeableByOthers = c.rule;
        const PriceListReport report =
            CheckPriceList(list, folder.path().string(), kLoads, options);
        ExpectProblems(report, c.problems);
        EXPECT_EQ(report.Passes(), c.problems.empty());
        EXPECT_TRUE(report.WouldStart());
    }
}

// Problems of one kind past the first hundred are summed up, so that the report stays small
// whatever the list holds.
TEST(PriceListCheck, ProblemsOfOneKindPastAHundredAreSummedUp) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string text;
    for (int brand = 1; brand <= 250; ++brand) {
        text += SevenWith("B" + std::to_string(brand), "Cup",
                          "\"B" + std::to_string(brand) + "\",\"Cup\",0\r\n");
    }
    const PriceListReport report =
        CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), kLoads);
    struct Summed {
        const char* phrase;
        const char* summary;
        std::size_t line;  // of the first not listed: the 101st brand's
        Severity severity;
    };
    for (const Summed& kind :
         {Summed{"is zero or less",
                 "this and 149 more prices of zero or less after the first 100 are not listed "
                 "one by one",
                 704, kUnpriceable},
          Summed{"is missing; put it in", "this and 149 more picture problems after the first 100",
                 701, kWarning}}) {
        SCOPED_TRACE(kind.phrase);
        const auto summed = Saying(report, kind.summary);
        EXPECT_EQ(Saying(report, kind.phrase).size(), 100u);
        ASSERT_EQ(summed.size(), 1u) << Describe(report);
        EXPECT_EQ(summed[0].count, 150u);
        EXPECT_EQ(summed[0].severity, kind.severity);
        EXPECT_EQ(summed[0].line, kind.line);
    }
    EXPECT_EQ(report.problems.size(), 202u);
    EXPECT_EQ(report.records, 1750u);
    EXPECT_TRUE(report.WouldStart());
    EXPECT_FALSE(report.Passes());
}

// The entry that sums up says how many it stands for in words that fit the number: one past
// the limit is not "0 more".
TEST(PriceListCheck, TheSumOfThoseNotListedAgreesWithItsNumber) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    struct Sum {
        int errors;
        const char* says;
    };
    const Sum cases[] = {
        {100, nullptr},
        {101, "one more format error is here after the first 100, which are listed one by one"},
        {102, "this and 1 more format errors after the first 100 are not listed one by one"},
    };
    for (const Sum& c : cases) {
        SCOPED_TRACE(c.errors);
        std::string text;
        for (int i = 0; i < c.errors; ++i) text += "\"A\";\"Plate\";12.50\r\n";
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), kLoads);
        const auto summed = Saying(report, "after the first 100");
        if (c.says == nullptr) {
            EXPECT_EQ(report.problems.size(), 100u) << Describe(report);
            EXPECT_TRUE(summed.empty()) << Describe(report);
            continue;
        }
        ASSERT_EQ(summed.size(), 1u) << Describe(report);
        EXPECT_EQ(summed[0].line, 101u);
        EXPECT_EQ(summed[0].count, static_cast<std::size_t>(c.errors - 100));
        EXPECT_NE(summed[0].text.find(c.says), std::string::npos) << summed[0].text;
    }
}

// Files as the program reads them: UTF-16 with its byte order mark, an end-of-file byte,
// Windows-1252, and what stays refused (UTF-16 without the mark).
TEST(PriceListCheck, ReadsTheEncodingsAsTheProgramDoes) {
    const auto utf16 = [](const std::string& utf8, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            char32_t c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0xC0) {  // the two-byte sequences of the tests' accented letters
                c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
            }
            const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return out;
    };
    const std::string celandrine = "Maison C\xc3\xa9landrine";
    const std::string ignoredUtf8 =
        "(Ctrl+Z, 0x1A) ends the text here, so the program ignores the " +
        std::to_string(Seven("B").size()) + " bytes after it";
    const std::string ignoredUtf16 =
        "ignores the " + std::to_string(2 * Seven("B").size()) + " bytes";
    struct Encoding {
        const char* what;
        std::string bytes;
        std::vector<Expected> problems;
        std::size_t records;
    };
    const Encoding cases[] = {
        {"UTF-16, little endian", utf16(Seven(celandrine), false), {}, 7},
        {"UTF-16, big endian", utf16(Seven(celandrine), true), {}, 7},
        {"UTF-16 ended by U+001A", utf16(Seven(celandrine) + "\x1A", false), {}, 7},
        {"UTF-16 with text after U+001A",
         utf16(Seven(celandrine) + "\x1A" + Seven("B"), false),
         {{kWarning, 8, ignoredUtf16.c_str()}},
         7},
        {"Windows-1252", Seven("Maison C\xe9landrine"), {}, 7},
        {"an end-of-file byte after the last record", Seven(celandrine) + "\x1A", {}, 7},
        {"one byte after an end-of-file byte",
         Seven(celandrine) + "\x1A\n",
         {{kWarning, 8, "ignores the 1 byte after it"}},
         7},
        {"records after an end-of-file byte",
         Seven(celandrine) + "\x1A" + Seven("B"),
         {{kWarning, 8, ignoredUtf8.c_str()}},
         7},
        {"an end-of-file byte inside a record",
         Seven(celandrine) + "\"B\",\"Plate\",\x1A"
                             "12\r\n",
         {{kStops, 8, "ends inside a record"},
          {kWarning, 8, "the last record has no line end"},
          {kWarning, 8, "ignores the 4 bytes after it"}},
         7},
        {"UTF-16 without its byte order mark",
         utf16(Seven(celandrine), false).substr(2),
         {{kStops, 1, "NUL bytes"}, {kWarning, 15, "the last record has no line end"}},
         0},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.Pictures({celandrine});
    for (const Encoding& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", c.bytes), folder.path().string(),
                           [&](const std::string& path) {
                               asked.push_back(fs::path(path).filename().string());
                               return true;
                           });
        ExpectProblems(report, c.problems);
        EXPECT_EQ(report.records, c.records);
        if (c.records > 0) {
            EXPECT_EQ(asked, std::vector<std::string>{celandrine + ".gif"});
        }
    }
}

// Blank lines cost nothing per line: a long run of them before the first record is read on.
TEST(PriceListCheck, ReadsOnOverManyBlankLines) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.Pictures({"A"});
    const PriceListReport report =
        CheckPriceList(folder.Write("Prices.txt", std::string(200000, '\n') + "  \r\n" +
                                                      SevenWith("A", "Cup", "")),
                       folder.path().string(), kLoads);
    ExpectProblems(report, {{kUnpriceable, 200002, "no price for \"Cup\""}});
    EXPECT_EQ(report.records, 6u);
}

// A record split by a blank line far down a long list: its lines are those of the whole file,
// in the report and in the reader's explanation alike, and reading goes on with the line after
// the one where the record began.
TEST(PriceListCheck, ARecordSplitByABlankLineIsNamedByTheLinesOfTheFile) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string text;
    for (int brand = 0; brand < 60; ++brand) {
        text += Seven("B" + std::to_string(brand));
        folder.Pictures({"B" + std::to_string(brand)});
    }
    text += "\"Z\",\"Plate\"\r\n\r\n12.50\r\n" + Seven("Y");  // lines 421 to 430
    folder.Pictures({"Y"});
    const PriceListReport report =
        CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), kLoads);
    ExpectProblems(report, {{kStops, 421,
                             "run on to line 422, where a blank line stands inside the record "
                             "that begins on line 421"},
                            // 12.50 read as a brand, with "Y" and "Plate" of the next line.
                            {kStops, 423, "run on to line 424, where the price \"Plate\""}});
    EXPECT_EQ(report.records, 427u);
    EXPECT_EQ(report.brands, 61u);
}

// A key given again, or a brand listed again, names the line where it was met before, however
// its texts are written and however far back that line is.
TEST(PriceListCheck, WhatIsMetAgainNamesTheLineWhereItWasMetBefore) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto always = [](const std::string&) { return true; };
    std::string far = Seven("A");
    for (int brand = 0; brand < 1000; ++brand) far += Seven("F" + std::to_string(brand));
    far += "\"A\",\"Saucer\",1\r\n\"F500\",\"Cup\",1\r\n";
    // The five records of a brand after Plate and Cup, all on one line.
    const auto rest = [](const std::string& brand) {
        std::string line;
        for (const char* name :
             {"Butter Plate", "Soup Bowl", "Saucer", "Platter", "Complete Place Setting"}) {
            line += (line.empty() ? "\"" : ",\"") + brand + "\",\"" + name + "\",1";
        }
        return line + "\r\n";
    };
    struct Again {
        const char* what;
        std::string text;
        std::vector<Expected> problems;
    };
    const std::vector<Again> cases = {
        {"a brand listed three times",
         "\"A\",\"Plate\",1\r\n\"A\",\"Butter Plate\",1\r\n\"A\",\"Soup Bowl\",1\r\n" + Seven("B") +
             "\"A\",\"Cup\",1\r\n\"A\",\"Saucer\",1\r\n" + Seven("C") +
             "\"A\",\"Platter\",1\r\n\"A\",\"Complete Place Setting\",1\r\n",
         {{kWarning, 11, "\"A\" is listed again here; it was listed at line 1 already"},
          {kWarning, 20, "\"A\" is listed again here; it was listed at line 11 already"}}},
        {"a brand with a doubled quote, given again",
         Seven("Q\"\"1") + Seven("B") + "\"Q\"\"1\",\"Cup\",1\r\n",
         {{kStops, 15, "\"Cup\" for \"Q\"1\" is given again; line 4 gives it first"},
          {kWarning, 15, "\"Q\"1\" is listed again here; it was listed at line 1 already"}}},
        {"the second record of a line, given again",
         "\"A\",\"Plate\",1,\"A\",\"Butter Plate\",1\r\n" +
             SevenWith("A", "Plate", "")
                 .substr(std::string("\"A\",\"Butter Plate\",12.50\r\n").size()) +
             Seven("B") + "\"A\",\"Butter Plate\",1\r\n",
         {{kStops, 14, "\"Butter Plate\" for \"A\" is given again; line 1 gives it first"},
          {kWarning, 14, "listed at line 1 already"}}},
        {"brands listed again twice on one line",
         "\"A\",\"Plate\",1\r\n\"B\",\"Plate\",1\r\n\"C\",\"Plate\",1,\"A\",\"Cup\",1\r\n"
         "\"B\",\"Cup\",1,\"C\",\"Cup\",1\r\n" +
             rest("A") + rest("B") + rest("C"),
         {{kWarning, 3, "\"A\" is listed again here; it was listed at line 1 already"},
          {kWarning, 4, "\"B\" is listed again here; it was listed at line 2 already"},
          {kWarning, 4, "\"C\" is listed again here; it was listed at line 3 already"},
          {kWarning, 5, "\"A\" is listed again here; it was listed at line 3 already"},
          {kWarning, 6, "\"B\" is listed again here; it was listed at line 4 already"},
          {kWarning, 7, "\"C\" is listed again here; it was listed at line 4 already"}}},
        {"met first some 200 KiB before",
         far,
         {{kStops, 7008, "\"Saucer\" for \"A\" is given again; line 5 gives it first"},
          {kWarning, 7008, "\"A\" is listed again here; it was listed at line 1 already"},
          {kStops, 7009, "\"Cup\" for \"F500\" is given again; line 3511 gives it first"},
          {kWarning, 7009, "\"F500\" is listed again here; it was listed at line 3508 already"}}},
    };
    folder.Pictures({"A", "B", "C", "Q\"1"});
    for (int brand = 0; brand < 1000; ++brand) folder.Pictures({"F" + std::to_string(brand)});
    for (const Again& c : cases) {
        SCOPED_TRACE(c.what);
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", c.text), folder.path().string(), always);
        ExpectProblems(report, c.problems);
    }
}

// A long list of many brands, some listed again, some with a doubled quote (their texts are
// copies), some whose keys join to another brand's key, some keys given again: each key given
// again and each brand listed again is reported on its line with the line met before, as a
// plain map of what came first says.
TEST(PriceListCheck, KeysAndBrandsMetAgainAgreeWithAPlainRecordOfTheFirst) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::vector<std::string> names = {
        "Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter", "Complete Place Setting"};
    std::mt19937 random(20261226);
    const auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    std::vector<std::string> brands;
    std::string text;
    std::size_t line = 0;
    // What a plain record of the first of each gives, in the order of the file.
    std::map<std::string, std::size_t> firstKey, lastListed;
    std::vector<std::pair<std::size_t, std::string>> expected;
    std::size_t keysAgain = 0, brandsAgain = 0;
    std::string before;
    const auto add = [&](const std::string& brand, const std::string& name) {
        ++line;
        std::string quoted;
        for (const char c : brand) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += "\"" + quoted + "\",\"" + name + "\",1\r\n";
        const auto [key, fresh] = firstKey.emplace(brand + name, line);
        if (!fresh) {
            expected.emplace_back(line, "line " + std::to_string(key->second) + " gives");
            ++keysAgain;
        }
        if (line == 1 || brand != before) {
            const auto [listed, first] = lastListed.emplace(brand, line);
            if (!first) {
                expected.emplace_back(line, "listed at line " + std::to_string(listed->second));
                listed->second = line;
                ++brandsAgain;
            }
        }
        before = brand;
    };
    for (int run = 0;; ++run) {
        if (line >= 20000) break;  // `add` counts the lines
        if (brands.empty() || !chance(1)) {
            // A new brand, one in eight with a doubled quote, some whose name is the brand
            // before and the first letters of a price name.
            std::string brand = (run % 8 == 3 ? "Q\"" : "B") + std::to_string(run);
            if (run % 211 == 100 && !brands.empty()) brand = brands.back() + "Pla";
            brands.push_back(brand);
            const std::size_t count = 1 + random() % names.size();
            for (std::size_t n = 0; n < count; ++n) {
                add(brand, names[n]);
                if (run % 211 == 5 && n + 1 == count) add(brand, names[n]);  // given again at once
            }
            if (run % 211 == 100) add(brand, "te");  // the key of the brand before with "Plate"
        } else {
            add(brands[random() % brands.size()], names[random() % names.size()]);
        }
    }
    // Fewer than a hundred of each kind, so that none is summed up.
    ASSERT_LT(keysAgain, 100u);
    ASSERT_LT(brandsAgain, 100u);
    ASSERT_GT(keysAgain, 20u);
    ASSERT_GT(brandsAgain, 20u);
    const auto metAgain = [](const std::vector<PriceListProblem>& problems) {
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const PriceListProblem& p : problems) {
            if (p.text.find("gives it first") != std::string::npos ||
                p.text.find("is listed again") != std::string::npos) {
                found.emplace_back(p.line, p.text);
            }
        }
        return found;
    };
    const auto expectSame = [&](const std::vector<std::pair<std::size_t, std::string>>& found) {
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, expected[i].first) << found[i].second;
            EXPECT_NE(found[i].second.find(expected[i].second), std::string::npos)
                << "line " << found[i].first << ": " << found[i].second << "; expected "
                << expected[i].second;
        }
    };
    {
        SCOPED_TRACE("the check");
        const PriceListReport report =
            CheckPriceList(folder.Write("Prices.txt", text), folder.path().string(), kLoads);
        EXPECT_EQ(report.brands, lastListed.size());
        expectSame(metAgain(report.problems));
    }
}

// Running out of memory ends the check with a problem that says so, never with an abort, and
// leaves the verdict open. What the records read until then showed is reported too.
TEST(PriceListCheck, RunningOutOfMemoryIsReportedNotAnAbort) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string text;
    // Each record a brand of its own with a price name of its own (none of the seven), the
    // brands in hex, eight records a line: the file takes 3.8 MiB, and the table, sized for a
    // record a line, grows as it is read, to more than 4.6 MiB.
    constexpr std::size_t kTableDoesNotFit = std::size_t{37} << 17;
    char brand[16];
    for (int n = 0; n < 400000; ++n) {
        std::snprintf(brand, sizeof brand, "%x", n);
        text.append(brand).append(n % 8 == 7 ? ",P,1\n" : ",P,1,");
    }
    const std::string list = folder.Write("Prices.txt", text);
    ASSERT_LT(text.size() + text.size() / 16, kTableDoesNotFit);
    struct Shortage {
        const char* what;
        std::size_t largest;
        const char* phrase;
        bool recordsRead;
    };
    const Shortage cases[] = {
        {"the file does not fit", std::size_t{1} << 20,
         "the check ran out of memory, so the rest was not checked", false},
        {"the table does not fit", kTableDoesNotFit,
         "the check ran out of memory after the record of line ", true},
    };
    for (const Shortage& c : cases) {
        SCOPED_TRACE(c.what);
        largestAllocation = c.largest;
        const PriceListReport report = CheckPriceList(list, folder.path().string(), kLoads);
        largestAllocation = SIZE_MAX;
        const auto outOfMemory = Saying(report, "the check ran out of memory");
        ASSERT_EQ(outOfMemory.size(), 1u) << Describe(report);
        EXPECT_EQ(outOfMemory[0].line, 0u);
        EXPECT_EQ(outOfMemory[0].severity, kStops);
        EXPECT_NE(outOfMemory[0].text.find(c.phrase), std::string::npos) << outOfMemory[0].text;
        // The unknown price names of the records read before, the first on line 1.
        EXPECT_EQ(Saying(report, "is none of the seven").size(), c.recordsRead ? 100u : 0u);
        EXPECT_EQ(report.problems.size(), c.recordsRead ? 102u : 1u) << Describe(report);
        EXPECT_FALSE(report.complete);
        EXPECT_FALSE(report.WouldStart());
        EXPECT_FALSE(report.Passes());
    }
}

}  // namespace
}  // namespace dishmere
