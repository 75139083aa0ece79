#include "catalogue/PriceRecordScanner.h"

#include "catalogue/LineEnd.h"

namespace dishmere {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first character from `from` on that is `a`, CR or LF, or `end`.
const char* FindOrLineEnd(const char* from, const char* end, char a) {
    while (from < end && *from != a && !IsLineEndCharacter(*from)) ++from;
    return from;
}

}  // namespace

PriceRecordScanner::PriceRecordScanner(std::string_view text)
    : end_(text.data() + text.size()), at_(text.data()), recordStart_(text.data()) {
    if (const std::size_t firstNul = text.find('\0'); firstNul != std::string_view::npos) {
        Fail(LineNumberAt(text, firstNul),
             "the file holds NUL bytes; it is not a text file (UTF-16 without a byte order mark?)");
    }
}

bool PriceRecordScanner::Fail(std::size_t line, std::string explanation) {
    error_ = GeneralError(line, std::move(explanation));
    done_ = true;
    return false;
}

inline const char* PriceRecordScanner::PastBlanks(const char* p) const {
    while (p < end_ && IsBlank(*p)) ++p;
    return p;
}

bool PriceRecordScanner::AtEndOfText() const { return PastBlanks(at_) == end_; }

bool PriceRecordScanner::AtBlankLine() const {
    const char* const p = PastBlanks(at_);
    return p == end_ || IsLineEndCharacter(*p);
}

bool PriceRecordScanner::RestIsBlank() const {
    for (const char* p = at_; p < end_; ++p) {
        if (!IsBlank(*p) && !IsLineEndCharacter(*p)) return false;
    }
    return true;
}

bool PriceRecordScanner::SkipBlankLinesAndCheckEnd() {
    for (;;) {
        const char* const p = PastBlanks(at_);
        if (p == end_) {
            at_ = p;
            return true;
        }
        if (!IsLineEndCharacter(*p)) return false;
        at_ = p;
        ConsumeLineEnd();
    }
}

void PriceRecordScanner::ConsumeLineEnd() {
    at_ += *at_ == '\r' && at_ + 1 < end_ && at_[1] == '\n' ? 2 : 1;
    ++line_;
}

// Reads one field; sets how it ended, or gives an error explanation. The value is a view of
// the text itself, or of `scratch` when a doubled quote had to be undone.
inline const char* PriceRecordScanner::ReadField(std::string_view& value, std::string& scratch) {
    at_ = PastBlanks(at_);
    if (at_ < end_ && *at_ == '"') {
        const char* const start = ++at_;
        bool inScratch = false;
        for (;;) {
            const char* const stop = FindOrLineEnd(at_, end_, '"');
            if (stop == end_ || *stop != '"') {
                return "a quoted field has no closing quote on its line";
            }
            if (stop + 1 < end_ && stop[1] == '"') {
                // A doubled quote stands for one quote.
                if (!inScratch) scratch.clear();
                inScratch = true;
                scratch.append(at_, static_cast<std::size_t>(stop - at_)).append(1, '"');
                at_ = stop + 2;
                continue;
            }
            if (inScratch) {
                scratch.append(at_, static_cast<std::size_t>(stop - at_));
                value = scratch;
            } else {
                value = std::string_view(start, static_cast<std::size_t>(stop - start));
            }
            at_ = stop + 1;
            break;
        }
        at_ = PastBlanks(at_);
        if (at_ < end_ && *at_ != ',' && !IsLineEndCharacter(*at_)) {
            return "there is text after the closing quote of a field";
        }
    } else {
        const char* const start = at_;
        at_ = FindOrLineEnd(at_, end_, ',');
        const char* stop = at_;
        while (stop > start && IsBlank(stop[-1])) --stop;
        value = std::string_view(start, static_cast<std::size_t>(stop - start));
    }
    if (at_ == end_) {
        fieldEnd_ = FieldEnd::EndOfText;
    } else if (*at_ == ',') {
        fieldEnd_ = FieldEnd::Comma;
        ++at_;
    } else {
        fieldEnd_ = FieldEnd::LineEnd;
        ConsumeLineEnd();
    }
    return nullptr;
}

void PriceRecordScanner::ResumeAfterError() {
    at_ = recordStart_;
    while (at_ < end_ && !IsLineEndCharacter(*at_)) ++at_;
    line_ = recordLine_;
    if (at_ < end_) ConsumeLineEnd();
    fieldEnd_ = FieldEnd::LineEnd;
    done_ = false;
    error_.reset();
}

bool PriceRecordScanner::Next(PriceRecordView& record) {
    if (done_) return false;
    // Blank lines are skipped only where a line may begin: at the start and after a record
    // that ended its line. After a comma another field must follow. (The tests of the
    // characters at hand first spare the searches in the usual case.)
    if (fieldEnd_ != FieldEnd::Comma &&
        (at_ == end_ || IsBlank(*at_) || IsLineEndCharacter(*at_)) && SkipBlankLinesAndCheckEnd()) {
        done_ = true;
        return false;
    }
    const std::size_t line = line_;
    recordStart_ = at_;
    recordLine_ = line;
    std::size_t priceLine = 0;
    std::string_view values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const bool plain = at_ < end_ && !IsBlank(*at_);
        if (!plain && AtEndOfText()) return Fail(line, "the file ends inside a record");
        // A record's fields may run over several lines, but never over a blank line, which
        // stands between records.
        if (i > 0 && fieldEnd_ == FieldEnd::LineEnd && !(plain && !IsLineEndCharacter(*at_)) &&
            AtBlankLine()) {
            if (RestIsBlank()) return Fail(line, "the file ends inside a record");
            return Fail(line_, "a blank line stands inside the record that begins on line " +
                                   std::to_string(line) +
                                   "; a record's three fields are never split by a blank line");
        }
        priceLine = line_;
        if (const char* problem = ReadField(values[i], scratch_[i])) {
            return Fail(priceLine, problem);
        }
        if (i < 2 && fieldEnd_ == FieldEnd::EndOfText) {
            return Fail(line, "the file ends inside a record");
        }
    }
    const std::optional<Currency> price = Currency::Parse(values[2]);
    if (!price) {
        return Fail(priceLine, "the price " + QuotedForExplanation(values[2]) +
                                   " is not a plain decimal number");
    }
    record = PriceRecordView{values[0], values[1], *price, line};
    return true;
}

}  // namespace dishmere
