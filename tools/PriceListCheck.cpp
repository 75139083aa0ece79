#include "tools/PriceListCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "catalogue/LineEnd.h"
#include "catalogue/PriceList.h"
#include "tools/AccessChecks.h"
#include "tools/BrandChecks.h"
#include "tools/CheckProblems.h"
#include "tools/ExportShapes.h"
#include "tools/RecordChecks.h"

// The check reads the file once and runs three phases over the decoded text: the scan (here),
// which reads every record and reads on after a format error; the checks of each record as it
// is scanned (RecordChecks); and the checks of each brand once all are read (BrandChecks), in
// a last scan, so that the brands need not be kept in order.
// Beside them, the file's access for other users (AccessChecks) and the shapes of a
// spreadsheet's export (ExportShapes); CheckProblems holds what they find.

namespace dishmere {

namespace {

namespace fs = std::filesystem;
using namespace pricecheck;

// Lines scanned at a time.
constexpr std::size_t kWindowLines = 256;

// Reading the file once, as the program does.

struct Unreadable {
    bool missing = false;
    std::string text;
};

// The bytes of the file, or why the program could not read them.
std::variant<std::string, Unreadable> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    const fs::path file = PathOf(path);
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return Unreadable{
            true, "the price list " + path + " does not exist; put the shop's Prices.txt there"};
    }
    const std::string cannot = "the price list cannot be read: ";
    if (ec) return Unreadable{false, cannot + "the file cannot be examined: " + ec.message()};
    if (status.type() == fs::file_type::directory) {
        return Unreadable{false, cannot + "a directory stands where the file should be"};
    }
    if (status.type() != fs::file_type::regular) {
        // Opening a FIFO would wait for a writer; a device is no price list either.
        return Unreadable{false, cannot + "it is no regular file (a FIFO or a device?)"};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return Unreadable{false, cannot + "the file cannot be opened for reading"};
    // The size the file has now, plus a byte to meet its end in the same read; a file that
    // grows meanwhile is read on to its end.
    const std::uintmax_t size = fs::file_size(file, ec);
    std::string bytes(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        in.read(bytes.data() + length, static_cast<std::streamsize>(bytes.size() - length));
        length += static_cast<std::size_t>(in.gcount());
        if (length < bytes.size()) break;
        bytes.resize(bytes.size() * 2);
    }
    if (in.bad()) {
        return Unreadable{false, cannot + "the file cannot be read to its end"};
    }
    bytes.resize(length);  // no shrink_to_fit: it would copy the whole text for a byte
    return bytes;
}

struct Decoded {
    std::string text;
    std::size_t ignoredBytes = 0;  // after an end-of-file byte
    PriceListEncoding encoding = PriceListEncoding::Utf8;
};

// The decoded text of the file in place of its bytes, so only one copy is held.
Decoded DecodeInPlace(std::string bytes) {
    std::string converted;
    const DecodedPriceListText decoded = DecodePriceListText(bytes, converted);
    const std::string_view text = decoded.text;
    const char* const begin = bytes.data();
    if (text.data() >= begin && text.data() + text.size() <= begin + bytes.size()) {
        bytes.erase(0, static_cast<std::size_t>(text.data() - begin));
        bytes.resize(text.size());
        return {std::move(bytes), decoded.ignoredBytes, decoded.encoding};
    }
    if (text.data() == converted.data()) {
        return {std::move(converted), decoded.ignoredBytes, decoded.encoding};
    }
    return {std::string(text), decoded.ignoredBytes, decoded.encoding};
}

// Where the line `lines` lines after the one beginning at `from` begins (the text's size
// past its end).
std::size_t LinesOn(std::string_view text, std::size_t from, std::size_t lines) {
    for (; lines > 0 && from < text.size(); --lines) from = NextLineStart(text, from);
    return from;
}

// Blanks every line that holds a NUL byte, which the program refuses, so the rest of the file
// can still be checked, and says so.
void BlankLinesWithNul(std::string& text, ProblemList& problems) {
    std::size_t count = 0, first = 0;
    std::size_t line = 1, lineStart = 0;  // the line of the last NUL found, and its start
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        for (std::size_t next = NextLineStart(text, lineStart); next <= at && next < text.size();
             next = NextLineStart(text, lineStart)) {
            lineStart = next;
            ++line;
        }
        std::size_t end = lineStart;
        while (end < text.size() && !IsLineEndCharacter(text[end])) ++end;
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(lineStart),
                  text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
        if (count++ == 0) first = line;
        at = end;
    }
    if (count == 0) return;
    problems.Add(Kind::Format, first, [count] {
        return std::string(count == 1 ? "this line holds" : "this line and ") +
               (count == 1 ? "" : std::to_string(count - 1) + " more hold") +
               " NUL bytes, which no text file has (saved as UTF-16 without its byte order "
               "mark?). Save the price list as UTF-8, ANSI or \"Unicode\" text";
    });
}

// Phase 1: the scan. Every record of the text in order, reading on after a format error.
//
// A record's three fields may run over several lines (a line end ends a field as a comma
// does), so a record that lacks a field on its own line takes the next line's first field,
// and the scanner stops on a later line than the one at fault: the error is reported on the
// line where the failing record begins, and reading goes on with the line after it.
//
// The text is scanned in windows of some lines, so that a file with an error on every line
// (a list saved with semicolons) is not scanned to its end once for every error. A window ends
// at a line end, so the records read in it are read as in the whole text; only a record that
// reaches the window's end can fail because of it ("the file ends inside a record", on one of
// its last three lines), and then the window is scanned again, larger, past the records it
// gave already.

// The line where the record that failed with `error` begins: its fields end at commas and line
// ends, so it spans three lines at most. `from` is where `line`, the window's first, begins.
std::size_t LineWhereFailingRecordBegins(std::string_view text, std::size_t from, std::size_t line,
                                         const PriceListError& error) {
    const std::size_t lowest = std::max(line, error.line < 2 ? std::size_t{1} : error.line - 2);
    const std::size_t lowestStart = LinesOn(text, from, lowest - line);
    const std::size_t end = LinesOn(text, lowestStart, error.line + 1 - lowest);
    for (std::size_t candidate = error.line; candidate >= lowest; --candidate) {
        const std::size_t start = LinesOn(text, lowestStart, candidate - lowest);
        PriceRecordScanner scanner(text.substr(start, end - start));
        PriceRecordView record;
        while (scanner.Next(record)) {
        }
        const auto& again = scanner.error();
        if (again && again->line + candidate - 1 == error.line &&
            again->explanation == error.explanation) {
            return candidate;
        }
    }
    return error.line;
}

template <typename OnRecord>
void ScanWithRecovery(std::string_view text, ProblemList& problems, OnRecord&& onRecord) {
    std::size_t line = 1, from = 0;  // the window's first line, and where it begins
    while (from < text.size()) {
        std::size_t lines = kWindowLines, given = 0, end = 0;
        std::optional<PriceListError> error;
        for (;;) {
            end = LinesOn(text, from, lines);
            PriceRecordScanner scanner(text.substr(from, end - from));
            PriceRecordView record;
            for (std::size_t n = 0, skip = given; scanner.Next(record); ++n) {
                if (n < skip) continue;
                record.line += line - 1;
                onRecord(record);
                ++given;
            }
            error = scanner.error();
            if (error) error->line += line - 1;
            if (error && end < text.size() && error->line + 3 >= line + lines) {
                lines *= 2;
                continue;
            }
            break;
        }
        if (!error) {
            line += lines;
            from = end;
            continue;
        }
        const std::size_t begins = LineWhereFailingRecordBegins(text, from, line, *error);
        problems.Add(Kind::Format, begins, [&] {
            if (begins == error->line) return error->explanation;
            return "a record begun on this line is not complete (a record is brand, price name "
                   "and price, on one line: is a field missing, or is there a comma too "
                   "many?), so its fields run on to line " +
                   std::to_string(error->line) + ", where " + error->explanation;
        });
        from = LinesOn(text, from, begins + 1 - line);
        line = begins + 1;
    }
}

// Whether the text's last line holds something but no line end: a last record cut short looks
// like that, and the reader cannot tell it from a complete one.
bool LastLineUnended(std::string_view text) {
    if (text.empty() || IsLineEndCharacter(text.back())) return false;
    const std::size_t lastLineEnd = text.find_last_of("\r\n");
    const std::string_view last =
        text.substr(lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1);
    return last.find_first_not_of(" \t") != std::string_view::npos;
}

void RunChecks(const std::string& path, const std::string& dataDirectory,
               const PictureCheck& pictureCheck, PriceListReport& report, ProblemList& problems,
               std::size_t& reachedLine) {
    std::variant<std::string, Unreadable> read = ReadWholeFile(path);
    if (auto* unreadable = std::get_if<Unreadable>(&read)) {
        report.fileMissing = unreadable->missing;
        problems.Add(Kind::Format, 0, [&] { return std::move(unreadable->text); });
        return;
    }
    report.fileReadable = true;
    Decoded decoded = DecodeInPlace(std::move(std::get<std::string>(read)));
    std::string& text = decoded.text;
    CheckAccess(path, dataDirectory, problems);
    if (decoded.ignoredBytes > 0) {
        problems.Add(Kind::Ignored, LineNumberAt(text, text.size()), [&] {
            return "an end-of-file byte (Ctrl+Z, 0x1A) ends the text here, so the program "
                   "ignores the " +
                   std::to_string(decoded.ignoredBytes) +
                   " bytes after it: remove it if records follow";
        });
    }

    if (LastLineUnended(text)) {
        problems.Add(Kind::Unended, LineNumberAt(text, text.size()), [] {
            return std::string(
                "the last record has no line end: if this file was copied while it was being "
                "written, it may be cut short: publish lists with `dishmere-admin publish`");
        });
    }
    BlankLinesWithNul(text, problems);
    LookForExportShapes(text, decoded.encoding, problems);
    // Three reads of the records: one to count what the checks may need to keep, one for the
    // checks, and one for each brand in the order first seen. The format errors of the first
    // and the last are those of the second, and go nowhere.
    RecordChecks records(text, problems);
    std::vector<PriceListProblem> again;
    ProblemList unused(again);
    ScanWithRecovery(text, unused, [&](const PriceRecordView& record) { records.Count(record); });
    ScanWithRecovery(text, problems, [&](const PriceRecordView& record) {
        reachedLine = record.line;
        records.Check(record);
    });
    report.records = records.records();
    report.brands = records.brands();
    if (report.records == 0) return;
    BrandChecks brands(dataDirectory, pictureCheck, problems);
    again.clear();
    ProblemList unusedAgain(again);
    const RecordChecks::OnBrand onBrand = [&](std::string_view brand, std::size_t line,
                                              std::uint8_t names) {
        brands.Check(brand, line, names);
    };
    ScanWithRecovery(text, unusedAgain,
                     [&](const PriceRecordView& record) { records.Revisit(record, onBrand); });
}

}  // namespace

bool PriceListReport::WouldStart() const {
    return fileReadable && complete &&
           std::none_of(problems.begin(), problems.end(),
                        [](const auto& p) { return p.severity == Severity::StopsStartUp; });
}

bool PriceListReport::Passes() const {
    return WouldStart() && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::Unpriceable || p.severity == Severity::Unseen;
           });
}

PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureCheck, bool othersMustRead) {
    PriceListReport report;
    ProblemList problems(report.problems);
    if (othersMustRead) {
        problems.SetSeverity(Kind::Access, Severity::StopsStartUp);
        problems.SetSeverity(Kind::PictureAccess, Severity::Unseen);
    }
    std::size_t reachedLine = 0;
    try {
        RunChecks(path, dataDirectory, pictureCheck, report, problems, reachedLine);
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
