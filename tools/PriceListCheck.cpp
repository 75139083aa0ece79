#include "tools/PriceListCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "catalogue/BrandPicture.h"
#include "catalogue/LineEnd.h"
#include "catalogue/PriceList.h"

// The check runs in three phases over one read of the file: the scan, which reads every
// record and reads on after a format error; the checks of each record as it is read (keys,
// price names, prices, the listing order); and the checks of each brand once all are read
// (its seven prices, its picture). Nothing is kept per record but its key, so a list of
// millions of records takes a few times its own size.

namespace dishmere {

namespace {

namespace fs = std::filesystem;
using Severity = PriceListProblem::Severity;

// Problems of one kind listed one by one; the ones after them are summed up in one more.
constexpr std::size_t kListedAlike = 100;
// Lines scanned at a time.
constexpr std::size_t kWindowLines = 256;

// A text of the file in quotes; a long one cut short (at a character's start), since nobody
// reads a brand of a million characters.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 200;
    if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) +
           " bytes)";
}

// Permission bits as chmod writes them: "0640".
std::string ModeText(fs::perms perms) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms & fs::perms::mask));
    return text;
}

// ---------------------------------------------------------------------------------------------
// The problems found, listed one by one up to a limit for each kind.

enum class Kind {
    Format,         // the scanner stops here
    Key,            // a key given again
    PriceName,      // none of the seven
    Price,          // zero or less
    Listing,        // a brand listed again
    MissingPrices,  // a brand lacking price names
    PictureName,    // a brand that cannot name its picture file
    Picture,        // missing, cut short, unreadable, a link out of the folder
    Access,         // what other users cannot read or enter
    Ignored,        // text after an end-of-file byte
};
constexpr std::size_t kKinds = 10;

struct KindInfo {
    Severity severity;
    const char* plural;  // for the entry that sums up those not listed
};
constexpr KindInfo kKindInfo[kKinds] = {
    {Severity::StopsStartUp, "format errors"},
    {Severity::StopsStartUp, "prices given again"},
    {Severity::Warning, "records with an unknown price name"},
    {Severity::Warning, "prices of zero or less"},
    {Severity::Warning, "brands listed again"},
    {Severity::Unpriceable, "brands lacking prices"},
    {Severity::Warning, "brands that cannot name a picture file"},
    {Severity::Warning, "picture problems"},
    {Severity::Warning, "files and folders that other users cannot reach"},
    {Severity::Warning, "ignored texts"},
};

class ProblemList {
  public:
    explicit ProblemList(std::vector<PriceListProblem>& problems) : problems_(problems) {}

    // Counts a problem and lists it while fewer than the limit of its kind are listed;
    // `text()` makes its text only then.
    template <typename MakeText>
    void Add(Kind kind, std::size_t line, MakeText&& text) {
        Tally& tally = tallies_[static_cast<std::size_t>(kind)];
        if (tally.listed == kListedAlike) {
            if (tally.unlisted++ == 0) tally.firstUnlisted = line;
            return;
        }
        ++tally.listed;
        problems_.push_back({kKindInfo[static_cast<std::size_t>(kind)].severity, line, text()});
    }

    // The likely cause of what is wrong on `line`, said in the first problem found there.
    void Hint(std::size_t line, std::string text) { hints_.emplace_back(line, std::move(text)); }

    // Sums up what was not listed, places the hints and puts everything in the order of the
    // file.
    void Finish() {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            const Tally& tally = tallies_[kind];
            if (tally.unlisted == 0) continue;
            std::string text = "this and " + std::to_string(tally.unlisted - 1) + " more " +
                               kKindInfo[kind].plural + " after the first " +
                               std::to_string(kListedAlike) + " are not listed one by one";
            if (static_cast<Kind>(kind) == Kind::Format) {
                text +=
                    ". Is the file saved with commas between the fields? Correct the errors "
                    "above and check again";
            }
            problems_.push_back(
                {kKindInfo[kind].severity, tally.firstUnlisted, std::move(text), tally.unlisted});
        }
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
        for (auto& [line, hint] : hints_) {
            const auto [first, last] =
                std::equal_range(problems_.begin(), problems_.end(), PriceListProblem{{}, line, {}},
                                 [](const auto& a, const auto& b) { return a.line < b.line; });
            // An error there is what the hint explains best.
            auto at = std::find_if(
                first, last, [](const auto& p) { return p.severity == Severity::StopsStartUp; });
            if (at == last) at = first;
            if (at != last) {
                at->text += "; " + hint;
            } else {
                problems_.insert(last, {Severity::Warning, line, std::move(hint)});
            }
        }
    }

  private:
    struct Tally {
        std::size_t listed = 0;
        std::size_t unlisted = 0;
        std::size_t firstUnlisted = 0;
    };
    std::vector<PriceListProblem>& problems_;
    std::array<Tally, kKinds> tallies_{};
    std::vector<std::pair<std::size_t, std::string>> hints_;
};

// ---------------------------------------------------------------------------------------------
// Reading the file once, as the program does.

struct Unreadable {
    bool missing = false;
    std::string text;
};

// The bytes of the file, or why the program could not read them.
std::variant<std::string, Unreadable> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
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
    const auto close = [](std::FILE* f) { std::fclose(f); };
    const std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(path.c_str(), "rb"), close);
    if (!file) return Unreadable{false, cannot + "the file cannot be opened for reading"};
    // The size the file has now, plus a byte to meet its end in the same read; a file that
    // grows meanwhile is read on to its end.
    const std::uintmax_t size = fs::file_size(path, ec);
    std::string bytes(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        length += std::fread(bytes.data() + length, 1, bytes.size() - length, file.get());
        if (length < bytes.size()) break;
        bytes.resize(bytes.size() * 2);
    }
    if (std::ferror(file.get())) {
        return Unreadable{false, cannot + "the file cannot be read to its end"};
    }
    bytes.resize(length);  // no shrink_to_fit: it would copy the whole text for a byte
    return bytes;
}

struct Decoded {
    std::string text;
    std::size_t ignoredBytes = 0;  // after an end-of-file byte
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
        return {std::move(bytes), decoded.ignoredBytes};
    }
    if (text.data() == converted.data()) return {std::move(converted), decoded.ignoredBytes};
    return {std::string(text), decoded.ignoredBytes};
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

// ---------------------------------------------------------------------------------------------
// The usual shapes of a spreadsheet's export, each named once, at the first line showing it.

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

// Looks at each line until every shape has been seen once.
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

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// Phase 2: the checks of each record, as it is read.

// Entry numbers found by a hash of their text: open addressing, at most three slots in four
// taken, each slot the entry's number and its hash, so that growing reads no entry.
class HashIndex {
  public:
    // The entry stored under `hash` that `same` accepts; when there is none, `next` is stored.
    template <typename Same>
    std::optional<std::uint32_t> FindOrAdd(std::uint32_t hash, std::size_t next, Same&& same) {
        if (next >= UINT32_MAX) throw std::length_error("too many entries to index");
        if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.entryPlusOne == 0) {
                slot = {static_cast<std::uint32_t>(next + 1), hash};
                ++used_;
                return std::nullopt;
            }
            if (slot.hash == hash && same(slot.entryPlusOne - 1)) return slot.entryPlusOne - 1;
        }
    }

  private:
    struct Slot {
        std::uint32_t entryPlusOne = 0;
        std::uint32_t hash = 0;
    };
    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.entryPlusOne == 0) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].entryPlusOne != 0) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Entries in blocks of a fixed size: growing never copies them, so the peak is what they
// take, not half as much again as a doubling array's move would.
template <typename T>
class BlockList {
  public:
    void push_back(const T& entry) {
        if (size_ % kBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        blocks_.back()[size_ % kBlock] = entry;
        ++size_;
    }
    T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kBlock = 16384;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

std::uint32_t Hash32(std::string_view text) {
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The seven price names, by bit.
constexpr std::size_t kNames = 7;
std::string_view PriceNameOfBit(std::size_t bit) {
    return bit < 6 ? kPieceNames[bit] : kCompletePlaceSetting;
}
std::optional<std::size_t> BitOfPriceName(std::string_view name) {
    for (std::size_t bit = 0; bit < kNames; ++bit) {
        if (PriceNameOfBit(bit) == name) return bit;
    }
    return std::nullopt;
}

class RecordChecks {
  public:
    struct Brand {
        std::uint64_t text = 0;         // see Texts
        std::uint64_t firstLine = 0;    // its first record
        std::uint64_t lastRunLine = 0;  // where it was listed last; 0 while never
        std::uint32_t length = 0;
        std::uint8_t names = 0;  // the bits of the seven price names it has
    };

    RecordChecks(std::string_view text, ProblemList& problems) : text_(text), problems_(problems) {}

    void Check(const PriceRecordView& record) {
        ++records_;
        const bool listed = FindBrand(record);
        CheckKey(record);
        const std::optional<std::size_t> bit = BitOfPriceName(record.priceName);
        if (!bit) {
            problems_.Add(Kind::PriceName, record.line, [&] {
                return "the price name " + Quoted(record.priceName) +
                       " is none of the seven, so it is never used";
            });
        }
        if (record.price.Units() <= 0) {
            problems_.Add(Kind::Price, record.line, [&] {
                return "the price " + record.price.ToPlainText() + " of " +
                       Quoted(record.priceName) + " for " + Quoted(record.brand) +
                       " is zero or less";
            });
        }
        if (listed) CheckListing(record);
        if (bit) brands_[current_].names |= static_cast<std::uint8_t>(1u << *bit);
        if (!blankInBrand_ && !record.brand.empty() &&
            (IsBlank(record.brand.front()) || IsBlank(record.brand.back()))) {
            blankInBrand_ = true;
            const bool atEnd = IsBlank(record.brand.back());
            problems_.Hint(record.line, "the brand " + Quoted(record.brand) +
                                            (atEnd ? " ends" : " begins") +
                                            " with a blank inside its quotes, which belongs to "
                                            "the brand (its picture is " +
                                            Quoted(std::string(record.brand) + ".gif") +
                                            "): remove it if it is not meant");
        }
    }

    std::size_t records() const { return records_; }
    const BlockList<Brand>& brands() const { return brands_; }
    std::string_view TextOf(const Brand& brand) const { return View(brand.text, brand.length); }

  private:
    // A text kept: an offset into the file's text, or, with the top bit, into copies_, where
    // the texts whose doubled quotes were undone go.
    static constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;
    std::uint64_t Keep(std::string_view text) {
        if (text.data() >= text_.data() &&
            text.data() + text.size() <= text_.data() + text_.size()) {
            return static_cast<std::uint64_t>(text.data() - text_.data());
        }
        const std::uint64_t at = copies_.size() | kCopied;
        copies_.append(text);
        return at;
    }
    std::string_view View(std::uint64_t text, std::uint32_t length) const {
        if (text & kCopied) return std::string_view(copies_).substr(text & ~kCopied, length);
        return text_.substr(text, length);
    }
    static std::uint32_t LengthOf(std::string_view text) {
        if (text.size() >= UINT32_MAX) throw std::length_error("a field too long to check");
        return static_cast<std::uint32_t>(text.size());
    }

    // The first record of every key; brand and price name joined, with nothing between.
    struct Key {
        std::uint64_t priceName = 0;
        std::uint64_t line = 0;
        std::uint32_t brand = 0;  // in brands_
        std::uint32_t priceNameLength = 0;
    };

    void CheckKey(const PriceRecordView& record) {
        std::string& joined = joined_;  // kept, so that joining allocates nothing
        joined.clear();
        joined.reserve(record.brand.size() + record.priceName.size());
        joined.append(record.brand).append(record.priceName);
        const auto first = keyIndex_.FindOrAdd(Hash32(joined), keys_.size(), [&](std::uint32_t i) {
            const Key& key = keys_[i];
            const std::string_view brand = TextOf(brands_[key.brand]);
            const std::string_view name = View(key.priceName, key.priceNameLength);
            return brand.size() + name.size() == joined.size() &&
                   joined.compare(0, brand.size(), brand) == 0 &&
                   joined.compare(brand.size(), name.size(), name) == 0;
        });
        if (!first) {
            keys_.push_back({Keep(record.priceName), record.line,
                             static_cast<std::uint32_t>(current_), LengthOf(record.priceName)});
            return;
        }
        const Key& key = keys_[*first];
        const std::string_view brand = TextOf(brands_[key.brand]);
        const std::string_view name = View(key.priceName, key.priceNameLength);
        problems_.Add(Kind::Key, record.line, [&] {
            const std::string given =
                brand == record.brand
                    ? "the price of " + Quoted(record.priceName) + " for " + Quoted(record.brand) +
                          " is given again"
                    : "the brand " + Quoted(record.brand) + " with the price name " +
                          Quoted(record.priceName) + " makes the key " + Quoted(joined) +
                          ", the same as brand " + Quoted(brand) + " with " + Quoted(name);
            return given + "; line " + std::to_string(key.line) +
                   " gives it first (the program refuses the whole file)";
        });
    }

    // The brand of the record, found or added; true when the program lists it here. The
    // listing rule of the program: a brand is listed whenever it differs from the brand of the
    // record before (the first record is compared with the empty text).
    bool FindBrand(const PriceRecordView& record) {
        const bool sameBrand =
            records_ > 1 ? record.brand == TextOf(brands_[current_]) : record.brand.empty();
        if (records_ > 1 && sameBrand) return false;
        const auto found = brandIndex_.FindOrAdd(
            Hash32(record.brand), brands_.size(),
            [&](std::uint32_t i) { return TextOf(brands_[i]) == record.brand; });
        if (found) {
            current_ = *found;
        } else {
            current_ = brands_.size();
            brands_.push_back({Keep(record.brand), record.line, 0, LengthOf(record.brand), 0});
        }
        return !sameBrand;
    }

    void CheckListing(const PriceRecordView& record) {
        Brand& brand = brands_[current_];
        if (brand.lastRunLine != 0) {
            problems_.Add(Kind::Listing, record.line, [&] {
                return "the brand " + Quoted(record.brand) + " is listed again here; it was " +
                       "listed at line " + std::to_string(brand.lastRunLine) +
                       " already. Keep all of a brand's records together";
            });
        }
        brand.lastRunLine = record.line;
    }

    std::string_view text_;
    ProblemList& problems_;
    std::string copies_;
    std::string joined_;
    BlockList<Key> keys_;
    HashIndex keyIndex_;
    BlockList<Brand> brands_;  // in the order first seen
    HashIndex brandIndex_;
    std::size_t current_ = 0;  // the brand of the record before
    std::size_t records_ = 0;
    bool blankInBrand_ = false;
};

// ---------------------------------------------------------------------------------------------
// Phase 3: the checks of each brand, once every record is read.

const char* FileTypeName(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "no regular file";
    }
}

// A path less a separator at its end ("/srv/data/" is "/srv/data").
fs::path WithoutTrailingSeparator(fs::path path) {
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

bool Inside(const fs::path& path, const fs::path& folder) {
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && rest != path.end();
}

// Letters of ASCII in lower case: the other letters of a name stay as they are.
std::string FoldedCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

class PictureChecks {
    static constexpr std::string_view kGif = ".gif";
    static constexpr std::size_t kLongestFileName = 255;  // bytes, on the usual file systems

  public:
    PictureChecks(std::string folder, const PictureCheck& pictureCheck, ProblemList& problems)
        : folder_(std::move(folder)), pictureCheck_(pictureCheck), problems_(problems) {
        if (!folder_.empty() && folder_.back() != '/' && folder_.back() != '\\') folder_ += '/';
        std::error_code ec;
        realFolder_ = WithoutTrailingSeparator(
            fs::weakly_canonical(folder_.empty() ? fs::path(".") : fs::path(folder_), ec));
    }

    void Check(std::string_view brand, std::size_t line) {
        if (brand.size() + kGif.size() > kLongestFileName) {
            problems_.Add(Kind::PictureName, line, [&] {
                return "the picture name of the brand " + Quoted(brand) + " is " +
                       std::to_string(brand.size() + kGif.size()) +
                       " bytes long, longer than a file name can be (" +
                       std::to_string(kLongestFileName) + "); it is listed, but shows no picture";
            });
            return;
        }
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name) {
            problems_.Add(Kind::PictureName, line, [&] {
                return "the brand " + Quoted(brand) +
                       " cannot name a picture file in the data folder (it holds a path "
                       "separator); it is listed, but shows no picture";
            });
            return;
        }
        const std::string path = folder_ + *name;
        const auto problem = [&](const std::string& what) {
            problems_.Add(Kind::Picture, line, [&] {
                return "the picture " + Quoted(*name) + " of the brand " + Quoted(brand) + what;
            });
        };
        std::error_code ec;
        const fs::file_status link = fs::symlink_status(path, ec);
        if (link.type() == fs::file_type::none) {  // a name too long, a folder not entered
            problem(" cannot be looked at: " + ec.message());
            return;
        }
        const fs::file_status status = fs::status(path, ec);
        if (link.type() == fs::file_type::not_found) {
            if (const std::string other = OtherCase(*name); !other.empty()) {
                problem(" is missing; " + Quoted(other) +
                        " is there, but the name must match the brand's letter case exactly");
            } else {
                problem(" is missing; put it in " + folder_);
            }
            return;
        }
        if (fs::is_symlink(link)) {
            const fs::path target = fs::weakly_canonical(path, ec);
            if (status.type() == fs::file_type::not_found) {
                problem(" is a symbolic link to " + fs::read_symlink(path, ec).string() +
                        ", which does not exist");
                return;
            }
            if (!ec && !Inside(target, realFolder_)) {
                problem(" is a symbolic link leading outside the data folder, to " +
                        target.string() + ": keep the pictures themselves in " + folder_);
            }
        }
        if (status.type() != fs::file_type::regular) {
            problem(std::string(" is ") + FileTypeName(status.type()) +
                    ", not a picture file; the program shows no picture for it");
            return;
        }
        if ((status.permissions() & fs::perms::others_read) == fs::perms::none) {
            problems_.Add(Kind::Access, line, [&] {
                return "other users cannot read the picture " + Quoted(*name) + " (mode " +
                       ModeText(status.permissions()) +
                       "), so the counter user sees none: chmod a+r \"" + path + "\"";
            });
        }
        switch (pictureCheck_(path).kind) {
            case PictureOutcome::Kind::Loads:
                break;
            case PictureOutcome::Kind::CutShort:
                problem(" is cut short (an incomplete copy?); the program shows no picture for it");
                break;
            case PictureOutcome::Kind::Unreadable:
                problem(" is no picture the program can read (no GIF, damaged, or too large)");
                break;
        }
    }

  private:
    // A file of the folder whose name differs from `name` in letter case only, or nothing.
    std::string OtherCase(const std::string& name) {
        if (!listed_) {
            listed_ = true;
            std::error_code ec;
            for (fs::directory_iterator it(folder_.empty() ? "." : folder_, ec), end;
                 !ec && it != end; it.increment(ec)) {
                const std::string file = it->path().filename().string();
                byFoldedName_.emplace(FoldedCase(file), file);
            }
        }
        const auto found = byFoldedName_.find(FoldedCase(name));
        return found == byFoldedName_.end() ? std::string() : found->second;
    }

    std::string folder_;
    fs::path realFolder_;
    const PictureCheck& pictureCheck_;
    ProblemList& problems_;
    bool listed_ = false;
    std::map<std::string, std::string> byFoldedName_;
};

void CheckBrands(const RecordChecks& records, const std::string& dataDirectory,
                 const PictureCheck& pictureCheck, ProblemList& problems) {
    PictureChecks pictures(dataDirectory, pictureCheck, problems);
    const auto& brands = records.brands();
    for (std::size_t i = 0; i < brands.size(); ++i) {
        const RecordChecks::Brand& brand = brands[i];
        const std::string_view text = records.TextOf(brand);
        const std::size_t line = static_cast<std::size_t>(brand.firstLine);
        if (brand.names != (1u << kNames) - 1) {
            problems.Add(Kind::MissingPrices, line, [&] {
                std::string missing;
                for (std::size_t bit = 0; bit < kNames; ++bit) {
                    if (brand.names & (1u << bit)) continue;
                    missing += (missing.empty() ? "" : ", ") + Quoted(PriceNameOfBit(bit));
                }
                return "the brand " + Quoted(text) + " has no price for " + missing +
                       ", so no order of it can be priced";
            });
        }
        pictures.Check(text, line);
    }
}

// ---------------------------------------------------------------------------------------------
// Whether the counter user, who is not the administrator, can reach the files at all.

// Every folder on the way to `folder`, as written and with its links resolved.
std::set<fs::path> FoldersOnTheWay(const fs::path& folder) {
    std::set<fs::path> folders;
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    for (fs::path way : {absolute.lexically_normal(), fs::weakly_canonical(absolute, ec)}) {
        for (way = WithoutTrailingSeparator(way); !way.empty(); way = way.parent_path()) {
            folders.insert(way);
            if (way == way.root_path() || !way.has_relative_path()) break;
        }
    }
    return folders;
}

void CheckAccess(const std::string& path, const std::string& dataDirectory, ProblemList& problems) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if ((status.permissions() & fs::perms::others_read) == fs::perms::none) {
        problems.Add(Kind::Access, 0, [&] {
            return "other users cannot read the price list (mode " +
                   ModeText(status.permissions()) +
                   "); the program runs as the counter user, who must be able to read it: "
                   "chmod a+r \"" +
                   path + "\"";
        });
    }
    std::set<fs::path> reported;
    const auto checkWay = [&](const fs::path& folder, const char* toWhat) {
        for (const fs::path& on : FoldersOnTheWay(folder)) {
            const fs::file_status folderStatus = fs::status(on, ec);
            if (ec || (folderStatus.permissions() & fs::perms::others_exec) != fs::perms::none ||
                !reported.insert(on).second) {
                continue;
            }
            problems.Add(Kind::Access, 0, [&] {
                return "other users cannot enter the folder " + on.string() + " (mode " +
                       ModeText(folderStatus.permissions()) +
                       "), so the counter user cannot reach " + toWhat + ": chmod a+x \"" +
                       on.string() + "\"";
            });
        }
    };
    const fs::path list = fs::path(path).parent_path();
    checkWay(list.empty() ? fs::path(".") : list, "the price list");
    checkWay(dataDirectory.empty() ? fs::path(".") : fs::path(dataDirectory), "the pictures");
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

    BlankLinesWithNul(text, problems);
    LookForExportShapes(text, problems);
    RecordChecks records(text, problems);
    ScanWithRecovery(text, problems, [&](const PriceRecordView& record) {
        reachedLine = record.line;
        records.Check(record);
    });
    report.records = records.records();
    report.brands = records.brands().size();
    CheckBrands(records, dataDirectory, pictureCheck, problems);
}

}  // namespace

bool PriceListReport::WouldStart() const {
    return fileReadable && complete &&
           std::none_of(problems.begin(), problems.end(),
                        [](const auto& p) { return p.severity == Severity::StopsStartUp; });
}

bool PriceListReport::Passes() const {
    return WouldStart() && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::Unpriceable;
           });
}

PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureCheck) {
    PriceListReport report;
    ProblemList problems(report.problems);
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
