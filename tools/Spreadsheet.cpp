#include "tools/Spreadsheet.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>

#include "catalogue/PriceList.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"

// The CSV is read and written here rather than through a library: the one Debian offers
// would have to be cross-built for the Windows build as well, and the reading needs what no
// CSV library does for us anyway (the separator guessed from the header, the text decoded
// first, each cell's row and column for a refusal); the quoting rules themselves are a few
// lines.
//
// Both directions read their input twice rather than hold it in another shape: export once
// for the columns, once to write the rows; import once to learn the decimal separator, once
// to write the list. So each holds little more than its input and its output, whatever the
// shape of the file.

namespace dishmere {

namespace {

constexpr std::size_t kSeven = std::size(kTableColumns) - 1;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The widest table the usual spreadsheets open whole (16384 columns, A to XFD).
constexpr std::size_t kMostColumns = 16384;
// Of a note or warning that may come once a brand, the first few are given, then a count.
constexpr std::size_t kMostOfAKind = 10;

std::string Quote(std::string_view text) { return QuotedForExplanation(text); }

// "1 row", "2 rows".
std::string Count(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the blanks at its ends that a spreadsheet's cell may carry: spaces, tabs,
// no-break and narrow no-break spaces.
std::string_view TrimBlanks(std::string_view text) {
    for (;;) {
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        } else if (text.starts_with("\xC2\xA0")) {  // no-break space
            text.remove_prefix(2);
        } else if (text.starts_with("\xE2\x80\xAF")) {  // narrow no-break space
            text.remove_prefix(3);
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        } else if (text.ends_with("\xC2\xA0")) {
            text.remove_suffix(2);
        } else if (text.ends_with("\xE2\x80\xAF")) {
            text.remove_suffix(3);
        } else {
            break;
        }
    }
    return text;
}

// A cell of text that a spreadsheet would take for a formula when it opens the table (OWASP's
// list: it begins with =, +, -, @, a tab or a carriage return) is written after an apostrophe,
// which spreadsheets read as "this is text". So is a text that begins with an apostrophe
// itself: import takes an apostrophe off only before an apostrophe or one of those, so every
// text comes back exactly. Prices are numbers, above zero, and never need one.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

bool NeedsApostrophe(std::string_view text) {
    return !text.empty() &&
           (text.front() == '\'' || kFormulaStarts.find(text.front()) != std::string_view::npos);
}

std::string_view WithoutApostrophe(std::string_view cell) {
    return cell.size() >= 2 && cell.front() == '\'' && NeedsApostrophe(cell.substr(1))
               ? cell.substr(1)
               : cell;
}

// Export.

// A cell of text as the table writes it: after an apostrophe when it needs one, and in double
// quotes when it holds a separator, a quote or a line break, begins or ends with a blank, or
// has the apostrophe (as OWASP advises).
bool NeedsQuotes(std::string_view text) {
    return NeedsApostrophe(text) || text.find_first_of(",;\t\"\r\n") != std::string_view::npos ||
           TrimBlanks(text).size() != text.size();
}

std::size_t TextCellSize(std::string_view text) {
    if (!NeedsQuotes(text)) return text.size();
    return text.size() + 2 + (NeedsApostrophe(text) ? 1 : 0) +
           static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
}

void AppendTextCell(std::string& out, std::string_view text) {
    if (!NeedsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    if (NeedsApostrophe(text)) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A price as the table writes it: as the list does, but never with exactly three decimals,
// which import could not tell from a thousands separator ("1.250"): a fourth is added.
std::string TablePriceText(Currency price) {
    std::string text = PriceText(price);
    if (text.size() - text.find('.') == 4) text += '0';
    return text;
}

// Where a record goes: a row holds the records of one brand as long as they come in the
// columns' order; the next run of a brand, or a record out of that order or given again,
// begins a row of its own, so that import gives back every record in its place.
class RowCursor {
  public:
    // Whether the record in price column `column` begins a row; `newRun` whether its brand
    // is another than the record's before.
    bool Place(std::string_view brand, std::size_t column, bool& newRun) {
        newRun = !started_ || brand != brand_;
        const bool begins = newRun || column <= column_;
        if (newRun) brand_.assign(brand);
        column_ = column;
        started_ = true;
        return begins;
    }

  private:
    std::string brand_;
    std::size_t column_ = 0;
    bool started_ = false;
};

std::string ListRefusal(const PriceListError& error) {
    return "the program cannot read the list (line " + std::to_string(error.line) + ": " +
           error.explanation +
           "), so it is not exported: correct it first (dishmere-admin check-prices says more)";
}

// Why a record cannot go into a table that import gives back exactly, or nothing.
std::optional<std::string> UnfitRecord(const PriceRecordView& record) {
    const std::string line = "line " + std::to_string(record.line);
    if (record.price <= Currency()) {
        return line + " gives " + Quote(record.brand) + " the price " + PriceText(record.price) +
               " for " + Quote(record.priceName) +
               ", zero or less, which import refuses and the counter cannot quote: correct it "
               "first";
    }
    if (TrimBlanks(record.brand).empty()) {
        return line + " has " +
               (record.brand.empty() ? std::string("an empty brand,")
                                     : "the brand " + Quote(record.brand) + ", blanks only,") +
               " and a row without a brand is no row to import: give it a name first";
    }
    if (record.priceName.empty() || SameIgnoringCase(record.priceName, "Brand")) {
        return line + " has the price name " + Quote(record.priceName) +
               ", which cannot name a column of its own: correct it first";
    }
    if (TrimBlanks(record.priceName).size() != record.priceName.size()) {
        return line + " has the price name " + Quote(record.priceName) +
               ", which begins or ends with a blank that a column's name does not keep "
               "(spreadsheets and import trim them): correct it first";
    }
    return std::nullopt;
}

}  // namespace

// Gives the price at least two decimals and a digit before the period, and leaves longer fractions
// as they are: 12 becomes 12.00, 12.5 becomes 12.50, -.5 becomes -0.50 and 1.2345 stays.
std::string PriceText(Currency price) {
    std::string text = price.ToPlainText();
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return text + ".00";
    // The difference counts the period itself, so 3 means two decimals. For 12.5 it is 4 - 2 = 2,
    // and one zero is added.
    if (text.size() - point < 3) text.append(3 - (text.size() - point), '0');
    if (point == 0 || (point == 1 && text[0] == '-')) text.insert(point, "0");
    return text;
}

TableExport ExportPriceTable(std::string_view text) {
    TableExport result;
    // The program's own reader first: a list it refuses (a price given twice under the key it
    // joins from brand and name, a line it cannot read) is not exported at all.
    if (const PriceListResult read = ParsePriceList(text);
        const auto* error = std::get_if<PriceListError>(&read)) {
        result.refusal = ListRefusal(*error);
        return result;
    }

    // The first reading: the columns, the rows, the brands that have more than one run, and
    // whatever a table could not give back.
    std::vector<std::string> names(std::begin(kTableColumns), std::end(kTableColumns));
    std::map<std::string, std::size_t, std::less<>> columnOf;
    for (std::size_t i = 0; i < names.size(); ++i) columnOf.emplace(names[i], i);
    std::size_t otherRecords = 0, firstOtherLine = 0, rows = 0, cellBytes = 0;
    // A run's brand is remembered by its hash only (8 bytes, where a map of brands would take
    // some 60 a brand); the few hashes met twice are then told apart by their text.
    std::vector<std::uint64_t> runs;
    {
        PriceRecordScanner scanner(text);
        PriceRecordView record;
        RowCursor cursor;
        while (scanner.Next(record)) {
            if (auto unfit = UnfitRecord(record)) {
                result.refusal = std::move(*unfit);
                return result;
            }
            auto column = columnOf.find(record.priceName);
            if (column == columnOf.end()) {
                if (names.size() == kMostColumns) {
                    result.refusal = "line " + std::to_string(record.line) +
                                     " brings a column more than the " +
                                     std::to_string(kMostColumns) +
                                     " a spreadsheet holds (one for each price name): the list "
                                     "has too many price names of its own to be a table";
                    return result;
                }
                column = columnOf.emplace(std::string(record.priceName), names.size()).first;
                names.emplace_back(record.priceName);
            }
            if (column->second > kSeven && otherRecords++ == 0) firstOtherLine = record.line;
            bool newRun = false;
            if (cursor.Place(record.brand, column->second - 1, newRun)) {
                ++rows;
                cellBytes += TextCellSize(record.brand);
            }
            if (newRun) runs.push_back(std::hash<std::string_view>{}(record.brand));
            cellBytes += TablePriceText(record.price).size();
        }
        if (const auto& error = scanner.error()) {
            result.refusal = ListRefusal(*error);
            return result;
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::uint64_t> repeated;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i] == runs[i - 1] && (repeated.empty() || repeated.back() != runs[i])) {
            repeated.push_back(runs[i]);
        }
    }
    std::vector<std::uint64_t>().swap(runs);

    // The second reading writes the table, the header first.
    std::string& out = result.table;
    std::size_t headerBytes = kByteOrderMark.size() + 2;
    for (const std::string& name : names) headerBytes += TextCellSize(name) + 1;
    out.reserve(headerBytes + cellBytes + rows * (names.size() + 1));
    out += kByteOrderMark;
    std::size_t apostrophes = 0;
    std::string firstApostrophe;
    const auto countApostrophe = [&](std::string_view cell, std::string_view what) {
        if (NeedsApostrophe(cell) && apostrophes++ == 0) {
            firstApostrophe = std::string(what) + ' ' + Quote(cell);
        }
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        AppendTextCell(out, names[i]);
        countApostrophe(names[i], "the price name");
    }
    out += "\r\n";

    std::vector<std::pair<std::size_t, Currency>> row;  // by price column, 0 for "Plate"
    std::string rowBrand;
    const auto endRow = [&] {
        if (row.empty()) return;
        AppendTextCell(out, rowBrand);
        std::size_t column = 0;
        for (const auto& [index, price] : row) {
            out.append(index + 1 - column, ',');
            column = index + 1;
            out += TablePriceText(price);
        }
        out.append(names.size() - 1 - column, ',');
        out += "\r\n";
        row.clear();
    };
    std::map<std::string, std::size_t, std::less<>> lastRunOf;  // of the brands in `repeated`
    std::size_t rowNumber = 1, listedAgain = 0, rowsOfTheirOwn = 0;
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    RowCursor cursor;
    while (scanner.Next(record)) {
        const std::size_t index = columnOf.find(record.priceName)->second - 1;
        bool newRun = false;
        if (cursor.Place(record.brand, index, newRun)) {
            endRow();
            rowBrand.assign(record.brand);
            ++rowNumber;
            countApostrophe(record.brand, "the brand");
            if (!newRun && rowsOfTheirOwn++ == 0) {
                result.notes.push_back(
                    "the records of " + Quote(record.brand) + " from line " +
                    std::to_string(record.line) +
                    " are not in the order of the columns, so they continue on row " +
                    std::to_string(rowNumber) +
                    " (the same brand again, one run for the program); import gives them back "
                    "in this order");
            }
        }
        if (newRun && std::binary_search(repeated.begin(), repeated.end(),
                                         std::hash<std::string_view>{}(record.brand))) {
            const auto [earlier, first] = lastRunOf.try_emplace(std::string(record.brand), 0);
            if (!first && listedAgain++ == 0) {
                result.notes.push_back(
                    "the brand " + Quote(record.brand) + " is listed again at line " +
                    std::to_string(record.line) + " (its records are not together since line " +
                    std::to_string(earlier->second) + ", so the program lists it twice): row " +
                    std::to_string(rowNumber) + " holds them, and import keeps them there");
            }
            earlier->second = record.line;
        }
        row.emplace_back(index, record.price);
    }
    endRow();

    if (otherRecords > 0) {
        const std::size_t others = names.size() - std::size(kTableColumns);
        result.notes.push_back(
            (otherRecords == 1 ? std::string("1 record has")
                               : std::to_string(otherRecords) + " records have") +
            " a price name other than the seven (the first " +
            Quote(names[std::size(kTableColumns)]) + " at line " + std::to_string(firstOtherLine) +
            "): " +
            (others == 1 ? std::string("1 column after the seven holds")
                         : std::to_string(others) + " columns after the seven hold") +
            (otherRecords == 1 ? " it, and import gives it back after the seven of its row"
                               : " them, and import gives them back after the seven of their row"));
    }
    if (rowsOfTheirOwn > 1) {
        result.notes.push_back(std::to_string(rowsOfTheirOwn) +
                               " rows in all continue a brand whose records are out of the "
                               "columns' order");
    }
    if (listedAgain > 1) {
        result.notes.push_back(std::to_string(listedAgain) +
                               " times in all a brand is listed again, each on a row of its own");
    }
    if (apostrophes > 0) {
        result.notes.push_back(
            (apostrophes == 1 ? std::string("1 cell begins")
                              : std::to_string(apostrophes) + " cells begin") +
            " with =, +, -, @, a tab or an apostrophe (the first: " + firstApostrophe + "), so " +
            (apostrophes == 1 ? "it is" : "each is") +
            " written after an apostrophe: a spreadsheet shows such a cell as text and never "
            "runs it as a formula, and import takes the apostrophe off again");
    }
    return result;
}

// Import.

namespace {

struct Cell {
    std::string_view text;  // of the table, or of the reader's own buffers
    bool quoted = false;
};

// Thrown from any depth of the import and turned into a refusal by ImportPriceTable. It is not
// derived from std::exception, and other exceptions pass through to the caller.
struct Refused {
    std::string why;
};

// Counts as spreadsheets do, without a digit for zero, hence the n - 1 in both places: 25 gives Z,
// 26 gives AA and 27 gives AB.
std::string ColumnLetters(std::size_t column) {  // 0 is A
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

// The row is given counted from 1 and the column from 0, as ColumnLetters expects.
std::string Where(std::size_t row, std::size_t column, std::string_view name) {
    return "row " + std::to_string(row) + ", column " + ColumnLetters(column) + " (" + Quote(name) +
           ")";
}

// The separator of the table, from its first line: the most used of tab, semicolon and comma
// outside quotes.
char GuessSeparator(std::string_view text) {
    std::size_t tabs = 0, semicolons = 0, commas = 0;
    bool inQuotes = false;
    for (const char c : text) {
        // A doubled quote inside a quoted name flips the state twice and so changes nothing. A
        // line break inside quotes is passed over, so the whole header row is counted.
        if (c == '"') inQuotes = !inQuotes;
        if (inQuotes) continue;
        if (c == '\r' || c == '\n') break;
        tabs += c == '\t';
        semicolons += c == ';';
        commas += c == ',';
    }
    // A tab wins every tie, as it seldom stands in a name, and a comma wins a tie with a
    // semicolon. A header with none of the three is read with commas, as a single column.
    if (tabs >= semicolons && tabs >= commas && tabs > 0) return '\t';
    if (semicolons > commas) return ';';
    return ',';
}

// The rows of the table one at a time, as RFC 4180 has them with `separator` for the comma.
class RowReader {
  public:
    RowReader(std::string_view text, char separator)
        : text_(text), separator_(separator), stops_{separator, '\r', '\n'} {}

    // The cells of the next row, whose number (from 1) row() then gives; false after the
    // last. A cell whose doubled quotes were undone lies in the reader until the next row.
    bool Next(std::vector<Cell>& cells) {
        cells.clear();
        undone_.clear();
        if (at_ >= text_.size()) return false;
        ++row_;
        for (;;) {
            Cell& cell = cells.emplace_back();
            if (at_ < text_.size() && text_[at_] == '"') {
                cell.quoted = true;
                cell.text = QuotedCell(cells.size() - 1);
            } else {
                const std::size_t end = std::min(text_.find_first_of(stops_, at_), text_.size());
                cell.text = text_.substr(at_, end - at_);
                at_ = end;
            }
            if (at_ < text_.size() && text_[at_] == separator_) {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '\r') ++at_;
            if (at_ < text_.size() && text_[at_] == '\n') ++at_;
            return true;
        }
    }
    std::size_t row() const { return row_; }

  private:
    std::string_view QuotedCell(std::size_t column) {
        const std::size_t start = ++at_;
        std::string* undone = nullptr;
        std::string_view value;
        for (;;) {
            const std::size_t quote = text_.find('"', at_);
            if (quote == std::string_view::npos) {
                throw Refused{"row " + std::to_string(row_) + ", column " + ColumnLetters(column) +
                              ": a quote opened there is never closed"};
            }
            if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
                if (undone == nullptr) undone = &undone_.emplace_back();
                undone->append(text_.substr(at_, quote + 1 - at_));
                at_ = quote + 2;
                continue;
            }
            if (undone != nullptr) {
                value = undone->append(text_.substr(at_, quote - at_));
            } else {
                value = text_.substr(start, quote - start);
            }
            at_ = quote + 1;
            break;
        }
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || (text_[at_] == '\t' && separator_ != '\t'))) {
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] != separator_ && text_[at_] != '\r' &&
            text_[at_] != '\n') {
            throw Refused{"row " + std::to_string(row_) + ", column " + ColumnLetters(column) +
                          ": text follows the closing quote of the cell"};
        }
        return value;
    }

    std::string_view text_;
    char separator_;
    char stops_[4];
    std::size_t at_ = 0;
    std::size_t row_ = 0;
    std::deque<std::string> undone_;  // a deque keeps each string where it is as it grows
};

// The length of the UTF-8 sequence of more than one byte that begins `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)) {
        return 0;
    }
    return length;
}

// Why bytes read as Windows-1252 (not UTF-8 as a whole) are no table of one encoding: a line
// that is UTF-8 and another that is not, so that either reading would change names.
std::optional<std::string> MixedEncodings(std::string_view bytes) {
    std::size_t line = 1, utf8Line = 0, otherLine = 0;
    std::string_view utf8;
    unsigned other = 0;
    for (std::size_t i = 0; i < bytes.size() && (utf8Line == 0 || otherLine == 0);) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            line += bytes[i] == '\n';
            ++i;
        } else if (const std::size_t length = Utf8SequenceLength(bytes.substr(i))) {
            if (utf8Line == 0) {
                utf8Line = line;
                utf8 = bytes.substr(i, length);
            }
            i += length;
        } else {
            if (otherLine == 0) {
                otherLine = line;
                other = byte;
            }
            ++i;
        }
    }
    if (utf8Line == 0 || otherLine == 0) return std::nullopt;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", other);
    return "the table mixes two encodings: line " + std::to_string(utf8Line) + " holds \"" +
           std::string(utf8) + "\" in UTF-8, line " + std::to_string(otherLine) + " the byte " +
           byte +
           ", which is no UTF-8 (Windows-1252, most likely); read either way, some names would "
           "come out wrong, so save the whole table again from the spreadsheet, as CSV UTF-8 "
           "or as \"Unicode text\"";
}

// The character that begins `text`, as a user can read it: itself and its code point
// ("\"€\" (U+20AC)"), or the code point alone for a character that shows nothing.
std::string NamedCharacter(std::string_view text, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[0]);
    length = lead < 0x80 ? 1 : Utf8SequenceLength(text);
    if (length == 0) {
        length = 1;
        char hex[24];
        std::snprintf(hex, sizeof hex, "the byte 0x%02X", static_cast<unsigned>(lead));
        return hex;
    }
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    const bool invisible = code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0xAD ||
                           (code >= 0x200B && code <= 0x200F) ||
                           (code >= 0x2028 && code <= 0x202E) ||
                           (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
    if (invisible) return std::string(hex) + ", which shows nothing,";
    return "\"" + std::string(text.substr(0, length)) + "\" (" + hex + ")";
}

// A price cell taken apart: its digits and separators, and what they tell of the decimal
// separator.
struct PriceCell {
    bool negative = false;
    std::string body;    // digits and the separators '.', ',' and a grouping mark 'g'
    char decimal = 0;    // '.' or ',' when the cell itself shows which is the decimal one
    char ambiguous = 0;  // the separator of "1,250" or "1.250", which could be either
};

// Whether `digits`, divided at `mark`, are groups of thousands: 1 to 3 digits, then 3 each.
bool IsGrouped(std::string_view digits, char mark) {
    // The loop goes one step past the end, so the last group is checked like the others. 1g234
    // passes and 12g34 does not. Digits without a mark form one group, so more than three of them
    // fail; the callers ask only where a mark occurs.
    std::size_t group = 0, groups = 0;
    for (std::size_t i = 0; i <= digits.size(); ++i) {
        if (i == digits.size() || digits[i] == mark) {
            if (groups == 0 ? (group < 1 || group > 3) : group != 3) return false;
            ++groups;
            group = 0;
        } else if (IsDigit(digits[i])) {
            ++group;
        } else {
            return false;
        }
    }
    return true;
}

// What the cell's digits most likely mean, as a plain number: its last separator the
// decimal one, every other separator and grouping mark dropped ("1,2500.00" is 12500.00).
std::string PlainReading(std::string_view body) {
    const std::size_t last = body.find_last_of(".,");
    std::string plain;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (IsDigit(body[i])) plain += body[i];
        if (i == last) plain += '.';
    }
    if (plain.starts_with('.')) plain.insert(0, "0");
    return plain;
}

// What a cell says of its price, or why it is no price. Blanks, a $ sign before or after the
// number and a sign are taken off; blanks, no-break spaces and apostrophes within it are
// grouping marks.
std::optional<std::string> TakeApart(std::string_view text, PriceCell& cell) {
    cell = PriceCell();
    text = TrimBlanks(text);
    bool dollar = false;
    const auto takeDollar = [&] {
        if (!dollar && text.starts_with('$')) {
            text = TrimBlanks(text.substr(1));
            dollar = true;
        } else if (!dollar && text.ends_with('$')) {
            text = TrimBlanks(text.substr(0, text.size() - 1));
            dollar = true;
        }
    };
    takeDollar();
    if (text.starts_with('-') || text.starts_with('+')) {
        cell.negative = text.front() == '-';
        text = TrimBlanks(text.substr(1));
    }
    takeDollar();
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (IsDigit(c) || c == '.' || c == ',') {
            cell.body += c;
            ++i;
        } else if (c == ' ' || c == '\'') {
            cell.body += 'g';
            ++i;
        } else if (text.substr(i).starts_with("\xC2\xA0")) {
            cell.body += 'g';
            i += 2;
        } else if (text.substr(i).starts_with("\xE2\x80\xAF")) {
            cell.body += 'g';
            i += 3;
        } else {
            std::size_t length = 0;
            return "is no price (" + NamedCharacter(text.substr(i), length) +
                   " is neither a digit nor a separator; only $ is taken as a currency sign)";
        }
    }
    if (std::none_of(cell.body.begin(), cell.body.end(), IsDigit)) return "is no price";
    const auto hint = [&] { return ": if it means " + PlainReading(cell.body) + ", write it so"; };
    const std::size_t periods =
        static_cast<std::size_t>(std::count(cell.body.begin(), cell.body.end(), '.'));
    const std::size_t commas =
        static_cast<std::size_t>(std::count(cell.body.begin(), cell.body.end(), ','));
    const bool marks = cell.body.find('g') != std::string::npos;
    if (periods > 0 && commas > 0) {
        cell.decimal = cell.body[cell.body.find_last_of(".,")];
        const char group = cell.decimal == '.' ? ',' : '.';
        const std::size_t point = cell.body.rfind(cell.decimal);
        if (marks || std::count(cell.body.begin(), cell.body.end(), cell.decimal) != 1 ||
            !IsGrouped(std::string_view(cell.body).substr(0, point), group)) {
            return "has both commas and periods, and not as thousands separators and one "
                   "decimal separator" +
                   hint();
        }
        std::replace(cell.body.begin(), cell.body.end(), group, 'g');
        return std::nullopt;
    }
    const char separator = periods > 0 ? '.' : commas > 0 ? ',' : '\0';
    if (separator == 0) {
        if (marks && !IsGrouped(cell.body, 'g')) return "has blanks inside the number" + hint();
        return std::nullopt;
    }
    if (std::count(cell.body.begin(), cell.body.end(), separator) > 1) {
        // 1,234,567 or 1.234.567: thousands separators, and no decimals.
        if (marks || !IsGrouped(cell.body, separator)) {
            return "has several " + std::string(separator == '.' ? "periods" : "commas") +
                   " that are no thousands separators" + hint();
        }
        cell.decimal = separator == '.' ? ',' : '.';
        std::replace(cell.body.begin(), cell.body.end(), separator, 'g');
        return std::nullopt;
    }
    const std::size_t at = cell.body.find(separator);
    const std::string_view before = std::string_view(cell.body).substr(0, at);
    const std::size_t after = cell.body.size() - at - 1;
    if (marks && !IsGrouped(before, 'g')) return "has blanks inside the number" + hint();
    if (after != 3 || marks || before.empty() || before.size() > 3 || before == "0") {
        // It cannot be a thousands separator: the decimal one.
        cell.decimal = separator;
    } else {
        cell.ambiguous = separator;
    }
    return std::nullopt;
}

// Quotes every field, needed or not, since the list's reader drops blanks around a bare one and a
// comma would end it.
void AppendListField(std::string& out, std::string_view field) {
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::size_t ListFieldSize(std::string_view field) {
    return field.size() + 2 + static_cast<std::size_t>(std::count(field.begin(), field.end(), '"'));
}

// What the table's header row says: the column of each of Brand and the seven, and the price
// columns in the order their records are written (the seven, then the others as they stand).
struct Header {
    std::size_t cells = 0;
    std::vector<std::string> names;  // of each column, trimmed, its apostrophe taken off
    std::vector<int> role;           // -1 none, 0 brand, 1..7 the seven, 8 another name
    std::size_t brandColumn = 0;
    std::vector<std::size_t> order;
    std::vector<std::string> written;  // the price name of each of `order`, as written
};

Header ReadHeader(const std::vector<Cell>& cells, std::vector<std::string>& warnings) {
    Header header;
    header.cells = cells.size();
    header.names.resize(cells.size());
    header.role.assign(cells.size(), -1);
    std::optional<std::size_t> columnOf[std::size(kTableColumns)];
    for (std::size_t c = 0; c < cells.size(); ++c) {
        header.names[c] = WithoutApostrophe(TrimBlanks(cells[c].text));
    }
    const std::vector<std::string>& names = header.names;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            for (std::size_t k = 0; k < std::size(kTableColumns) && header.role[c] < 0; ++k) {
                if (columnOf[k] || !(pass == 0 ? names[c] == kTableColumns[k]
                                               : SameIgnoringCase(names[c], kTableColumns[k]))) {
                    continue;
                }
                columnOf[k] = c;
                header.role[c] = static_cast<int>(k);
            }
        }
    }
    if (!columnOf[0]) {
        throw Refused{
            "row 1 is no header row with a column \"Brand\": the first row must name "
            "the columns (Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,"
            "Complete Place Setting), as dishmere-admin export writes them"};
    }
    std::string missing;
    for (std::size_t k = 1; k < std::size(kTableColumns); ++k) {
        if (!columnOf[k]) missing += (missing.empty() ? "" : ", ") + Quote(kTableColumns[k]);
    }
    if (!missing.empty()) {
        throw Refused{"row 1: the header has no column for " + missing +
                      "; every brand needs all seven prices"};
    }
    std::set<std::string, std::less<>> otherNames;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (header.role[c] >= 0 || names[c].empty()) continue;
        if (SameIgnoringCase(names[c], "Brand") ||
            std::any_of(std::begin(kTableColumns) + 1, std::end(kTableColumns),
                        [&](std::string_view name) { return SameIgnoringCase(name, names[c]); })) {
            const bool exact = std::find(std::begin(kTableColumns), std::end(kTableColumns),
                                         names[c]) != std::end(kTableColumns);
            if (exact || SameIgnoringCase(names[c], "Brand") ||
                !otherNames.insert(names[c]).second) {
                throw Refused{"row 1, column " + ColumnLetters(c) + ": " + Quote(names[c]) +
                              " names a column again"};
            }
            warnings.push_back(
                "column " + ColumnLetters(c) + " " + Quote(names[c]) +
                " differs from a price name of the program only in letter case; its prices are "
                "kept under this name, which the program never looks up");
        } else if (!otherNames.insert(names[c]).second) {
            throw Refused{"row 1, column " + ColumnLetters(c) + ": " + Quote(names[c]) +
                          " names a column again"};
        }
        header.role[c] = 8;
    }
    for (std::size_t k = 1; k < std::size(kTableColumns); ++k) {
        header.order.push_back(*columnOf[k]);
        header.written.emplace_back(kTableColumns[k]);
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (header.role[c] != 8) continue;
        header.order.push_back(c);
        header.written.push_back(names[c]);
    }
    header.brandColumn = *columnOf[0];
    return header;
}

// The brand of a row that is none, or why it cannot be one.
std::string_view RowBrand(const std::vector<Cell>& cells, const Header& header, std::size_t row) {
    const std::size_t c = header.brandColumn;
    const std::string_view brand =
        WithoutApostrophe(c < cells.size() ? cells[c].text : std::string_view());
    if (brand.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw Refused{Where(row, c, "Brand") +
                      ": the brand has a line break, which a price list cannot hold"};
    }
    if (TrimBlanks(brand).empty()) {
        throw Refused{Where(row, c, "Brand") + ": the row has prices but no brand"};
    }
    return brand;
}

// Whether the row is blank; a cell in a column the header does not name is refused.
bool BlankRow(const std::vector<Cell>& cells, const Header& header, std::size_t row) {
    bool blank = true;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (TrimBlanks(cells[c].text).empty()) continue;
        blank = false;
        if (c >= header.cells || header.role[c] < 0) {
            throw Refused{"row " + std::to_string(row) + ", column " + ColumnLetters(c) +
                          ": a cell in a column without a name in the header row"};
        }
    }
    return blank;
}

std::string_view CellText(const std::vector<Cell>& cells, std::size_t c) {
    return c < cells.size() ? cells[c].text : std::string_view();
}

// Where the first cell that shows the decimal separator is.
struct DecimalShown {
    std::size_t row = 0;
    std::size_t column = 0;
    char decimal = 0;
};

const char* Way(char decimal) { return decimal == ',' ? "a decimal comma" : "a decimal period"; }

// What import knows of a brand once its first row is written.
struct BrandSeen {
    std::size_t firstRow = 0;
    std::size_t lastRow = 0;  // of its last row
    std::uint8_t seven = 0;   // bit i: the price of kTableColumns[i + 1] is given
};

TableImport Import(std::string_view bytes) {
    TableImport result;
    std::string converted;
    const DecodedPriceListText decoded = DecodePriceListText(bytes, converted);
    if (decoded.ignoredBytes > 0) {
        throw Refused{
            "the table holds an end-of-file byte (Ctrl+Z) before its end; save it "
            "again from the spreadsheet"};
    }
    const std::string_view text = decoded.text;
    if (text.find('\0') != std::string_view::npos) {
        throw Refused{
            "the table holds NUL bytes (UTF-16 without its byte order mark?): save "
            "it as CSV or as \"Unicode text\""};
    }
    if (decoded.encoding == PriceListEncoding::Windows1252) {
        if (auto mixed = MixedEncodings(bytes)) throw Refused{std::move(*mixed)};
    }
    const char separator = GuessSeparator(text);
    std::vector<Cell> cells;

    // The first reading: every cell taken apart, and the table's decimal separator from those
    // that show it.
    RowReader reader(text, separator);
    if (!reader.Next(cells)) throw Refused{"the table is empty: it has no header row"};
    const Header header = ReadHeader(cells, result.warnings);
    const std::vector<std::string>& names = header.names;
    std::optional<DecimalShown> firstDecimal;
    PriceCell price;
    std::size_t listBytes = 0;
    while (reader.Next(cells)) {
        const std::size_t row = reader.row();
        if (BlankRow(cells, header, row)) continue;
        const std::size_t brandBytes = ListFieldSize(RowBrand(cells, header, row)) + 3;
        bool any = false;
        for (std::size_t i = 0; i < header.order.size(); ++i) {
            const std::size_t c = header.order[i];
            const std::string_view cell = CellText(cells, c);
            if (TrimBlanks(cell).empty()) continue;
            any = true;
            if (const auto wrong = TakeApart(cell, price)) {
                throw Refused{Where(row, c, names[c]) + ": " + Quote(TrimBlanks(cell)) + " " +
                              *wrong};
            }
            if (price.negative || price.body.find_first_not_of("0.,g") == std::string::npos) {
                throw Refused{Where(row, c, names[c]) + ": " + Quote(TrimBlanks(cell)) +
                              " is a price of zero or less, which the counter cannot quote: "
                              "give the price, or leave the cell empty"};
            }
            listBytes += brandBytes + ListFieldSize(header.written[i]) + cell.size() + 4;
            if (price.decimal == 0) continue;
            if (!firstDecimal) {
                firstDecimal = DecimalShown{row, c, price.decimal};
            } else if (firstDecimal->decimal != price.decimal) {
                throw Refused{
                    Where(row, c, names[c]) + ": " + Quote(TrimBlanks(cell)) + " reads with " +
                    Way(price.decimal) + ", but " +
                    Where(firstDecimal->row, firstDecimal->column, names[firstDecimal->column]) +
                    " with " + Way(firstDecimal->decimal) +
                    ": write every price with the same decimal separator"};
            }
        }
        if (!any) {
            throw Refused{"row " + std::to_string(row) + ": the brand " +
                          Quote(RowBrand(cells, header, row)) +
                          " has no price at all; give its prices, or delete the row"};
        }
    }
    const char decimal = firstDecimal ? firstDecimal->decimal : '\0';
    if (decimal == ',') {
        result.warnings.push_back(
            "the prices were read with a decimal comma, as " +
            Where(firstDecimal->row, firstDecimal->column, names[firstDecimal->column]) + " shows");
    }

    // The second reading writes the list, row by row, each price in its place. A key the
    // program would find twice is refused: the brand and the price name the program joins.
    // Two brands, one the other's start, can join to the same key ("Royal " with
    // "Butter Plate", "Royal Butter" with "Plate"): the pairs of price names where one ends
    // another say which brands to look up for that.
    struct Ending {
        std::size_t name;    // of the price name that ends the other, or that the other ends
        std::string before;  // the text of the longer name before the shorter one
    };
    std::vector<std::vector<Ending>> shorterOf(header.written.size());
    std::vector<std::vector<Ending>> longerOf(header.written.size());
    {
        std::map<std::string_view, std::size_t> indexOf;
        for (std::size_t i = 0; i < header.written.size(); ++i) {
            indexOf.emplace(header.written[i], i);
        }
        for (std::size_t i = 0; i < header.written.size(); ++i) {
            const std::string_view name = header.written[i];
            for (std::size_t at = 1; at < name.size(); ++at) {
                if (const auto j = indexOf.find(name.substr(at)); j != indexOf.end()) {
                    shorterOf[i].push_back({j->second, std::string(name.substr(0, at))});
                    longerOf[j->second].push_back({i, std::string(name.substr(0, at))});
                }
            }
        }
    }
    std::unordered_map<std::string_view, BrandSeen> brands;
    std::deque<std::string> brandTexts;  // the brands whose cell was no view of the text
    std::set<std::pair<std::string_view, std::size_t>> othersGiven;  // brand, price column
    const auto given = [&](std::string_view brand, std::size_t i) {
        const auto found = brands.find(brand);
        if (found == brands.end()) return false;
        return i < kSeven ? (found->second.seven & (1u << i)) != 0
                          : othersGiven.count({found->first, i}) > 0;
    };
    std::string& out = result.priceList;
    out.reserve(listBytes);
    std::string_view lastBrand;
    std::size_t listedAgain = 0;
    RowReader writer(text, separator);
    writer.Next(cells);
    while (writer.Next(cells)) {
        const std::size_t row = writer.row();
        if (BlankRow(cells, header, row)) continue;
        std::string_view brand = RowBrand(cells, header, row);
        auto known = brands.find(brand);
        if (known == brands.end()) {
            if (brand.data() < text.data() || brand.data() >= text.data() + text.size()) {
                brand = brandTexts.emplace_back(brand);
            }
            known = brands.emplace(brand, BrandSeen{row, row, 0}).first;
        } else if (known->first != lastBrand && listedAgain++ < kMostOfAKind) {
            result.warnings.push_back("row " + std::to_string(row) + ": the brand " + Quote(brand) +
                                      " is listed again (its rows are not together since row " +
                                      std::to_string(known->second.lastRow) +
                                      "), so the program lists it twice");
        }
        brand = known->first;
        known->second.lastRow = row;
        lastBrand = brand;
        ++result.rows;
        for (std::size_t i = 0; i < header.order.size(); ++i) {
            const std::size_t c = header.order[i];
            const std::string_view cell = CellText(cells, c);
            if (TrimBlanks(cell).empty()) continue;
            const std::string& name = header.written[i];
            TakeApart(cell, price);  // as the first reading took it, without fault
            if (price.ambiguous != 0 && decimal == 0) {
                const std::string thousands =
                    std::string(price.body).erase(price.body.find(price.ambiguous), 1);
                std::string fraction = price.body;
                fraction[fraction.find(price.ambiguous)] = '.';
                throw Refused{Where(row, c, name) + ": " + Quote(TrimBlanks(cell)) + " could be " +
                              thousands + " or " + fraction +
                              ", and no other price shows which separator is the decimal one: "
                              "write it as " +
                              thousands + ".00 or " + fraction};
            }
            const char point = price.decimal != 0 || price.ambiguous != 0 ? decimal : '\0';
            std::string plain = price.negative ? "-" : "";
            for (const char d : price.body) {
                if (IsDigit(d)) {
                    plain += d;
                } else if (d == point) {
                    plain += '.';
                }  // grouping marks, and the other separator, are dropped
            }
            const std::optional<Currency> value = Currency::Parse(plain);
            if (!value) {
                throw Refused{Where(row, c, name) + ": " + Quote(TrimBlanks(cell)) +
                              " cannot be held exactly (more than four decimals, or too "
                              "large)"};
            }
            if (given(brand, i)) {
                throw Refused{Where(row, c, name) + ": the price of " + Quote(name) + " for " +
                              Quote(brand) + " is given again, which the program refuses"};
            }
            const auto sameKey = [&](std::string_view other, std::size_t j) {
                return Refused{Where(row, c, name) + ": " + Quote(brand) + " with " + Quote(name) +
                               " is also the key of " + Quote(other) + " with " +
                               Quote(header.written[j]) +
                               " (the program joins brand and price name), so the program "
                               "would find one price given twice: rename one of the brands"};
            };
            for (const Ending& ending : shorterOf[i]) {
                const std::string other = std::string(brand) + ending.before;
                if (given(other, ending.name)) throw sameKey(other, ending.name);
            }
            for (const Ending& ending : longerOf[i]) {
                if (brand.size() <= ending.before.size() || !brand.ends_with(ending.before)) {
                    continue;
                }
                const std::string_view other = brand.substr(0, brand.size() - ending.before.size());
                if (given(other, ending.name)) throw sameKey(other, ending.name);
            }
            if (i < kSeven) {
                known->second.seven = static_cast<std::uint8_t>(known->second.seven | (1u << i));
            } else {
                othersGiven.emplace(brand, i);
            }
            AppendListField(out, brand);
            out += ',';
            AppendListField(out, name);
            out += ',';
            out += PriceText(*value);
            out += "\r\n";
            ++result.records;
        }
    }
    if (listedAgain > kMostOfAKind) {
        result.warnings.push_back("and " + Count(listedAgain - kMostOfAKind, "time", "times") +
                                  " more a brand is listed again");
    }
    // The brands that lack one of the seven over all their rows, at their first row.
    std::vector<std::pair<std::size_t, std::string_view>> lacking;
    for (const auto& [brand, seen] : brands) {
        if (seen.seven != (1u << kSeven) - 1) lacking.emplace_back(seen.firstRow, brand);
    }
    std::sort(lacking.begin(), lacking.end());
    for (std::size_t b = 0; b < lacking.size() && b < kMostOfAKind; ++b) {
        const auto& [row, brand] = lacking[b];
        const unsigned seven = brands.find(brand)->second.seven;
        std::string missing;
        for (std::size_t i = 0; i < kSeven; ++i) {
            if (!(seven & (1u << i))) {
                missing += (missing.empty() ? "" : ", ") + Quote(kTableColumns[i + 1]);
            }
        }
        result.warnings.push_back("row " + std::to_string(row) + ": the brand " + Quote(brand) +
                                  " has no price for " + missing +
                                  ", so no order of it can be priced");
    }
    if (lacking.size() > kMostOfAKind) {
        result.warnings.push_back("and " + Count(lacking.size() - kMostOfAKind, "brand", "brands") +
                                  " more lack one of the seven prices");
    }
    return result;
}

}  // namespace

// The refusal goes into a new result, so neither warnings nor records from before the refusal
// reach the caller.
TableImport ImportPriceTable(std::string_view bytes) {
    try {
        return Import(bytes);
    } catch (const Refused& refused) {
        TableImport result;
        result.refusal = refused.why;
        return result;
    }
}

}  // namespace dishmere
