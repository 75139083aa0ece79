#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/Currency.h"
#include "catalogue/PriceListError.h"

namespace dishmere {

// One record as the scanner found it. The texts are views of the scanned text, or of the
// scanner's own buffers where a doubled quote was undone: valid until the next record.
struct PriceRecordView {
    std::string_view brand;
    std::string_view priceName;
    Currency price;
    std::size_t line = 0;
};

// Reads the records of decoded text one at a time, in file order.
class PriceRecordScanner {
  public:
    // A text that holds a NUL fails at once, on the NUL's line.
    explicit PriceRecordScanner(std::string_view text);

    // The next record; false at the end of the text or at the first format error, which
    // error() then holds. Once false, it stays false.
    bool Next(PriceRecordView& record);

    const std::optional<PriceListError>& error() const { return error_; }
    // The line where the record read last, or the one that failed, begins.
    std::size_t recordLine() const { return recordLine_; }

    // After a format error in a record, reads on with the line after the one where that
    // record began, as if the text began there. (A record spans three lines at most, so a
    // text with an error on every line is still read once, give or take two lines an error.)
    void ResumeAfterError();

  private:
    enum class FieldEnd { Comma, LineEnd, EndOfText };

    // Where the next CR and the next LF stand (`at`, the end of the text when there is none),
    // looked for from `from` on: again only once reading has passed them, and over the part
    // that reading goes back over after an error, so the text is searched about once for each.
    struct Search {
        const char* from;
        const char* at;
    };
    void Advance(Search& search, char c) const;
    void Rewind(Search& search, char c) const;
    const char* PastBlanks(const char* p) const;
    const char* EndOfLine();  // where the line that reading stands on ends
    bool AtEndOfText() const;
    bool AtBlankLine() const;  // only blanks before the next line end or the end of the text
    bool RestIsBlank() const;  // only blanks and line ends from here on
    bool SkipBlankLinesAndCheckEnd();
    const char* ReadField(std::string_view& value, std::string& scratch);
    void ConsumeLineEnd();
    bool Fail(std::size_t line, std::string explanation);

    const char* end_;
    const char* at_;  // where reading goes on
    Search cr_;
    Search lf_;
    std::size_t line_ = 1;
    const char* recordStart_;  // where the record read last begins
    std::size_t recordLine_ = 1;
    FieldEnd fieldEnd_ = FieldEnd::LineEnd;  // how the last field read ended
    bool done_ = false;
    std::optional<PriceListError> error_;
    std::string scratch_[3];
};

}  // namespace dishmere
