#include "tools/PriceListCheck.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "catalogue/BrandPicture.h"
#include "catalogue/PriceList.h"

namespace dishmere {

namespace {

using Severity = PriceListProblem::Severity;

// Format errors listed one by one; the ones after them are counted in one more problem.
constexpr std::size_t kListedFormatErrors = 100;
// Lines read at a time.
constexpr std::size_t kWindowLines = 256;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The offset at which each line of `text` begins, counting line ends as the reader does:
// CR LF, LF or a lone CR. Entry 0 is line 1.
std::vector<std::size_t> LineStarts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
    }
    return starts;
}

// Blanks every line that holds a NUL byte, which the program refuses: the rest of the file can
// then still be checked. Gives the number of such lines and the first of them.
std::pair<std::size_t, std::size_t> BlankLinesWithNul(std::string& text,
                                                      const std::vector<std::size_t>& starts) {
    std::size_t count = 0, first = 0;
    for (std::size_t line = 0; line < starts.size(); ++line) {
        std::size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
        while (end > starts[line] && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        const auto begin = text.begin() + static_cast<std::ptrdiff_t>(starts[line]);
        const auto stop = text.begin() + static_cast<std::ptrdiff_t>(end);
        if (std::find(begin, stop, '\0') == stop) continue;
        std::fill(begin, stop, ' ');
        if (count++ == 0) first = line + 1;
    }
    return {count, first};
}

bool IsPriceName(std::string_view name) {
    return name == kCompletePlaceSetting ||
           std::find(std::begin(kPieceNames), std::end(kPieceNames), name) != std::end(kPieceNames);
}

}  // namespace

bool PriceListReport::WouldStart() const {
    return fileReadable && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::StopsStartUp;
           });
}

bool PriceListReport::Passes() const {
    return WouldStart() && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::Unpriceable;
           });
}

PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureLoads) {
    PriceListReport report;
    auto problem = [&report](Severity severity, std::size_t line, std::string text) {
        report.problems.push_back({severity, line, std::move(text)});
    };

    // Whether the file can be read at all, exactly as the program decides it.
    const PriceListResult whole = ReadPriceListFile(path);
    if (const auto* error = std::get_if<PriceListError>(&whole)) {
        if (error->failure == PriceListFailure::Missing) {
            report.fileMissing = true;
            problem(Severity::StopsStartUp, 0,
                    "the price list " + path +
                        " does not exist; put the shop's Prices.txt "
                        "there");
            return report;
        }
        if (error->line == 0) {
            problem(Severity::StopsStartUp, 0,
                    "the price list cannot be read: " + error->explanation);
            return report;
        }
    }
    report.fileReadable = true;
    std::ifstream in(path, std::ios::binary);
    std::string text = DecodePriceListText(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::vector<std::size_t> lineStarts = LineStarts(text);
    const auto startOfLine = [&](std::size_t line) {
        return line <= lineStarts.size() ? lineStarts[line - 1] : text.size();
    };
    if (const auto [count, first] = BlankLinesWithNul(text, lineStarts); count > 0) {
        problem(Severity::StopsStartUp, first,
                std::string(count == 1 ? "this line holds" : "this line and ") +
                    (count == 1 ? "" : std::to_string(count - 1) + " more hold") +
                    " NUL bytes, which no text file has (saved as UTF-16 or \"Unicode\"?). "
                    "Save the price list as UTF-8 or ANSI text");
    }

    // Every record, reading on after a format error. A record's three fields may run over
    // several lines (a line end ends a field as a comma does), so a record that lacks a field
    // on its own line takes the next line's first field, and the reader stops on a later
    // line than the one at fault: the error is reported on the line where the failing
    // record begins, and reading goes on with the line after it.
    //
    // The text is read in windows of some lines, so that a file with an error on every line
    // (a list saved with semicolons) is not read to its end once for every error. A window
    // ends at a line end, so the records read in it are read as in the whole text; only a
    // record that reaches the window's end can fail because of it ("the file ends inside a
    // record", on one of its last three lines), and then the window is read again, larger.
    std::vector<PriceRecord> records;
    const std::string_view all(text);
    const auto linesFrom = [&](std::size_t first, std::size_t end) {  // lines [first, end)
        return all.substr(startOfLine(first), startOfLine(end) - startOfLine(first));
    };
    std::size_t unlisted = 0, firstUnlisted = 0, listed = 0;
    for (std::size_t firstLine = 1, size = kWindowLines; startOfLine(firstLine) < text.size();) {
        const std::size_t endLine = firstLine + size;
        const bool toTheEnd = startOfLine(endLine) >= text.size();
        std::vector<PriceRecord> read;
        const auto error =
            ScanPriceRecords(linesFrom(firstLine, endLine), [&](PriceRecord&& record) {
                record.line += firstLine - 1;
                read.push_back(std::move(record));
                return true;
            });
        const std::size_t errorLine = error ? error->line + firstLine - 1 : 0;
        if (!toTheEnd && error && errorLine + 3 >= endLine) {
            size *= 2;
            continue;
        }
        size = kWindowLines;
        records.insert(records.end(), std::make_move_iterator(read.begin()),
                       std::make_move_iterator(read.end()));
        if (!error) {
            firstLine = endLine;
            continue;
        }
        // A record's fields end at commas and line ends, so it spans three lines at most.
        std::size_t begins = errorLine;
        for (std::size_t candidate = errorLine;
             candidate + 2 >= errorLine && candidate >= firstLine; --candidate) {
            const auto again = ScanPriceRecords(linesFrom(candidate, errorLine + 1),
                                                [](PriceRecord&&) { return true; });
            if (again && again->line + candidate - 1 == errorLine &&
                again->explanation == error->explanation) {
                begins = candidate;
                break;
            }
        }
        firstLine = begins + 1;
        if (listed == kListedFormatErrors) {
            if (unlisted++ == 0) firstUnlisted = begins;
            continue;
        }
        ++listed;
        if (begins == errorLine) {
            problem(Severity::StopsStartUp, errorLine, error->explanation);
        } else {
            problem(Severity::StopsStartUp, begins,
                    "a record begun on this line is not complete on it (a record is brand, "
                    "price name and price, on one line: is a field missing, or is there a "
                    "comma too many?), so its fields run on to line " +
                        std::to_string(errorLine) + ", where " + error->explanation);
        }
    }
    if (unlisted > 0) {
        problem(Severity::StopsStartUp, firstUnlisted,
                "this and " + std::to_string(unlisted - 1) +
                    " more format errors after the first " + std::to_string(kListedFormatErrors) +
                    " are not listed one by one. Is the file saved with commas between the "
                    "fields? Correct the errors above and check again");
    }
    report.records = records.size();

    struct BrandUse {
        std::size_t firstLine = 0;
        std::set<std::string, std::less<>> names;
    };
    std::map<std::string, BrandUse> brands;                    // by brand text, in sorted order
    std::vector<std::string> brandOrder;                       // brands as first seen
    std::unordered_map<std::string, const PriceRecord*> keys;  // key to its first record
    std::string previousBrand;
    std::map<std::string, std::size_t> lastRunLine;  // line of each brand's latest run
    for (const PriceRecord& record : records) {
        const std::string key = record.brand + record.priceName;
        if (const auto [at, added] = keys.try_emplace(key, &record); !added) {
            const PriceRecord& first = *at->second;
            const std::string given =
                first.brand == record.brand
                    ? "the price of " + Quoted(record.priceName) + " for " + Quoted(record.brand) +
                          " is given again"
                    // Brand and price name are joined into the key with nothing between.
                    : "the brand " + Quoted(record.brand) + " with the price name " +
                          Quoted(record.priceName) + " makes the key " + Quoted(key) +
                          ", the same as brand " + Quoted(first.brand) + " with " +
                          Quoted(first.priceName);
            problem(Severity::StopsStartUp, record.line,
                    given + "; line " + std::to_string(first.line) +
                        " gives it first (the program refuses the whole file)");
        }
        if (!IsPriceName(record.priceName)) {
            problem(Severity::Warning, record.line,
                    "the price name " + Quoted(record.priceName) +
                        " is none of the seven, so it is never used");
        }
        if (record.price.Units() <= 0) {
            problem(Severity::Warning, record.line,
                    "the price " + record.price.ToPlainText() + " of " + Quoted(record.priceName) +
                        " for " + Quoted(record.brand) + " is zero or less");
        }
        // The listing rule of the program: a brand is listed whenever it differs from the
        // record before (the first record is compared with the empty text).
        if (record.brand != previousBrand) {
            if (const auto earlier = lastRunLine.find(record.brand); earlier != lastRunLine.end()) {
                problem(Severity::Warning, record.line,
                        "the brand " + Quoted(record.brand) +
                            " is listed again here; it was "
                            "listed at line " +
                            std::to_string(earlier->second) +
                            " already. Keep all of a brand's records together");
            }
            lastRunLine[record.brand] = record.line;
        }
        previousBrand = record.brand;
        auto [use, firstTime] = brands.try_emplace(record.brand);
        if (firstTime) {
            use->second.firstLine = record.line;
            brandOrder.push_back(record.brand);
        }
        use->second.names.insert(record.priceName);
    }
    report.brands = brandOrder.size();

    // Every brand needs all seven prices, and a picture the program can show.
    std::vector<PriceListProblem> brandProblems;
    for (const std::string& brand : brandOrder) {
        const BrandUse& use = brands[brand];
        std::string missing;
        auto need = [&](std::string_view name) {
            if (use.names.find(name) == use.names.end()) {
                missing += (missing.empty() ? "" : ", ") + Quoted(name);
            }
        };
        for (const std::string_view name : kPieceNames) need(name);
        need(kCompletePlaceSetting);
        if (!missing.empty()) {
            brandProblems.push_back({Severity::Unpriceable, use.firstLine,
                                     "the brand " + Quoted(brand) + " has no price for " + missing +
                                         ", so no order of it can be priced"});
        }
        const std::optional<std::string> picture = BrandPictureFileName(brand);
        if (!picture) {
            brandProblems.push_back(
                {Severity::Warning, use.firstLine,
                 "the brand " + Quoted(brand) +
                     " cannot name a picture file (it holds a path separator, \"..\" or a "
                     "drive); it is listed, but shows no picture"});
            continue;
        }
        std::string folder = dataDirectory;
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        if (!pictureLoads(folder + *picture)) {
            brandProblems.push_back(
                {Severity::Warning, use.firstLine,
                 "the picture " + Quoted(*picture) + " of the brand " + Quoted(brand) +
                     " is missing or is no readable picture; put it in " + folder});
        }
    }
    report.problems.insert(report.problems.end(), brandProblems.begin(), brandProblems.end());
    // The program's own verdict stands: it refuses the file, so something above says why.
    if (const auto* error = std::get_if<PriceListError>(&whole);
        error && std::none_of(report.problems.begin(), report.problems.end(),
                              [](const auto& p) { return p.severity == Severity::StopsStartUp; })) {
        problem(Severity::StopsStartUp, error->line, error->explanation);
    }
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    return report;
}

}  // namespace dishmere
