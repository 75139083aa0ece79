/*
 * Turns a price list, one record per brand and price name, into a CSV table with a row per run of
 * a brand and a column per price name, and turns such a table back into a list. Export goes
 * through the records once, collects rows and columns, and writes the table after the last record,
 * when the columns are all known. Import splits the text into cells, matches the header to the
 * price names and takes every price cell apart before it writes a record, because the decimal
 * separator may be shown by a price far down the table. A refusal leaves the table or the list
 * empty, while notes and warnings go along with a result that can be used. Nothing is kept between
 * calls.
 */
#include "tools/Spreadsheet.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"

// The CSV is read and written here rather than through a library: the one Debian offers
// would have to be cross-built for the Windows build as well, and the reading needs what no
// CSV library does for us anyway (the separator guessed from the header, the text decoded
// first, each cell's row and column for a refusal); the quoting rules themselves are a few
// lines.

namespace dishmere {

namespace {

// Entry 0 of kTableColumns is the brand's column, so price column i, counted from 0, has its name
// at kTableColumns[i + 1]. Both directions rely on that shift by one.
constexpr std::size_t kSeven = std::size(kTableColumns) - 1;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Quote(std::string_view text) { return QuotedForExplanation(text); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Export.

void AppendCsvField(std::string& out, std::string_view field) {
    // Blanks at either end are quoted too, because a reader may drop them from a bare field and so
    // change the brand. A field such as 5" Plate is written as "5"" Plate".
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                           field.back() == ' ' || field.back() == '\t'));
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// One row of the exported table. The map is sorted by column, so its last entry is the rightmost
// column filled so far; the export compares with it to tell whether a record still fits on the
// row.
struct Row {
    std::string brand;
    std::size_t line = 0;
    std::map<std::size_t, Currency> prices;  // by column, 0 for "Plate"
};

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

// Returns at the first record that rules the export out, before a byte of the table is written.
// Notes gathered up to then stay in the result beside the refusal, so a caller has to look at the
// refusal first.
TableExport ExportPriceTable(std::string_view text) {
    TableExport result;
    std::vector<std::string> names(std::begin(kTableColumns), std::end(kTableColumns));
    // Maps a price name to its place in `names`, the brand's column being 0. The two grow
    // together, so a place found here is also the place in the header row.
    std::map<std::string, std::size_t, std::less<>> columnOf;
    for (std::size_t i = 0; i < names.size(); ++i) columnOf.emplace(names[i], i);
    std::map<std::string, std::size_t, std::less<>> keyLine;     // brand + price name, as the
                                                                 // program's table keys them
    std::map<std::string, std::size_t, std::less<>> runOfBrand;  // line of its last run
    std::vector<Row> rows;
    std::size_t otherNames = 0, rowsOfTheirOwn = 0;
    std::string firstOtherName;
    std::size_t firstOtherLine = 0;

    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        // Joined with nothing between, so two different pairs can meet: brand "AB" with name "C"
        // and brand "A" with name "BC" are the same key, and the second one is refused.
        const std::string key = std::string(record.brand) + std::string(record.priceName);
        if (const auto [at, added] = keyLine.emplace(key, record.line); !added) {
            result.refusal = "line " + std::to_string(record.line) + " gives the price of " +
                             Quote(record.priceName) + " for " + Quote(record.brand) +
                             " again (line " + std::to_string(at->second) +
                             "), so the program refuses the list: correct it first "
                             "(dishmere-admin check-prices says more)";
            return result;
        }
        // Import passes over a header cell without text and refuses a second "Brand" column, so a
        // table with either name could not be read back.
        if (record.priceName.empty() || SameIgnoringCase(record.priceName, "Brand")) {
            result.refusal = "line " + std::to_string(record.line) + " has the price name " +
                             Quote(record.priceName) +
                             ", which cannot name a column of its own: correct it first";
            return result;
        }
        // A name met for the first time gets the next free column on the right, so the other names
        // stand after the seven in the order of their first record.
        auto column = columnOf.find(record.priceName);
        if (column == columnOf.end()) {
            column = columnOf.emplace(std::string(record.priceName), names.size()).first;
            names.emplace_back(record.priceName);
        }
        // The brand's column is left out of the count, so "Plate" is 0. The subtraction cannot go
        // below zero, since a record named "Brand" was refused above.
        const std::size_t index = column->second - 1;
        if (index >= kSeven) {
            if (otherNames++ == 0) {
                firstOtherName = record.priceName;
                firstOtherLine = record.line;
            }
        }
        // Compared with the last row and not with the last record. The two agree, because a row
        // split off for order repeats the brand of its run.
        const bool sameRun = !rows.empty() && rows.back().brand == record.brand;
        if (!sameRun) {
            const std::string brand(record.brand);
            if (const auto earlier = runOfBrand.find(brand); earlier != runOfBrand.end()) {
                // The row number is that of the row about to be added: one for the header and one
                // because rows count from 1. With three rows collected, the new one is row 5.
                result.notes.push_back(
                    "the brand " + Quote(brand) + " is listed again at line " +
                    std::to_string(record.line) + " (its records are not together since line " +
                    std::to_string(earlier->second) + ", so the program lists it twice): row " +
                    std::to_string(rows.size() + 2) + " holds them, and import keeps them there");
            }
            // Set only where a run begins, so the line named in a later note is the start of the
            // brand's previous run, not its last record.
            runOfBrand[brand] = record.line;
            if (!brand.empty() &&
                std::string_view("=+-@").find(brand.front()) != std::string_view::npos) {
                result.notes.push_back("the brand " + Quote(brand) + " (line " +
                                       std::to_string(record.line) + ") begins with " +
                                       std::string(1, brand.front()) +
                                       ": a spreadsheet may take it for a formula; check it "
                                       "before saving");
            }
        } else if (!rows.back().prices.empty() && rows.back().prices.rbegin()->first >= index) {
            // Out of the columns' order: a row of its own keeps the record's place.
            if (rowsOfTheirOwn++ == 0) {
                // Only the first such row is described in full; the others are counted and summed
                // up in one note after the loop, so that an unordered list does not give a note
                // per row.
                result.notes.push_back(
                    "the records of " + Quote(record.brand) + " from line " +
                    std::to_string(record.line) +
                    " are not in the order of the columns, so they continue on row " +
                    std::to_string(rows.size() + 2) +
                    " (the same brand again, one run for the program); import gives them back "
                    "in this order");
            }
        }
        // A record fits on the current row only to the right of the last price there. Columns 0,
        // 3, 2 give one row with 0 and 3 and a second with 2, and import, reading rows from left
        // to right, gives back 0, 3, 2. A row gets its first price right after it is added, so
        // rbegin() has an entry to read.
        if (!sameRun || rows.back().prices.rbegin()->first >= index) {
            rows.push_back({std::string(record.brand), record.line, {}});
        }
        // The column is not in the row yet, as the test above let in only columns right of the
        // last one, so emplace cannot silently drop a price.
        rows.back().prices.emplace(index, record.price);
    }
    // Next() returns false both at the end of the list and at an error, so the error must be asked
    // for here. Without this check a list broken halfway would be exported as if it ended there.
    if (const auto& error = scanner.error()) {
        result.refusal = "the program cannot read the list (line " + std::to_string(error->line) +
                         ": " + error->explanation +
                         "), so it is not exported: correct it first (dishmere-admin "
                         "check-prices says more)";
        return result;
    }
    if (otherNames > 0) {
        result.notes.push_back(
            std::to_string(otherNames) + (otherNames == 1 ? " record has" : " records have") +
            " a price name other than the seven (the first " + Quote(firstOtherName) + " at line " +
            std::to_string(firstOtherLine) +
            "): " + std::to_string(names.size() - std::size(kTableColumns)) +
            (names.size() - std::size(kTableColumns) == 1 ? " column after the seven holds"
                                                          : " columns after the seven hold") +
            " them, and import gives them back after the seven of "
            "their row");
    }
    if (rowsOfTheirOwn > 1) {
        result.notes.push_back(std::to_string(rowsOfTheirOwn) +
                               " rows in all continue a brand whose records are out of the "
                               "columns' order");
    }

    std::string& out = result.table;
    // The mark tells a spreadsheet that the file is UTF-8; without it many take the bytes for the
    // system's own code page and garble accented brands.
    out += kByteOrderMark;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        AppendCsvField(out, names[i]);
    }
    out += "\r\n";
    for (const Row& row : rows) {
        AppendCsvField(out, row.brand);
        std::size_t column = 0;
        for (const auto& [index, price] : row.prices) {
            // `column` is how many price columns are behind us. Prices in columns 0 and 3 give one
            // comma before the first and 3 + 1 - 1 = 3 before the second, so the empty cells
            // between them keep their places.
            out.append(index + 1 - column, ',');
            column = index + 1;
            out += PriceText(price);
        }
        // Fills the row up to the header's width. With 8 names and the last price in column 3, 8 -
        // 1 - 4 = 3 commas follow, which makes 7 commas for 8 cells.
        out.append(names.size() - 1 - column, ',');
        out += "\r\n";
    }
    return result;
}

// Import.

namespace {

struct Cell {
    // The text with its quotes undone but its blanks kept; whether blanks count is decided by the
    // column the cell stands in.
    std::string text;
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

// Every row of the table, as RFC 4180 has it with `separator` for the comma.
std::vector<std::vector<Cell>> ReadRows(std::string_view text, char separator) {
    // Rows are not brought to the header's width, so they may be shorter or longer. An empty line
    // gives a row with one empty cell, which keeps the row numbers in messages equal to the
    // spreadsheet's.
    std::vector<std::vector<Cell>> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::vector<Cell>& row = rows.emplace_back();
        for (;;) {
            // Reached also when the text ends right after a separator, so "a," gives two cells,
            // the second one empty. A line end at the very end of the text starts no further row.
            Cell& cell = row.emplace_back();
            const std::size_t column = row.size() - 1;
            if (at < text.size() && text[at] == '"') {
                cell.quoted = true;
                // Up to the closing quote, separators and line breaks are plain text, and two
                // quotes stand for one.
                for (++at;; ++at) {
                    if (at >= text.size()) {
                        throw Refused{"row " + std::to_string(rows.size()) + ", column " +
                                      ColumnLetters(column) +
                                      ": a quote opened there is never closed"};
                    }
                    if (text[at] != '"') {
                        cell.text += text[at];
                    } else if (at + 1 < text.size() && text[at + 1] == '"') {
                        cell.text += '"';
                        ++at;
                    } else {
                        ++at;
                        break;
                    }
                }
                // Blanks between the closing quote and the separator are dropped. A tab is one of
                // them only when it is not the separator itself, or an empty cell after it would
                // be lost and the row would shift left.
                while (at < text.size() &&
                       (text[at] == ' ' || (text[at] == '\t' && separator != '\t'))) {
                    ++at;
                }
                if (at < text.size() && text[at] != separator && text[at] != '\r' &&
                    text[at] != '\n') {
                    throw Refused{"row " + std::to_string(rows.size()) + ", column " +
                                  ColumnLetters(column) +
                                  ": text follows the closing quote of the cell"};
                }
            } else {
                // A quote further inside a bare cell has no meaning and stays as text, so 5" Plate
                // is read as it stands.
                const std::size_t end = text.find_first_of(std::string{separator, '\r', '\n'}, at);
                cell.text =
                    text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
                at = end == std::string_view::npos ? text.size() : end;
            }
            if (at < text.size() && text[at] == separator) {
                ++at;
                continue;
            }
            // Both tests run one after the other, so CR LF is taken as a single line end, and a
            // lone CR or LF is taken as well.
            if (at < text.size() && text[at] == '\r') ++at;
            if (at < text.size() && text[at] == '\n') ++at;
            break;
        }
    }
    return rows;
}

// The text is taken as UTF-8 and the special blanks are compared as whole sequences. Cutting at
// the single byte A0 would break a letter such as à, which is C3 A0 and ends in the same byte.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A price cell taken apart: its digits and separators, and what they tell of the decimal
// separator.
struct PriceCell {
    bool negative = false;
    std::string text;     // as the cell has it
    // For "$1 234,50" this is 1g234,50: sign, dollar and outer blanks are gone, and each kind of
    // blank or apostrophe within has become the same g.
    std::string body;     // digits and the separators '.', ',' and a grouping mark 'g'
    char decimal = 0;     // '.' or ',' when the cell itself shows which is the decimal one
    char ambiguous = 0;   // the separator of "1,250" or "1.250", which could be either
    std::size_t row = 0;  // where it is, for a refusal
    std::size_t column = 0;
    std::size_t priceColumn = 0;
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

// What a cell says of its price, or why it is no price. Blanks, a $ sign before or after the
// number and a sign are taken off; blanks, no-break spaces and apostrophes within it are
// grouping marks.
std::optional<std::string> TakeApart(std::string_view text, PriceCell& cell) {
    // Returns nothing when the cell can be a price, or else the end of a sentence that the caller
    // begins with the cell's place and text. An amount like 1,250 is no error here: it is marked
    // ambiguous and settled once the whole table has been read.
    text = TrimBlanks(text);
    bool dollar = false;
    // Takes one dollar sign at most, over both calls. A second one, as in $5$, stays in the text
    // and is refused below as a character that is neither digit nor separator.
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
    // Asked again after the sign, so that -$5 is read as well as $-5.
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
            return "is no price (" + Quote(std::string(1, c)) +
                   " is neither a digit nor a separator; only $ is taken as a currency sign)";
        }
    }
    // Stops cells such as "-" or ".", which passed the loop above without a digit and would
    // otherwise reach the separator rules.
    if (std::none_of(cell.body.begin(), cell.body.end(), IsDigit)) return "is no price";
    const std::size_t periods =
        static_cast<std::size_t>(std::count(cell.body.begin(), cell.body.end(), '.'));
    const std::size_t commas =
        static_cast<std::size_t>(std::count(cell.body.begin(), cell.body.end(), ','));
    const bool marks = cell.body.find('g') != std::string::npos;
    if (periods > 0 && commas > 0) {
        // With both kinds present, the last one is the decimal separator: 1.234,50 has a decimal
        // comma. It must occur once, and what stands before it must be proper thousands, so
        // 1.23,50 is refused.
        cell.decimal = cell.body[cell.body.find_last_of(".,")];
        const char group = cell.decimal == '.' ? ',' : '.';
        const std::size_t point = cell.body.rfind(cell.decimal);
        if (marks || std::count(cell.body.begin(), cell.body.end(), cell.decimal) != 1 ||
            !IsGrouped(std::string_view(cell.body).substr(0, point), group)) {
            return "has both commas and periods, and not as thousands separators and one "
                   "decimal separator: write it as a plain number (12.50)";
        }
        std::replace(cell.body.begin(), cell.body.end(), group, 'g');
        return std::nullopt;
    }
    const char separator = periods > 0 ? '.' : commas > 0 ? ',' : '\0';
    // A whole number without separators tells nothing of the table's decimal separator, so
    // `decimal` stays 0. Grouping marks still have to divide it into thousands: "1 234" passes,
    // "12 34" does not.
    if (separator == 0) {
        if (marks && !IsGrouped(cell.body, 'g')) return "has blanks inside the number";
        return std::nullopt;
    }
    if (std::count(cell.body.begin(), cell.body.end(), separator) > 1) {
        // 1,234,567 or 1.234.567: thousands separators, and no decimals.
        if (marks || !IsGrouped(cell.body, separator)) {
            return "has several " + std::string(separator == '.' ? "periods" : "commas") +
                   " that are no thousands separators";
        }
        // The cell has no decimals, yet it settles the question for the table: if periods group
        // thousands in 1.234.567, the decimal separator must be the comma.
        cell.decimal = separator == '.' ? ',' : '.';
        std::replace(cell.body.begin(), cell.body.end(), separator, 'g');
        return std::nullopt;
    }
    const std::size_t at = cell.body.find(separator);
    const std::string_view before = std::string_view(cell.body).substr(0, at);
    const std::size_t after = cell.body.size() - at - 1;
    if (marks && !IsGrouped(before, 'g')) return "has blanks inside the number";
    // Only one to three digits, a separator and exactly three digits can be read both ways, as in
    // 1,250. The other shapes are decimal: 12.5 by its single decimal, 1234.567 by four digits in
    // front, 0.125 because no thousands begin with a lone 0, and "1 234.567" because blanks group
    // it already.
    if (after != 3 || marks || before.empty() || before.size() > 3 || before == "0") {
        // It cannot be a thousands separator: the decimal one.
        cell.decimal = separator;
    } else {
        cell.ambiguous = separator;
    }
    return std::nullopt;
}

// The row is given counted from 1 and the column from 0, as ColumnLetters expects.
std::string Where(std::size_t row, std::size_t column, std::string_view name) {
    return "row " + std::to_string(row) + ", column " + ColumnLetters(column) + " (" + Quote(name) +
           ")";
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

// Throws Refused at the first thing that rules the table out, and the half-filled result is lost
// with it. The list is written only after all rows have been checked and the decimal separator is
// settled.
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
    const char separator = GuessSeparator(text);
    const std::vector<std::vector<Cell>> rows = ReadRows(text, separator);
    if (rows.empty()) throw Refused{"the table is empty: it has no header row"};

    // The header: the columns' names in any order and letter case.
    const std::vector<Cell>& header = rows.front();
    std::vector<std::string> names(header.size());
    std::vector<int> role(header.size(), -1);  // 0 brand, 1..7 the seven, 8 another name
    std::optional<std::size_t> columnOf[std::size(kTableColumns)];
    for (std::size_t c = 0; c < header.size(); ++c) names[c] = TrimBlanks(header[c].text);
    // Exact names are matched first, over the whole header. With "plate" in column B and "Plate"
    // in column C, C becomes the price name and B is left as another name; in a single pass B
    // would take its place. A lone "plate" is matched in the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t c = 0; c < header.size(); ++c) {
            for (std::size_t k = 0; k < std::size(kTableColumns) && role[c] < 0; ++k) {
                if (columnOf[k] || !(pass == 0 ? names[c] == kTableColumns[k]
                                               : SameIgnoringCase(names[c], kTableColumns[k]))) {
                    continue;
                }
                columnOf[k] = c;
                role[c] = static_cast<int>(k);
            }
        }
    }
    if (!columnOf[0]) {
        throw Refused{
            "row 1 is no header row with a column \"Brand\": the first row must name "
            "the columns (Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,"
            "Complete Place Setting), as dishmere-admin export writes them"};
    }
    // Gathered first, so that one refusal names every missing column.
    std::string missing;
    for (std::size_t k = 1; k < std::size(kTableColumns); ++k) {
        if (!columnOf[k]) missing += (missing.empty() ? "" : ", ") + Quote(kTableColumns[k]);
    }
    if (!missing.empty()) {
        throw Refused{"row 1: the header has no column for " + missing +
                      "; every brand needs all seven prices"};
    }
    std::set<std::string, std::less<>> otherNames;
    for (std::size_t c = 0; c < header.size(); ++c) {
        // A column without a name keeps the role -1 and is tolerated as long as no row has text in
        // it.
        if (role[c] >= 0 || names[c].empty()) continue;
        if (SameIgnoringCase(names[c], "Brand") ||
            std::any_of(std::begin(kTableColumns) + 1, std::end(kTableColumns),
                        [&](std::string_view name) { return SameIgnoringCase(name, names[c]); })) {
            // Tells a repeated column from one that only looks like it. A second "Plate" is
            // refused, while "plate" beside "Plate" is kept as another name with a warning, and a
            // further "plate" is refused because the set holds it already.
            const bool exact = std::find(std::begin(kTableColumns), std::end(kTableColumns),
                                         names[c]) != std::end(kTableColumns);
            if (exact || SameIgnoringCase(names[c], "Brand") ||
                !otherNames.insert(names[c]).second) {
                throw Refused{"row 1, column " + ColumnLetters(c) + ": " + Quote(names[c]) +
                              " names a column again"};
            }
            result.warnings.push_back(
                "column " + ColumnLetters(c) + " " + Quote(names[c]) +
                " differs from a price name of the program only in letter case; its prices are "
                "kept under this name, which the program never looks up");
        } else if (!otherNames.insert(names[c]).second) {
            throw Refused{"row 1, column " + ColumnLetters(c) + ": " + Quote(names[c]) +
                          " names a column again"};
        }
        role[c] = 8;
    }
    // The price columns in the order their records are written: the seven, then the others
    // as the table has them.
    std::vector<std::size_t> order;
    // Positions 0 to 6 in `order` are thus the seven, whatever their place in the table.
    // BrandRow::prices uses the same positions, and the tests against kSeven below depend on it.
    for (std::size_t k = 1; k < std::size(kTableColumns); ++k) order.push_back(*columnOf[k]);
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (role[c] == 8) order.push_back(c);
    }
    const std::size_t brandColumn = *columnOf[0];

    // The cells, taken apart, and the table's decimal separator from those that show it.
    struct BrandRow {
        std::size_t row;
        std::string brand;
        std::vector<std::optional<PriceCell>> prices;  // in `order`
    };
    std::vector<BrandRow> brandRows;
    std::optional<PriceCell> firstDecimal;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<Cell>& cells = rows[r];
        const std::size_t rowNumber = r + 1;
        // A row may end before the header does; the cells it lacks are read as empty.
        const auto cellText = [&](std::size_t c) -> std::string_view {
            return c < cells.size() ? std::string_view(cells[c].text) : std::string_view();
        };
        bool blank = true;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (TrimBlanks(cells[c].text).empty()) continue;
            blank = false;
            // The width is tested first, because `role` has no entry for a cell beyond the header.
            // Extra cells that hold only blanks have been passed over already.
            if (c >= header.size() || (role[c] < 0)) {
                throw Refused{"row " + std::to_string(rowNumber) + ", column " + ColumnLetters(c) +
                              ": a cell in a column without a name in the header row"};
            }
        }
        // Blank rows leave no BrandRow but still count in the row numbers. One between two rows of
        // a brand therefore does not break the brand's run.
        if (blank) continue;
        BrandRow& brandRow = brandRows.emplace_back();
        brandRow.row = rowNumber;
        // Kept with its blanks, which belong to the brand; the trimmed text below serves only to
        // find a row without one.
        brandRow.brand = cellText(brandColumn);
        if (brandRow.brand.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw Refused{Where(rowNumber, brandColumn, "Brand") +
                          ": the brand has a line break, which a price list cannot hold"};
        }
        if (TrimBlanks(brandRow.brand).empty()) {
            throw Refused{Where(rowNumber, brandColumn, "Brand") +
                          ": the row has prices but no brand"};
        }
        bool any = false;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t c = order[i];
            const std::string_view cellValue = cellText(c);
            // Added before the test for an empty cell, so that every row has an entry for each
            // position of `order` and can be indexed by it later.
            std::optional<PriceCell>& price = brandRow.prices.emplace_back();
            if (TrimBlanks(cellValue).empty()) continue;
            any = true;
            price.emplace();
            price->row = rowNumber;
            price->column = c;
            price->priceColumn = i;
            price->text = TrimBlanks(cellValue);
            if (const auto wrong = TakeApart(cellValue, *price)) {
                throw Refused{Where(rowNumber, c, names[c]) + ": " + Quote(cellValue) + " " +
                              *wrong};
            }
            // Whole numbers and ambiguous cells take no part in the comparison. Each of the others
            // must agree with the first that showed a separator, so one separator holds for the
            // whole table.
            if (price->decimal == 0) continue;
            if (!firstDecimal) {
                firstDecimal = price;
            } else if (firstDecimal->decimal != price->decimal) {
                const auto way = [](char d) {
                    return d == ',' ? "a decimal comma" : "a decimal period";
                };
                throw Refused{
                    Where(rowNumber, c, names[c]) + ": " + Quote(cellValue) + " reads with " +
                    way(price->decimal) + ", but " +
                    Where(firstDecimal->row, firstDecimal->column, names[firstDecimal->column]) +
                    " with " + way(firstDecimal->decimal) +
                    ": write every price with the same decimal separator"};
            }
        }
        // Such a row would write no record, and the brand would vanish from the list without a
        // word.
        if (!any) {
            throw Refused{"row " + std::to_string(rowNumber) + ": the brand " +
                          Quote(brandRow.brand) +
                          " has no price at all; give its prices, or delete the row"};
        }
    }
    // Stays 0 when no cell showed a separator. Whole numbers can still be read then, but an
    // ambiguous cell cannot.
    const char decimal = firstDecimal ? firstDecimal->decimal : '\0';
    if (decimal == ',') {
        result.warnings.push_back(
            "the prices were read with a decimal comma, as " +
            Where(firstDecimal->row, firstDecimal->column, names[firstDecimal->column]) + " shows");
    }

    // The list, in row order, with every key the program would refuse given again refused.
    std::unordered_set<std::string> keys;
    std::map<std::string, std::size_t, std::less<>> lastRunOfBrand;
    std::string& out = result.priceList;
    for (std::size_t b = 0; b < brandRows.size(); ++b) {
        const BrandRow& brandRow = brandRows[b];
        // Neighbouring rows of one brand are one run, which is how the rows that export splits off
        // for order come back together.
        const bool continues = b > 0 && brandRows[b - 1].brand == brandRow.brand;
        if (!continues) {
            if (const auto earlier = lastRunOfBrand.find(brandRow.brand);
                earlier != lastRunOfBrand.end()) {
                result.warnings.push_back(
                    "row " + std::to_string(brandRow.row) + ": the brand " + Quote(brandRow.brand) +
                    " is listed again (its rows are not together since "
                    "row " +
                    std::to_string(earlier->second) + "), so the program lists it twice");
            }
        }
        // Set at every row and not just at the start of a run, so the warning names the last row
        // the brand had before the gap.
        lastRunOfBrand[brandRow.brand] = brandRow.row;
        ++result.rows;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::optional<PriceCell>& cell = brandRow.prices[i];
            if (!cell) continue;
            // The seven are written in the program's own spelling, so a header "plate" still gives
            // records the program finds. Other names are written as the header has them, trimmed.
            const std::string& name =
                i < kSeven ? std::string(kTableColumns[i + 1]) : names[order[i]];
            std::string plain = cell->negative ? "-" : "";
            // An ambiguous cell follows the table: 1,250 becomes 1.250 where the decimal separator
            // is a comma, and 1250 where it is a period, because the comma is then dropped as a
            // grouping mark.
            const char point = cell->decimal != 0 ? decimal : cell->ambiguous != 0 ? decimal : '\0';
            // For 1,250 the message offers 1250 and 1.250. Guessing would risk a price a thousand
            // times too high or too low, so the user has to choose.
            if (cell->ambiguous != 0 && decimal == 0) {
                const std::string thousands =
                    std::string(cell->body).erase(cell->body.find(cell->ambiguous), 1);
                std::string fraction = cell->body;
                fraction[fraction.find(cell->ambiguous)] = '.';
                throw Refused{Where(cell->row, cell->column, name) + ": " + Quote(cell->text) +
                              " could be " + thousands + " or " + fraction +
                              ", and no other price shows which separator is the decimal one: "
                              "write it as " +
                              thousands + ".00 or " + fraction};
            }
            for (const char c : cell->body) {
                if (IsDigit(c)) {
                    plain += c;
                } else if (c == point) {
                    plain += '.';
                }  // grouping marks, and the other separator, are dropped
            }
            const std::optional<Currency> price = Currency::Parse(plain);
            if (!price) {
                throw Refused{Where(cell->row, cell->column, name) + ": " + Quote(cell->text) +
                              " cannot be held exactly (more than four decimals, or too "
                              "large)"};
            }
            // Joined in the same way as in the export, so brands and names that only run together
            // into the same text are refused here too.
            const std::string key = brandRow.brand + name;
            if (!keys.insert(key).second) {
                throw Refused{Where(cell->row, cell->column, name) + ": the price of " +
                              Quote(name) + " for " + Quote(brandRow.brand) +
                              " is given again, which the program refuses"};
            }
            AppendListField(out, brandRow.brand);
            out += ',';
            AppendListField(out, name);
            out += ',';
            out += PriceText(*price);
            out += "\r\n";
            ++result.records;
        }
    }
    // The brands that lack one of the seven over all their rows, at their first row.
    std::map<std::string_view, std::pair<std::size_t, unsigned>> givenOfBrand;
    std::vector<std::string_view> brandsInOrder;
    for (const BrandRow& brandRow : brandRows) {
        // The first row of a brand creates the entry and later ones find it, so the row number
        // stays that of the first. The views point into brandRows, which must not change while the
        // map is in use.
        auto [at, added] = givenOfBrand.try_emplace(brandRow.brand, brandRow.row, 0u);
        if (added) brandsInOrder.push_back(brandRow.brand);
        for (std::size_t i = 0; i < kSeven; ++i) {
            // Bit i stands for price i of the seven, gathered over all rows of the brand. A brand
            // split over two rows, or listed twice, is therefore not reported for a price its
            // other row gives.
            if (brandRow.prices[i]) at->second.second |= 1u << i;
        }
    }
    // Goes through the brands in table order; the map itself would give them sorted by name.
    for (const std::string_view brand : brandsInOrder) {
        const auto& [row, given] = givenOfBrand[brand];
        std::string lacking;
        for (std::size_t i = 0; i < kSeven; ++i) {
            if (!(given & (1u << i))) {
                lacking += (lacking.empty() ? "" : ", ") + Quote(kTableColumns[i + 1]);
            }
        }
        if (!lacking.empty()) {
            result.warnings.push_back("row " + std::to_string(row) + ": the brand " + Quote(brand) +
                                      " has no price for " + lacking +
                                      ", so no order of it can be priced");
        }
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
