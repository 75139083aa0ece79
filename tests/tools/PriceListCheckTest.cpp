// The price list checker on broken lists: which problems it reports, on which lines, how
// severe, and whether it reads on after a format error as the manager needs it to.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/PriceListCheck.h"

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
        case Severity::Warning:
            return "warning";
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

// A folder of its own for each test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "dishmere-check-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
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
         "\"A\",\"Complete Place Setting\",0",
         {{kWarning, 10, "zero or less"}},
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
         {{kStops, 8, "ends inside a record"}},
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
         {{kStops, 8, "ends inside a record"}},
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
        {"a zero price",
         SevenWith("A", "Cup", "\"A\",\"Cup\",0\r\n"),
         {{kWarning, 4, "price 0 of \"Cup\" for \"A\" is zero or less"}},
         7,
         1,
         true,
         true},
        {"a negative price",
         SevenWith("A", "Saucer", "\"A\",\"Saucer\",-1.25\r\n"),
         {{kWarning, 5, "price -1.25 of \"Saucer\" for \"A\" is zero or less"}},
         7,
         1,
         true,
         true},

        // Pictures.
        {"a picture that does not load",
         Seven("A") + Seven("B"),
         {{kWarning, 8, "\"B.gif\" of the brand \"B\" is missing or is no readable picture"}},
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
          {kWarning, 8, "zero or less"},
          {kUnpriceable, 8, "no price for \"Platter\""},
          {kWarning, 14, "\"Teapot\""},
          {kWarning, 14, "listed at line 1"},
          {kStops, 15, "line 8 gives it first"},
          {kWarning, 15, "listed at line 8"},
          {kStops, 16, "no closing quote"},
          {kWarning, 17, "\"D.gif\""},
          {kStops, 24, "ends inside a record"}},
         21,
         3,
         false,
         false,
         {"D.gif"}},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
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
    for (const std::string directory : {"/srv/pictures", "/srv/pictures/"}) {
        SCOPED_TRACE(directory);
        std::vector<std::string> asked;
        const PriceListReport report =
            CheckPriceList(file, directory, [&](const std::string& path) {
                asked.push_back(path);
                return true;
            });
        EXPECT_EQ(asked, (std::vector<std::string>{"/srv/pictures/Marrowby Ivy.gif",
                                                   "/srv/pictures/Maison C\xc3\xa9landrine.gif"}));
        EXPECT_EQ(report.brands, 3u);
    }
}

TEST(PriceListCheck, TheShippedSampleListPasses) {
    const std::string directory = DISHMERE_SAMPLE_DATA_DIR;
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

}  // namespace
}  // namespace dishmere
