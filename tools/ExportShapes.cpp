#include "tools/ExportShapes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/LineEnd.h"

namespace dishmere::pricecheck {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class ExportShapes {
  public:
    explicit ExportShapes(ProblemList& problems) : problems_(problems) {}

    bool AllFound() const { return semicolons_ && emptyColumns_ && decimalComma_ && quotes_; }

    void LookAtLine(std::string_view line, std::size_t number) {
        SplitFields(line);
        if (!semicolons_ && fields_.size() == 1 && semicolonsInLine_ >= 2) {
            semicolons_ = true;
            problems_.Hint(number,
                           "the fields are separated by semicolons, as spreadsheets save CSV "
                           "in some languages: save the price list with commas between the "
                           "fields");
        }
        if (!emptyColumns_ && fields_.size() >= 4 && fields_.back().text.empty() &&
            fields_[fields_.size() - 2].text.empty() && !fields_.front().text.empty()) {
            emptyColumns_ = true;
            problems_.Hint(number,
                           "the line ends in empty fields (\",,\"), as a spreadsheet writes "
                           "empty columns: delete the commas after the price");
        }
        if (!decimalComma_) LookForDecimalComma(number);
        for (const Field& field : fields_) {
            if (quotes_) break;
            if (!field.quoted) LookForOtherQuotes(field.text, number);
        }
    }

  private:
    struct Field {
        std::string_view text;  // less blanks around it, with its double quotes
        bool quoted = false;
    };

    // The fields of a line as the commas outside double quotes divide it.
    void SplitFields(std::string_view line) {
        fields_.clear();
        semicolonsInLine_ = 0;
        bool inQuotes = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '"') inQuotes = !inQuotes;
            if (inQuotes) continue;
            if (i < line.size() && line[i] == ';') ++semicolonsInLine_;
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
        period[period.find(',')] = '.';
        problems_.Hint(number, Quoted(price) +
                                   " has a decimal comma, which ends the price field: write "
                                   "prices with a period (" +
                                   period + ")");
    }

    void LookForOtherQuotes(std::string_view text, std::size_t number) {
        // Single quotes, and the typographic ones (in UTF-8, as the text is decoded).
        static constexpr std::string_view kOpening[] = {"'", "\u2018", "\u201C", "\u201E"};
        static constexpr std::string_view kClosing[] = {"'", "\u2019", "\u201D", "\u201C"};
        for (std::size_t i = 0; i < std::size(kOpening); ++i) {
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

    ProblemList& problems_;
    std::vector<Field> fields_;
    std::size_t semicolonsInLine_ = 0;
    bool semicolons_ = false, emptyColumns_ = false, decimalComma_ = false, quotes_ = false;
};

}  // namespace

void LookForExportShapes(std::string_view text, ProblemList& problems) {
    ExportShapes shapes(problems);
    std::size_t number = 1;
    for (std::size_t start = 0; start < text.size() && !shapes.AllFound(); ++number) {
        std::size_t end = start;
        while (end < text.size() && !IsLineEndCharacter(text[end])) ++end;
        shapes.LookAtLine(text.substr(start, end - start), number);
        start = end + LineEndLength(text, end);
    }
}

}  // namespace dishmere::pricecheck
