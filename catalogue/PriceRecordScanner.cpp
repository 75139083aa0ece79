#include "catalogue/PriceRecordScanner.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include <bit>

#include "catalogue/LineEnd.h"

namespace dishmere {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first position from `from` on whose character is `a`, `b` or `c`, or the text's end.
// Sixteen characters at a time where the processor has SSE2, as every x86-64 one has.
std::size_t FindFirstOf(std::string_view text, std::size_t from, char a, char b, char c) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    const __m128i wantC = _mm_set1_epi8(c);
    while (from + 16 <= text.size()) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, wantA), _mm_cmpeq_epi8(chunk, wantB)),
                         _mm_cmpeq_epi8(chunk, wantC));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
        from += 16;
    }
#endif
    while (from < text.size() && text[from] != a && text[from] != b && text[from] != c) ++from;
    return from;
}

}  // namespace

PriceRecordScanner::PriceRecordScanner(std::string_view text) : text_(text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        Fail(LineNumberAt(text, nul),
             "the file holds NUL bytes; it is not a text file (UTF-16 without a byte order mark?)");
    }
}

bool PriceRecordScanner::Fail(std::size_t line, std::string explanation) {
    error_ = GeneralError(line, std::move(explanation));
    done_ = true;
    return false;
}

bool PriceRecordScanner::AtEndOfText() const {
    std::size_t i = pos_;
    while (i < text_.size() && IsBlank(text_[i])) ++i;
    return i == text_.size();
}

bool PriceRecordScanner::AtBlankLine() const {
    std::size_t i = pos_;
    while (i < text_.size() && IsBlank(text_[i])) ++i;
    return i == text_.size() || IsLineEndCharacter(text_[i]);
}

bool PriceRecordScanner::RestIsBlank() const {
    for (std::size_t i = pos_; i < text_.size(); ++i) {
        if (!IsBlank(text_[i]) && !IsLineEndCharacter(text_[i])) return false;
    }
    return true;
}

bool PriceRecordScanner::SkipBlankLinesAndCheckEnd() {
    for (;;) {
        std::size_t i = pos_;
        while (i < text_.size() && IsBlank(text_[i])) ++i;
        if (i == text_.size()) {
            pos_ = i;
            return true;
        }
        if (!IsLineEndCharacter(text_[i])) return false;
        pos_ = i;
        ConsumeLineEnd();
    }
}

void PriceRecordScanner::ConsumeLineEnd() {
    pos_ += LineEndLength(text_, pos_);
    ++line_;
}

// Reads one field; gives how it ended, or an error explanation. The value is a view of the
// text itself, or of `scratch` when a doubled quote had to be undone.
const char* PriceRecordScanner::ReadField(std::string_view& value, std::string& scratch,
                                          FieldEnd& end) {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '"') {
        ++pos_;
        const std::size_t start = pos_;
        bool inScratch = false;
        for (;;) {
            const std::size_t stop = FindFirstOf(text_, pos_, '"', '\r', '\n');
            if (stop == text_.size() || text_[stop] != '"') {
                return "a quoted field has no closing quote on its line";
            }
            if (stop + 1 < text_.size() && text_[stop + 1] == '"') {
                // A doubled quote stands for one quote.
                if (!inScratch) scratch.clear();
                inScratch = true;
                scratch.append(text_.substr(pos_, stop - pos_)).append(1, '"');
                pos_ = stop + 2;
                continue;
            }
            if (inScratch) {
                scratch.append(text_.substr(pos_, stop - pos_));
                value = scratch;
            } else {
                value = text_.substr(start, stop - start);
            }
            pos_ = stop + 1;
            break;
        }
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEndCharacter(text_[pos_])) {
            return "there is text after the closing quote of a field";
        }
    } else {
        const std::size_t start = pos_;
        pos_ = FindFirstOf(text_, pos_, ',', '\r', '\n');
        std::size_t stop = pos_;
        while (stop > start && IsBlank(text_[stop - 1])) --stop;
        value = text_.substr(start, stop - start);
    }
    if (pos_ == text_.size()) {
        end = FieldEnd::EndOfText;
    } else if (text_[pos_] == ',') {
        end = FieldEnd::Comma;
        ++pos_;
    } else {
        end = FieldEnd::LineEnd;
        ConsumeLineEnd();
    }
    return nullptr;
}

bool PriceRecordScanner::Next(PriceRecordView& record) {
    if (done_) return false;
    // Blank lines are skipped only where a line may begin: at the start and after a record
    // that ended its line. After a comma another field must follow.
    if (end_ != FieldEnd::Comma && SkipBlankLinesAndCheckEnd()) {
        done_ = true;
        return false;
    }
    const std::size_t line = line_;
    std::size_t priceLine = 0;
    std::string_view values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (AtEndOfText()) return Fail(line, "the file ends inside a record");
        // A record's fields may run over several lines, but never over a blank line, which
        // stands between records.
        if (i > 0 && end_ == FieldEnd::LineEnd && AtBlankLine()) {
            if (RestIsBlank()) return Fail(line, "the file ends inside a record");
            return Fail(line_, "a blank line stands inside the record that begins on line " +
                                   std::to_string(line) +
                                   "; a record's three fields are never split by a blank line");
        }
        priceLine = line_;
        if (const char* problem = ReadField(values[i], scratch_[i], end_)) {
            return Fail(priceLine, problem);
        }
        if (i < 2 && end_ == FieldEnd::EndOfText) {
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

std::optional<PriceListError> ScanPriceRecords(std::string_view text,
                                               const std::function<bool(PriceRecord&&)>& onRecord) {
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        if (!onRecord(PriceRecord{std::string(record.brand), std::string(record.priceName),
                                  record.price, record.line})) {
            return std::nullopt;
        }
    }
    return scanner.error();
}

}  // namespace dishmere
