#include "catalogue/PriceRecordScanner.h"

#include <algorithm>
#include <cstring>

#include "catalogue/LineEnd.h"

namespace dishmere {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first `c` from `from` on, or `end`: the C library's search, which looks at many
// characters at a time.
const char* Find(const char* from, const char* end, char c) {
    if (from >= end) return end;
    const void* const found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

// Where `c` stands next from `at_` on, looked for only when reading has passed where it was.
inline void PriceRecordScanner::Advance(Search& search, char c) const {
    if (search.at >= at_) return;
    search.from = at_;
    search.at = Find(at_, end_, c);
}

// Reading went back to `at_`, before where `c` was looked for from: only the part in between
// is looked at again.
void PriceRecordScanner::Rewind(Search& search, char c) const {
    if (at_ >= search.from) return;
    const char* const found = Find(at_, search.from, c);
    if (found != search.from) search.at = found;
    search.from = at_;
}

PriceRecordScanner::PriceRecordScanner(std::string_view text)
    : end_(text.data() + text.size()),
      at_(text.data()),
      cr_{at_, Find(at_, end_, '\r')},
      lf_{at_, Find(at_, end_, '\n')},
      recordStart_(text.data()) {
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

// A line ends at its first CR or LF.
inline const char* PriceRecordScanner::EndOfLine() {
    Advance(cr_, '\r');
    Advance(lf_, '\n');
    return std::min(cr_.at, lf_.at);
}

void PriceRecordScanner::ConsumeLineEnd() {
    at_ += *at_ == '\r' && at_ + 1 < end_ && at_[1] == '\n' ? 2 : 1;
    ++line_;
}

// Reads one field; sets how it ended, or gives an error explanation. The value is a view of
// the text itself, or of `scratch` when a doubled quote had to be undone. A field never goes
// past the end of its line: its quotes and comma are looked for within the line.
inline const char* PriceRecordScanner::ReadField(std::string_view& value, std::string& scratch) {
    at_ = PastBlanks(at_);
    const char* const lineEnd = EndOfLine();
    if (at_ < lineEnd && *at_ == '"') {
        const char* const start = ++at_;
        bool inScratch = false;
        for (;;) {
            const char* const stop = Find(at_, lineEnd, '"');
            if (stop == lineEnd) return "a quoted field has no closing quote on its line";
            if (stop + 1 < lineEnd && stop[1] == '"') {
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
        if (at_ < lineEnd && *at_ != ',') return "there is text after the closing quote of a field";
    } else {
        const char* const start = at_;
        at_ = Find(at_, lineEnd, ',');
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
    Rewind(cr_, '\r');
    Rewind(lf_, '\n');
    at_ = EndOfLine();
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
