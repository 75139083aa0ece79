#include "tools/PriceListCheck.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/LineEnd.h"
#include "catalogue/PriceList.h"
#include "tools/AccessChecks.h"
#include "tools/BrandChecks.h"
#include "tools/CheckProblems.h"
#include "tools/ExportShapes.h"

// The check reads the file as the program does (ReadSettledFile, the same decoding), looks at
// the text as a whole (ExportShapes, and the file's access for other users in AccessChecks),
// then reads every record with the program's scanner into the program's table
// (PriceListBuilder), checking each as it is added and reading on after a format error. Last
// come the checks of each brand (BrandChecks), once all its records are known. CheckProblems
// holds what they find.

namespace dishmere {

namespace {

using namespace pricecheck;

std::optional<std::size_t> BitOfPriceName(std::string_view name) {
    for (std::size_t bit = 0; bit < kNames; ++bit) {
        if (PriceNameOfBit(bit) == name) return bit;
    }
    return std::nullopt;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the text's last line holds something but no line end: a last record cut short looks
// like that, and the reader cannot tell it from a complete one.
bool LastLineUnended(std::string_view text) {
    if (text.empty() || IsLineEndCharacter(text.back())) return false;
    const std::size_t lastLineEnd = text.find_last_of("\r\n");
    const std::string_view last =
        text.substr(lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1);
    return last.find_first_not_of(" \t") != std::string_view::npos;
}

// Blanks every line that holds a NUL byte, which the program refuses, so that the rest of the
// file can still be checked, and says so at the first of them.
void BlankLinesWithNul(std::string& text, ProblemList& problems) {
    std::size_t count = 0, first = 0;
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        const std::size_t before = text.find_last_of("\r\n", at);
        const std::size_t start = before == std::string::npos ? 0 : before + 1;
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(start),
                  text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
        if (count++ == 0) first = start;
        at = end;
    }
    if (count == 0) return;
    problems.Add(Kind::Format, LineNumberAt(text, first), [count] {
        return std::string(count == 1 ? "this line holds" : "this line and ") +
               (count == 1 ? "" : std::to_string(count - 1) + " more hold") +
               " NUL bytes, which no text file has (saved as UTF-16 without its byte order "
               "mark?). Save the price list as UTF-8, ANSI or \"Unicode\" text";
    });
}

// A format error, on the line where the failing record begins. Its fields end at commas and
// line ends, so a record that lacks a field on its own line takes the next line's first field,
// and the scanner stops on a later line than the one at fault.
void ReportFormatError(const PriceListError& error, std::size_t begins, ProblemList& problems) {
    problems.Add(Kind::Format, begins, [&] {
        if (begins == error.line) return error.explanation;
        return "a record begun on this line is not complete (a record is brand, price name "
               "and price, on one line: is a field missing, or is there a comma too "
               "many?), so its fields run on to line " +
               std::to_string(error.line) + ", where " + error.explanation;
    });
}

// What the check keeps of each run of records that carry one brand, beside the builder's list
// of the brands of the runs. Runs of the same brand are brought together only once all are
// read, by sorting, which needs no index of the brands while the file's text is held.
struct Runs {
    static constexpr std::uint8_t kFirstOfBrand = 0x80;  // beside the bits of the price names
    // Records before the first listed brand carry the empty brand, which is not listed: they
    // make a run of their own, the first, that counts for the empty brand's prices.
    bool unlisted = false;
    std::vector<std::uint32_t> lines;  // where the run begins
    std::vector<std::uint8_t> names;   // the bits of the price names its records give
};

class RecordChecks {
  public:
    RecordChecks(std::string_view text, ProblemList& problems)
        : builder_(text), problems_(problems) {}

    void Check(const PriceRecordView& record) {
        const PriceListBuilder::Added added =
            builder_.Add(record.brand, record.priceName, record.price, record.line);
        if (added.first != nullptr) KeyGivenAgain(record, added);
        const std::optional<std::size_t> bit = BitOfPriceName(record.priceName);
        if (!bit) {
            problems_.Add(Kind::PriceName, record.line, [&] {
                return "the price name " + Quoted(record.priceName) +
                       " is none of the seven, so it is never used";
            });
            if (!otherCaseName_) LookForNameInOtherCase(record);
        }
        if (record.price.Units() <= 0) {
            problems_.Add(Kind::Price, record.line, [&] {
                return "the price " + record.price.ToPlainText() + " of " +
                       Quoted(record.priceName) + " for " + Quoted(record.brand) +
                       " is zero or less: an order of it would be quoted too low, or not at "
                       "all. Correct the price";
            });
        }
        if (added.listed || runs_.lines.empty()) {
            if (runs_.lines.empty()) runs_.unlisted = !added.listed;
            runs_.lines.push_back(static_cast<std::uint32_t>(record.line));
            runs_.names.push_back(0);
        }
        if (bit) runs_.names.back() |= static_cast<std::uint8_t>(1u << *bit);
        if (!blankInBrand_) LookForBlankInBrand(record);
    }

    // Brands listed again, and each brand once, in the order first seen: its prices and its
    // picture. The file's text is no longer needed.
    std::size_t CheckBrands(BrandChecks& brands) {
        const std::vector<std::string_view>& listed = builder_.brands();
        const std::size_t unlisted = runs_.unlisted ? 1 : 0;
        const auto brandOf = [&](std::uint32_t run) {
            return run < unlisted ? std::string_view() : listed[run - unlisted];
        };
        std::vector<std::uint32_t> order(runs_.lines.size());
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::string_view x = brandOf(a), y = brandOf(b);
            return x != y ? x < y : a < b;
        });
        // For a run whose brand was listed before: the line where it last was.
        std::vector<std::uint32_t> listedBefore(order.size(), 0);
        std::size_t count = 0;
        for (std::size_t i = 0, end = 0; i < order.size(); i = end, ++count) {
            std::uint8_t names = 0;
            std::uint32_t lastListed = 0;
            for (end = i; end < order.size() && brandOf(order[end]) == brandOf(order[i]); ++end) {
                const std::uint32_t run = order[end];
                names |= runs_.names[run];
                if (run < unlisted) continue;
                listedBefore[run] = lastListed;
                lastListed = runs_.lines[run];
            }
            runs_.names[order[i]] = names | Runs::kFirstOfBrand;
        }
        for (std::uint32_t run = 0; run < order.size(); ++run) {
            if (listedBefore[run] == 0) continue;
            problems_.Add(Kind::Listing, runs_.lines[run], [&] {
                return "the brand " + Quoted(brandOf(run)) +
                       " is listed again here; it was listed at line " +
                       std::to_string(listedBefore[run]) +
                       " already. Keep all of a brand's records together";
            });
        }
        for (std::uint32_t run = 0; run < order.size(); ++run) {
            const std::uint8_t names = runs_.names[run];
            if ((names & Runs::kFirstOfBrand) == 0) continue;
            brands.Check(brandOf(run), runs_.lines[run],
                         static_cast<std::uint8_t>(names & ~Runs::kFirstOfBrand));
        }
        return count;
    }

  private:
    void KeyGivenAgain(const PriceRecordView& record, const PriceListBuilder::Added& added) {
        const PricedRecord& first = *added.first;
        const std::string_view firstBrand = added.key.substr(0, first.brandSize);
        problems_.Add(Kind::Key, record.line, [&] {
            const std::string given =
                firstBrand == record.brand
                    ? "the price of " + Quoted(record.priceName) + " for " + Quoted(record.brand) +
                          " is given again"
                    : "the brand " + Quoted(record.brand) + " with the price name " +
                          Quoted(record.priceName) + " makes the key " + Quoted(added.key) +
                          ", the same as brand " + Quoted(firstBrand) + " with " +
                          Quoted(added.key.substr(first.brandSize));
            return given + "; line " + std::to_string(first.line) +
                   " gives it first (the program refuses the whole file)";
        });
    }

    // A price name that differs from one of the seven in letter case only, as a spreadsheet's
    // heading typed by hand gives: the program looks names up exactly.
    void LookForNameInOtherCase(const PriceRecordView& record) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        const auto sameButCase = [&](std::string_view a, std::string_view b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(),
                              [&](char x, char y) { return lower(x) == lower(y); });
        };
        for (std::size_t bit = 0; bit < kNames; ++bit) {
            if (!sameButCase(PriceNameOfBit(bit), record.priceName)) continue;
            otherCaseName_ = true;
            problems_.Hint(record.line,
                           Quoted(record.priceName) + " differs from " +
                               Quoted(PriceNameOfBit(bit)) +
                               " only in letter case, and the program looks price names up "
                               "exactly: write it " +
                               Quoted(PriceNameOfBit(bit)) +
                               ", or use `dishmere-admin import`, which reads a table's column "
                               "names in any letter case");
            return;
        }
    }

    // Blanks around a brand come only from inside its quotes (the reader drops them
    // elsewhere): a spreadsheet's export that left a cell's blank in.
    void LookForBlankInBrand(const PriceRecordView& record) {
        const std::string_view brand = record.brand;
        if (brand.empty() || (!IsBlank(brand.front()) && !IsBlank(brand.back()))) return;
        blankInBrand_ = true;
        problems_.Hint(record.line, "the brand " + Quoted(brand) +
                                        (IsBlank(brand.back()) ? " ends" : " begins") +
                                        " with a blank inside its quotes, which belongs to the "
                                        "brand (its picture is " +
                                        Quoted(std::string(brand) + ".gif") +
                                        "): remove it if it is not meant");
    }

    PriceListBuilder builder_;
    ProblemList& problems_;
    Runs runs_;
    bool blankInBrand_ = false;
    bool otherCaseName_ = false;
};

// Every record of the text, in file order, read on after each format error; gives how many.
std::size_t ReadRecords(std::string_view text, RecordChecks& records, ProblemList& problems,
                        std::size_t& reachedLine) {
    std::size_t count = 0;
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    for (;;) {
        if (scanner.Next(record)) {
            reachedLine = record.line;
            ++count;
            records.Check(record);
        } else if (scanner.error()) {
            ReportFormatError(*scanner.error(), scanner.recordLine(), problems);
            scanner.ResumeAfterError();
        } else {
            return count;
        }
    }
}

// What a last record without a line end means, where the list stands.
std::string UnendedText(bool forPublish) {
    if (forPublish) {
        return "the last record has no line end, so the list may have been cut short inside "
               "it (copied while it was being written?), and publish refuses it: check that "
               "record, then add a line end after it, or make the list with `dishmere-admin "
               "import`, which ends every record";
    }
    return "the last record has no line end: if this list was copied while it was being "
           "written, it may be cut short. Check that record; publish refuses a list like this, "
           "so end it with a line end in the list you publish, or make that with "
           "`dishmere-admin import`, which ends every record";
}

void RunChecks(const std::string& path, const std::string& dataDirectory,
               const PictureCheck& pictureCheck, const PriceListCheckOptions& options,
               PriceListReport& report, ProblemList& problems, std::size_t& reachedLine) {
    FileRead read = ReadSettledFile(PathOf(path));
    switch (read.status) {
        case FileRead::Status::Read:
            break;
        case FileRead::Status::Missing:
            report.fileMissing = true;
            problems.Add(Kind::Format, 0, [&] {
                return "the price list " + path +
                       " does not exist; put the shop's Prices.txt there";
            });
            return;
        case FileRead::Status::Failed:
        case FileRead::Status::Busy:
            problems.Add(Kind::Format, 0,
                         [&] { return "the price list cannot be read: " + read.explanation; });
            return;
    }
    report.fileReadable = true;
    std::string converted;
    const DecodedPriceListText decoded =
        DecodePriceListText(std::string_view(read.bytes.get(), read.size), converted);
    std::string_view text = decoded.text;
    const bool forPublish = !options.publishedTo.empty();
    // Publish writes every file readable by all: only the data folder's own access matters.
    if (!forPublish) CheckAccess(path, dataDirectory, problems);
    ChangeableChecks changeable(options.changeableByOthers, problems);
    if (!forPublish) changeable.Check(path, 0);
    const auto endLine = [&text] { return LineNumberAt(text, text.size()); };
    if (decoded.ignoredBytes > 0) {
        problems.Add(Kind::Ignored, endLine(), [&] {
            return "an end-of-file byte (Ctrl+Z, 0x1A) ends the text here, so the program "
                   "ignores the " +
                   std::to_string(decoded.ignoredBytes) +
                   (decoded.ignoredBytes == 1 ? " byte" : " bytes") +
                   " after it: remove it if records follow";
        });
    }
    if (LastLineUnended(text)) {
        problems.Add(Kind::Unended, endLine(), [forPublish] { return UnendedText(forPublish); });
    }
    if (text.find('\0') != std::string_view::npos) {
        converted = std::string(text);
        read.bytes.reset();
        BlankLinesWithNul(converted, problems);
        text = converted;
    }
    LookForExportShapes(text, decoded.encoding, problems);

    RecordChecks records(text, problems);
    report.records = ReadRecords(text, records, problems, reachedLine);
    if (report.records == 0) return;
    // What remains to check is kept by the checks: the text can go.
    read.bytes.reset();
    converted = std::string();
    BrandChecks brands(dataDirectory, pictureCheck, options.publishedTo, changeable, problems);
    report.brands = records.CheckBrands(brands);
    brands.Finish();
}

}  // namespace

bool PriceListReport::WouldStart() const {
    return fileReadable && complete &&
           std::none_of(problems.begin(), problems.end(),
                        [](const auto& p) { return p.severity == Severity::StopsStartUp; });
}

bool PriceListReport::Passes() const {
    return WouldStart() && std::none_of(problems.begin(), problems.end(),
                                        [](const auto& p) { return p.IsError(); });
}

PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureCheck,
                               const PriceListCheckOptions& options) {
    PriceListReport report;
    ProblemList problems(report.problems);
    if (options.othersMustRead) {
        problems.SetSeverity(Kind::Access, Severity::StopsStartUp);
        problems.SetSeverity(Kind::PictureAccess, Severity::Unseen);
    }
    if (!options.publishedTo.empty()) problems.SetSeverity(Kind::Unended, Severity::Unpublishable);
    std::size_t reachedLine = 0;
    try {
        RunChecks(path, dataDirectory, pictureCheck, options, report, problems, reachedLine);
    } catch (const std::bad_alloc&) {
        report.complete = false;
    } catch (const std::length_error&) {
        report.complete = false;
    }
    if (!report.complete) {
        report.problems.push_back(
            {Severity::StopsStartUp, 0,
             "the check ran out of memory" +
                 (reachedLine == 0 ? std::string()
                                   : " after the record of line " + std::to_string(reachedLine)) +
                 ", so the rest was not checked and the program's verdict is unknown"});
    }
    problems.Finish();
    return report;
}

}  // namespace dishmere
