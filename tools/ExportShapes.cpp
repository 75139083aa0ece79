/*
 * Reads the decoded text line by line and leaves a hint where a line looks like a spreadsheet's
 * export rather than a price list. For each line, SplitFields() must run first: it refills the
 * fields and separator counts that the tests after it read. Each shape has a flag that is set at
 * its first find, so it is hinted at once only, and the walk ends early when all flags are set.
 * The fields are views into the caller's text, which must outlive the walk.
 */
#include "tools/ExportShapes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/LineEnd.h"

namespace dishmere::pricecheck {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Gives a view into the same text, not a copy. Tabs go as well as spaces, which is why
// SplitFields() counts tabs on the whole line and not on the trimmed fields.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// False for an empty text, so that "17," with nothing after the comma is not taken for a decimal
// comma.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr const char* kUseImport =
    "use `dishmere-admin import` to turn a spreadsheet's table into a price list";

class ExportShapes {
  public:
    ExportShapes(PriceListEncoding encoding, ProblemList& problems)
        : utf16_(encoding == PriceListEncoding::Utf16LittleEndian ||
                 encoding == PriceListEncoding::Utf16BigEndian),
          problems_(problems) {}

    // header_ means that the first line with content has been looked at, not that a header was
    // found; the other flags mean a find. A file without these shapes is therefore read to its
    // end.
    bool AllFound() const {
        return semicolons_ && tabs_ && header_ && emptyColumns_ && decimalComma_ && money_ &&
               quotes_;
    }

    void LookAtLine(std::string_view line, std::size_t number) {
        SplitFields(line);
        if (!header_ && !line.empty()) LookForHeader(line, number);
        // One field means that no comma outside quotes divides the line, and two semicolons make
        // three parts, as a record has: "Acme;Plate;12". A single semicolon may just belong to a
        // name.
        if (!semicolons_ && fields_.size() == 1 && semicolonsInLine_ >= 2) {
            semicolons_ = true;
            problems_.Hint(number,
                           std::string("the fields are separated by semicolons, as spreadsheets "
                                       "save CSV in some languages: save the price list with "
                                       "commas between the fields, or ") +
                               kUseImport);
        }
        if (!tabs_ && fields_.size() == 1 && tabsInLine_ >= 2) {
            tabs_ = true;
            problems_.Hint(number, utf16_ ? std::string("the file is UTF-16 \"Unicode text\" "
                                                        "with tabs between the fields, as a "
                                                        "spreadsheet saves a table: ") +
                                                kUseImport
                                          : std::string("the fields are separated by tabs, as "
                                                        "a spreadsheet saves text: ") +
                                                kUseImport);
        }
        // "Acme,Plate,12,," gives five fields, the last two empty. A single comma at the end is
        // not enough, and a line of commas alone is passed over because its first field is empty.
        // Testing the size first keeps back() and the index before it within the vector.
        if (!emptyColumns_ && fields_.size() >= 4 && fields_.back().text.empty() &&
            fields_[fields_.size() - 2].text.empty() && !fields_.front().text.empty()) {
            emptyColumns_ = true;
            problems_.Hint(number,
                           "the line ends in empty fields (\",,\"), as a spreadsheet writes "
                           "empty columns: delete the commas after the price");
        }
        if (!decimalComma_) LookForDecimalComma(number);
        if (!money_) LookForMoney(number);
        // Fields in straight double quotes are left out, as those are the quotes the price list
        // itself uses.
        for (const Field& field : fields_) {
            if (quotes_) break;
            if (!field.quoted) LookForOtherQuotes(field.text, number);
        }
    }

  private:
    struct Field {
        std::string_view text;  // less blanks around it, with its double quotes
        // Tells only that the text opens with a double quote and has two characters or more;
        // whoever strips the quotes must still check that the last character is one, as in "ab"c
        // it is not.
        bool quoted = false;
    };

    // A first line of column names: "Brand" first, as a spreadsheet's table or a list with
    // headings begins.
    void LookForHeader(std::string_view line, std::size_t number) {
        header_ = true;  // only the first line that holds anything can be a header row
        std::string lower(Trimmed(line));
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        std::string_view first = lower;
        // Drops an opening quote so that "Brand","Plate" in quotes is recognised too; the closing
        // quote is then the separator accepted at index 5. The size test must come before first[5]
        // is read.
        if (first.starts_with('"')) first.remove_prefix(1);
        // "Brand" and a separator, then a column name of a price: no brand of a record.
        if (!first.starts_with("brand") || first.size() == 5 ||
            std::string_view(",;\t\"").find(first[5]) == std::string_view::npos ||
            (lower.find("price") == std::string::npos &&
             lower.find("plate") == std::string::npos)) {
            return;
        }
        // A record of a brand named "Brand" ends in a number; a row of column names does not.
        std::string_view last = lower;
        // If there is no separator, find_last_of() gives npos, and npos + 1 wraps to 0: nothing is
        // removed and the whole line is taken as the last field.
        last.remove_prefix(last.find_last_of(",;\t") + 1);
        last = Trimmed(last);
        // "Brand,Plate,12" ends in 12 and is left alone as a record. "Brand,Price name,Price" goes
        // on to the hint, and so does a row whose last field is empty.
        if (!last.empty() && last.find_first_not_of("0123456789.-+") == std::string_view::npos) {
            return;
        }
        // Two price names in one row mean a table with a column for each price, which needs
        // converting; otherwise only the heading line is in the way.
        if (lower.find("plate") != std::string::npos && lower.find("cup") != std::string::npos) {
            problems_.Hint(number,
                           std::string("the first line is the header row of a table of prices "
                                       "by brand (Brand, Plate, Cup...): ") +
                               kUseImport);
        } else {
            problems_.Hint(number,
                           "the first line is a header row (column names), which the program "
                           "reads as a record: delete it");
        }
    }

    // A quoted price as a spreadsheet formats money: "$12.50", "1,234.50".
    void LookForMoney(std::size_t number) {
        for (const Field& field : fields_) {
            if (!field.quoted || field.text.back() != '"') continue;
            const std::string_view inner = Trimmed(field.text.substr(1, field.text.size() - 2));
            const bool dollar = inner.find('$') != std::string_view::npos;
            const std::size_t comma = inner.find(',');
            // Only a period after the comma makes it a thousands separator: "1,234.50" counts,
            // while "17,50" is left to LookForDecimalComma().
            const bool thousands =
                comma != std::string_view::npos && inner.find('.', comma) != std::string_view::npos;
            // Other characters, such as the letters of a brand with a $ in its name, rule the
            // field out, and so does a lack of digits, since there would be no plain number to
            // suggest.
            if ((!dollar && !thousands) ||
                inner.find_first_not_of("$0123456789.,- ") != std::string_view::npos ||
                inner.find_first_of("0123456789") == std::string_view::npos) {
                continue;
            }
            money_ = true;
            std::string plain;
            // Builds the suggested price by dropping the $, commas and blanks: "$1,234.50" becomes
            // 1234.50. With both marks present the hint names the $ sign.
            for (const char c : inner) {
                if ((c >= '0' && c <= '9') || c == '.' || c == '-') plain += c;
            }
            problems_.Hint(number, Quoted(inner) + " has " +
                                       (dollar ? "a $ sign" : "thousands separators") +
                                       " inside the quotes, as a spreadsheet formats money: "
                                       "write the price as a plain number (" +
                                       plain + "), or " + kUseImport);
            return;
        }
    }

    // The fields of a line as the commas outside double quotes divide it.
    void SplitFields(std::string_view line) {
        fields_.clear();
        semicolonsInLine_ = 0;
        tabsInLine_ = 0;
        bool inQuotes = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            // A doubled quote inside a quoted field switches the state twice, so the text after it
            // still counts as quoted.
            if (i < line.size() && line[i] == '"') inQuotes = !inQuotes;
            if (inQuotes) continue;
            if (i < line.size() && line[i] == ';') ++semicolonsInLine_;
            if (i < line.size() && line[i] == '\t') ++tabsInLine_;
            // The loop runs one step past the last character so that the end of the line closes
            // the last field as a comma would.
            if (i == line.size() || line[i] == ',') {
                const std::string_view text = Trimmed(line.substr(start, i - start));
                fields_.push_back({text, text.size() >= 2 && text.front() == '"'});
                start = i + 1;
            }
        }
    }

    static bool IsInteger(std::string_view text) {
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
        return IsDigits(text);
    }

    void LookForDecimalComma(std::size_t number) {
        std::string price;
        // "Acme,Plate,17,50" splits into four fields; the third and fourth are joined again to
        // "17,50". The sign may stand only before the first part.
        if (fields_.size() == 4 && !fields_[2].quoted && IsInteger(fields_[2].text) &&
            !fields_[3].quoted && IsDigits(fields_[3].text)) {
            // 17,50 unquoted: the price, and one more field of digits.
            price = std::string(fields_[2].text) + "," + std::string(fields_[3].text);
        }
        for (const Field& field : fields_) {
            if (!price.empty()) break;
            if (!field.quoted || field.text.back() != '"') continue;
            // "17,50" quoted: a price that is no plain decimal number.
            const std::string_view inner = field.text.substr(1, field.text.size() - 2);
            const std::size_t comma = inner.find(',');
            if (comma != std::string_view::npos && IsInteger(inner.substr(0, comma)) &&
                IsDigits(inner.substr(comma + 1))) {
                price = inner;
            }
        }
        if (price.empty()) return;
        decimalComma_ = true;
        std::string period = price;
        // Both ways of finding a price leave a comma in it, so find() cannot fail here: "17,50"
        // becomes "17.50".
        period[period.find(',')] = '.';
        problems_.Hint(number, Quoted(price) +
                                   " has a decimal comma, which ends the price field: write "
                                   "prices with a period (" +
                                   period + ")");
    }

    void LookForOtherQuotes(std::string_view text, std::size_t number) {
        // Single quotes, and the typographic ones (in UTF-8, as the text is decoded).
        static constexpr std::string_view kOpening[] = {"'", "\u2018", "\u201C", "\u201E"};
        // Matched by index with kOpening: the same mark closes one pair and opens another, so a
        // field must begin and end with marks of the same pair.
        static constexpr std::string_view kClosing[] = {"'", "\u2019", "\u201D", "\u201C"};
        for (std::size_t i = 0; i < std::size(kOpening); ++i) {
            // The field must have room for both marks; otherwise a lone ' would count as its own
            // opening and closing quote.
            if (text.size() < kOpening[i].size() + kClosing[i].size() ||
                !text.starts_with(kOpening[i]) || !text.ends_with(kClosing[i])) {
                continue;
            }
            quotes_ = true;
            problems_.Hint(number, std::string("the fields are enclosed in ") +
                                       (i == 0 ? "single" : "typographic") + " quotes (" +
                                       std::string(text) +
                                       "), which the program keeps as part of the text: enclose "
                                       "them in straight double quotes (\"), or in none");
            return;
        }
    }

    bool utf16_;
    ProblemList& problems_;
    std::vector<Field> fields_;
    std::size_t semicolonsInLine_ = 0, tabsInLine_ = 0;
    bool semicolons_ = false, tabs_ = false, header_ = false, emptyColumns_ = false,
         decimalComma_ = false, money_ = false, quotes_ = false;
};

}  // namespace

// Lines are numbered from 1, and empty ones count too, because ProblemList::Finish() joins a hint
// to the problems with the same line number.
void LookForExportShapes(std::string_view text, PriceListEncoding encoding, ProblemList& problems) {
    ExportShapes shapes(encoding, problems);
    std::size_t number = 1;
    for (std::size_t start = 0; start < text.size() && !shapes.AllFound(); ++number) {
        // A last line without a line end stops at the end of the text and is looked at like the
        // others. Quotes play no part here: a line end inside a quoted field still ends the line.
        std::size_t end = start;
        while (end < text.size() && !IsLineEndCharacter(text[end])) ++end;
        shapes.LookAtLine(text.substr(start, end - start), number);
        start = end + LineEndLength(text, end);
    }
}

}  // namespace dishmere::pricecheck
