#pragma once

// A second record splitter, to hold the program's PriceRecordScanner against: written one
// character at a time from the format's rules, with plain indexes and strings, and sharing no
// code with the scanner (only Currency::Parse, whose own tests cover prices, and the
// explanations' quoting). The unit tests and the fuzz target compare the records, the errors
// with their lines and explanations, and the reading on after an error that the price list
// check uses.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Currency.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceRecordScanner.h"

namespace dishmere::reference {

class RecordSplitter {
  public:
    struct Record {
        std::string brand, priceName;
        Currency price;
        std::size_t line = 0;
    };

    explicit RecordSplitter(std::string_view text) : text_(text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\0') {
                Fail(LineOf(i),
                     "the file holds NUL bytes; it is not a text file (UTF-16 without "
                     "a byte order mark?)");
                break;
            }
        }
    }

    // The next record; none at the end of the text or at an error, which error() then holds.
    std::optional<Record> Next() {
        if (stopped_) return std::nullopt;
        if (!afterComma_) {
            // Lines of nothing but blanks stand between records; blanks alone end the text.
            for (;;) {
                const std::size_t pos = pos_, line = line_;
                const Field field = ReadField();
                if (field.blank && field.end == End::LineEnd) continue;
                if (field.blank && field.end == End::EndOfText) {
                    stopped_ = true;
                    return std::nullopt;
                }
                pos_ = pos;
                line_ = line;
                break;
            }
        }
        recordStart_ = pos_;
        recordLine_ = line_;
        Field fields[3];
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t pos = pos_, line = line_;
            Field& field = fields[i];
            field = ReadField();
            if (field.blank && field.end == End::EndOfText) return EndsInside();
            if (i > 0 && fields[i - 1].end == End::LineEnd && field.blank) {
                if (OnlyBlanksAndLineEndsFrom(pos)) return EndsInside();
                return Fail(line, "a blank line stands inside the record that begins on line " +
                                      std::to_string(recordLine_) +
                                      "; a record's three fields are never split by a blank line");
            }
            if (!field.problem.empty()) return Fail(field.line, field.problem);
            if (i < 2 && field.end == End::EndOfText) return EndsInside();
        }
        const std::optional<Currency> price = Currency::Parse(fields[2].value);
        if (!price) {
            return Fail(fields[2].line, "the price " + QuotedForExplanation(fields[2].value) +
                                            " is not a plain decimal number");
        }
        afterComma_ = fields[2].end == End::Comma;
        return Record{fields[0].value, fields[1].value, *price, recordLine_};
    }

    const std::optional<PriceListError>& error() const { return error_; }
    std::size_t recordLine() const { return recordLine_; }

    // After an error: on with the line after the one where the failing record began.
    void ResumeAfterError() {
        pos_ = recordStart_;
        line_ = recordLine_;
        while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
        if (pos_ < text_.size()) SkipLineEnd();
        afterComma_ = false;
        stopped_ = false;
        error_.reset();
    }

  private:
    enum class End { Comma, LineEnd, EndOfText };
    struct Field {
        std::string value;
        bool blank = false;  // not quoted, and nothing but blanks before a line end or the end
        End end = End::EndOfText;
        std::size_t line = 0;
        std::string problem;  // a quoted field that is not closed, or has text after it
    };

    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

    std::size_t LineOf(std::size_t at) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at; ++i) {
            const bool crLf = text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n';
            if (IsLineEnd(text_[i]) && !crLf) ++line;
        }
        return line;
    }

    void SkipLineEnd() {
        const bool crLf = text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
        pos_ += crLf ? 2 : 1;
        ++line_;
    }

    bool OnlyBlanksAndLineEndsFrom(std::size_t at) const {
        for (std::size_t i = at; i < text_.size(); ++i) {
            if (!IsBlank(text_[i]) && !IsLineEnd(text_[i])) return false;
        }
        return true;
    }

    // The field at pos_ and what ends it: a comma, a line end or the end of the text.
    Field ReadField() {
        Field field;
        field.line = line_;
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (pos_ == text_.size() || IsLineEnd(text_[pos_])) {
                    field.problem = "a quoted field has no closing quote on its line";
                    return field;
                }
                if (text_[pos_] == '"') {
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                        field.value += '"';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                field.value += text_[pos_++];
            }
            while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
            if (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) {
                field.problem = "there is text after the closing quote of a field";
                return field;
            }
        } else {
            while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) {
                field.value += text_[pos_++];
            }
            while (!field.value.empty() && IsBlank(field.value.back())) field.value.pop_back();
            field.blank = field.value.empty() && (pos_ == text_.size() || text_[pos_] != ',');
        }
        if (pos_ == text_.size()) {
            field.end = End::EndOfText;
        } else if (text_[pos_] == ',') {
            field.end = End::Comma;
            ++pos_;
        } else {
            field.end = End::LineEnd;
            SkipLineEnd();
        }
        return field;
    }

    std::nullopt_t Fail(std::size_t line, std::string explanation) {
        error_ = GeneralError(line, std::move(explanation));
        stopped_ = true;
        return std::nullopt;
    }
    std::nullopt_t EndsInside() { return Fail(recordLine_, "the file ends inside a record"); }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    bool afterComma_ = false;  // the last record ended at a comma: the next begins right there
    bool stopped_ = false;
    std::size_t recordStart_ = 0;
    std::size_t recordLine_ = 1;
    std::optional<PriceListError> error_;
};

// What differs between the program's scanner and the splitter above on decoded text, read as
// the price list check reads it (on after every error): empty when nothing does. Gives up
// after `steps` records and errors.
inline std::string ScannerDifference(std::string_view text, std::size_t steps = 1000000) {
    PriceRecordScanner scanner(text);
    RecordSplitter splitter(text);
    PriceRecordView view;
    for (std::size_t step = 0; step < steps; ++step) {
        const bool read = scanner.Next(view);
        const std::optional<RecordSplitter::Record> expected = splitter.Next();
        const std::string where = "at step " + std::to_string(step) + ": ";
        if (read != expected.has_value()) {
            return where + (read ? "the scanner read a record on line " + std::to_string(view.line)
                                 : "the scanner read no record");
        }
        if (read) {
            if (view.brand != expected->brand || view.priceName != expected->priceName ||
                view.price != expected->price || view.line != expected->line) {
                return where + "the record on line " + std::to_string(expected->line) +
                       " reads as " + QuotedForExplanation(view.brand) + ", " +
                       QuotedForExplanation(view.priceName) + ", " + view.price.ToPlainText() +
                       " on line " + std::to_string(view.line);
            }
            continue;
        }
        if (scanner.error().has_value() != splitter.error().has_value()) {
            return where + (scanner.error() ? "the scanner failed: " + scanner.error()->explanation
                                            : "the scanner ended without the error " +
                                                  splitter.error()->explanation);
        }
        if (!scanner.error()) return {};
        if (scanner.error()->line != splitter.error()->line ||
            scanner.error()->explanation != splitter.error()->explanation ||
            scanner.recordLine() != splitter.recordLine()) {
            return where + "the scanner failed on line " + std::to_string(scanner.error()->line) +
                   " in the record of line " + std::to_string(scanner.recordLine()) + " (" +
                   scanner.error()->explanation + ") instead of line " +
                   std::to_string(splitter.error()->line) + " in the record of line " +
                   std::to_string(splitter.recordLine()) + " (" + splitter.error()->explanation +
                   ")";
        }
        scanner.ResumeAfterError();
        splitter.ResumeAfterError();
    }
    return {};
}

}  // namespace dishmere::reference
