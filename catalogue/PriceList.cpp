#include "catalogue/PriceList.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace dishmere {

namespace {

std::size_t HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

constexpr std::uint64_t kEntryBits = 0xFFFFFFFFULL;

std::uint64_t HashTag(std::size_t hash) { return (static_cast<std::uint64_t>(hash) >> 32) << 32; }

}  // namespace

std::size_t PriceTable::SlotOf(std::string_view key, std::size_t hash) const {
    const std::size_t mask = index_.size() - 1;
    const std::uint64_t tag = HashTag(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = index_[slot];
        if (held == 0) return slot;
        if ((held & ~kEntryBits) == tag &&
            KeyOf(entries_[static_cast<std::size_t>((held & kEntryBits) - 1)]) == key) {
            return slot;
        }
    }
}

void PriceTable::Reindex(std::size_t slotCount) {
    index_.assign(slotCount, 0);
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::size_t hash = HashKey(KeyOf(entries_[i]));
        std::size_t slot = hash & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = HashTag(hash) | (i + 1);
    }
}

void PriceTable::reserve(std::size_t count) {
    entries_.reserve(count);
    // At most three slots in four are taken, so that a search ends soon.
    std::size_t slots = 16;
    while (slots / 4 * 3 < count) slots *= 2;
    if (slots > index_.size()) Reindex(slots);
}

bool PriceTable::Add(std::string_view key, Currency price) {
    if (index_.empty() || (entries_.size() + 1) > index_.size() / 4 * 3) {
        Reindex(index_.empty() ? 16 : index_.size() * 2);
    }
    const std::size_t hash = HashKey(key);
    const std::size_t slot = SlotOf(key, hash);
    if (index_[slot] != 0) return false;
    if (entries_.size() >= kEntryBits) throw std::length_error("too many prices for a table");
    entries_.push_back(Entry{keys_.size(), key.size(), price});
    keys_.append(key);
    index_[slot] = HashTag(hash) | entries_.size();
    return true;
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (entries_.empty()) return std::nullopt;
    // The key is put together on the stack when it is short, as keys are.
    char local[256];
    std::string longKey;
    std::string_view key;
    if (brand.size() + priceName.size() <= sizeof local) {
        std::copy(priceName.begin(), priceName.end(), std::copy(brand.begin(), brand.end(), local));
        key = std::string_view(local, brand.size() + priceName.size());
    } else {
        longKey.reserve(brand.size() + priceName.size());
        longKey.append(brand).append(priceName);
        key = longKey;
    }
    const std::uint64_t held = index_[SlotOf(key, HashKey(key))];
    if (held == 0) return std::nullopt;
    return entries_[static_cast<std::size_t>((held & kEntryBits) - 1)].price;
}

bool PriceTable::operator==(const PriceTable& other) const {
    if (size() != other.size()) return false;
    for (const Entry& entry : entries_) {
        const std::string_view key = KeyOf(entry);
        if (other.Find(key, std::string_view()) != entry.price) return false;
    }
    return true;
}

// Fills a table from the records of a price list in file order. A record's key is stored at
// once, but its index slot is looked at only some records later, after it has been asked
// into the cache: on a large list, waiting for each slot in turn is most of the time.
class PriceTableLoader {
  public:
    // `records` and `keyBytes`: what the list will probably need, as a reservation.
    PriceTableLoader(PriceTable& table, std::size_t records, std::size_t keyBytes) : table_(table) {
        table_.reserve(records);
        table_.keys_.reserve(keyBytes);
    }

    // The first record whose key was there already, as a failure of its line.
    struct Repeat {
        std::string brand;
        std::string priceName;
        std::size_t line = 0;
    };

    // Takes a record; false once a record taken so far repeats a key (see repeat()).
    bool Add(std::string_view brand, std::string_view priceName, Currency price, std::size_t line) {
        if (table_.entries_.size() + 1 > table_.index_.size() / 4 * 3) {
            if (!Drain()) return false;
            table_.Reindex(table_.index_.size() * 2);
        }
        const std::size_t offset = table_.keys_.size();
        table_.keys_.append(brand).append(priceName);
        const std::string_view key = std::string_view(table_.keys_).substr(offset);
        const std::size_t hash = HashKey(key);
        Prefetch(&table_.index_[hash & (table_.index_.size() - 1)]);
        table_.entries_.push_back(PriceTable::Entry{offset, key.size(), price});
        pending_[(first_ + count_) % kDepth] = Pending{hash, brand.size(), line};
        if (++count_ == kDepth) return IndexOldest();
        return true;
    }

    // Indexes every record still waiting; false when one of them repeats a key.
    bool Drain() {
        while (count_ > 0) {
            if (!IndexOldest()) return false;
        }
        return true;
    }

    const std::optional<Repeat>& repeat() const { return repeat_; }

  private:
    static constexpr std::size_t kDepth = 16;

    struct Pending {
        std::size_t hash = 0;
        std::size_t brandLength = 0;
        std::size_t line = 0;
    };

    static void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(address);
#else
        (void)address;
#endif
    }

    bool IndexOldest() {
        const Pending pending = pending_[first_];
        first_ = (first_ + 1) % kDepth;
        --count_;
        // The records still waiting were stored after this one, in order.
        const std::size_t entry = table_.entries_.size() - count_ - 1;
        const std::string_view key = table_.KeyOf(table_.entries_[entry]);
        const std::size_t slot = table_.SlotOf(key, pending.hash);
        if (table_.index_[slot] != 0) {
            repeat_ = Repeat{std::string(key.substr(0, pending.brandLength)),
                             std::string(key.substr(pending.brandLength)), pending.line};
            // Nothing from this record on belongs to the table.
            table_.keys_.resize(table_.entries_[entry].keyOffset);
            table_.entries_.resize(entry);
            count_ = 0;
            return false;
        }
        table_.index_[slot] = HashTag(pending.hash) | (entry + 1);
        return true;
    }

    PriceTable& table_;
    Pending pending_[kDepth];
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::optional<Repeat> repeat_;
};

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view s) {
    while (!s.empty()) {
        // Plain ASCII, the bulk of a price list, eight bytes at a time.
        while (s.size() >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data(), sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            s.remove_prefix(sizeof word);
        }
        if (s.empty()) break;
        const std::size_t length = Utf8SequenceLength(s);
        if (length == 0) return false;
        s.remove_prefix(length);
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes there are
// kept as the C1 control of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string FromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F) {
            AppendUtf8(out, kWindows1252High[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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

enum class FieldEnd { Comma, LineEnd, EndOfText };

// Walks the decoded text field by field, counting lines (CR LF, LF and a lone CR each end one).
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    std::size_t line() const { return line_; }

    // True when nothing but blanks is left of the text.
    bool AtEndOfText() const {
        std::size_t i = pos_;
        while (i < text_.size() && IsBlank(text_[i])) ++i;
        return i == text_.size();
    }

    // Skips lines that hold nothing but blanks; true when only such lines remain.
    bool SkipBlankLinesAndCheckEnd() {
        for (;;) {
            std::size_t i = pos_;
            while (i < text_.size() && IsBlank(text_[i])) ++i;
            if (i == text_.size()) {
                pos_ = i;
                return true;
            }
            if (!IsLineEnd(text_[i])) return false;
            pos_ = i;
            ConsumeLineEnd();
        }
    }

    // Reads one field; gives how it ended, or an error explanation. The value is a view of
    // the text itself, or of `scratch` when a doubled quote had to be undone; it stays valid
    // until `scratch` is used again.
    const char* Read(std::string_view& value, std::string& scratch, FieldEnd& end) {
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
            if (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) {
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

  private:
    void ConsumeLineEnd() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

PriceListError GeneralError(std::size_t line, std::string explanation) {
    return PriceListError{PriceListFailure::General, line, std::move(explanation)};
}

// The line, counted from 1, that the character at `pos` stands on.
std::size_t LineAt(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        const bool lineEnd =
            text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (lineEnd) ++line;
    }
    return line;
}

// The text of the file's bytes: the bytes themselves when they are UTF-8 already (less a
// byte order mark), else their conversion from Windows-1252, kept in `converted`.
std::string_view DecodeText(std::string_view bytes, std::string& converted) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    if (IsValidUtf8(bytes)) return bytes;
    converted = FromWindows1252(bytes);
    return converted;
}

// Reads the records of decoded text in order, handing each one's brand, price name, price
// and line to `onRecord(brand, priceName, price, line)`, which returns false to stop early.
// The texts it is given are valid only during the call.
template <typename OnRecord>
std::optional<PriceListError> ScanRecords(std::string_view text, OnRecord&& onRecord) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return GeneralError(LineAt(text, nul),
                            "the file holds NUL bytes; it is not a text file (UTF-16?)");
    }
    FieldReader reader(text);
    std::string_view values[3];
    std::string scratch[3];
    // Blank lines are skipped only where a line may begin: at the start and after a record
    // that ended its line. After a comma another field must follow.
    FieldEnd end = FieldEnd::LineEnd;
    for (;;) {
        if (end != FieldEnd::Comma && reader.SkipBlankLinesAndCheckEnd()) break;
        const std::size_t line = reader.line();
        std::size_t priceLine = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            if (reader.AtEndOfText()) {
                return GeneralError(line, "the file ends inside a record");
            }
            priceLine = reader.line();
            if (const char* problem = reader.Read(values[i], scratch[i], end)) {
                return GeneralError(priceLine, problem);
            }
            if (i < 2 && end == FieldEnd::EndOfText) {
                return GeneralError(line, "the file ends inside a record");
            }
        }
        const std::optional<Currency> price = Currency::Parse(values[2]);
        if (!price) {
            return GeneralError(priceLine, "the price \"" + std::string(values[2]) +
                                               "\" is not a plain decimal number");
        }
        if (!onRecord(values[0], values[1], *price, line)) return std::nullopt;
    }
    return std::nullopt;
}

// How many line feeds the text holds.
std::size_t CountLineFeeds(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (found == nullptr) break;
        ++count;
        p = static_cast<const char*>(found) + 1;
    }
    return count;
}

}  // namespace

std::string DecodePriceListText(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodeText(bytes, converted);
    if (text.data() == converted.data()) return converted;
    return std::string(text);
}

std::optional<PriceListError> ScanPriceRecords(std::string_view text,
                                               const std::function<bool(PriceRecord&&)>& onRecord) {
    return ScanRecords(text, [&onRecord](std::string_view brand, std::string_view priceName,
                                         Currency price, std::size_t line) {
        return onRecord(PriceRecord{std::string(brand), std::string(priceName), price, line});
    });
}

PriceListResult ParsePriceList(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodeText(bytes, converted);
    PriceList list;
    // One record a line, as a rule: reserving for every line avoids rehashing on large lists
    // (a file of lone carriage returns is taken at some 64 bytes a record). The keys are
    // shorter than the text they come from.
    PriceTableLoader loader(list.prices, std::max(CountLineFeeds(text), text.size() / 64) + 8,
                            text.size());
    auto error = ScanRecords(text, [&](std::string_view brand, std::string_view priceName,
                                       Currency price, std::size_t line) {
        if (!loader.Add(brand, priceName, price, line)) return false;
        // A brand is listed when it differs from the brand of the record before, which is
        // the brand listed last (or the empty text while none is).
        const std::string_view previousBrand =
            list.brands.empty() ? std::string_view() : std::string_view(list.brands.back());
        if (brand != previousBrand) list.brands.emplace_back(brand);
        return true;
    });
    // A repeated key among the records read comes before any error after them.
    if (loader.Drain() && error) return *error;
    if (const auto& repeat = loader.repeat()) {
        return GeneralError(repeat->line, "the price of \"" + repeat->priceName + "\" for \"" +
                                              repeat->brand + "\" is given twice");
    }
    return list;
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
    }
    if (ec) return GeneralError(0, "the file cannot be examined: " + ec.message());
    if (std::filesystem::is_directory(status)) {
        return GeneralError(0, "a directory stands where the file should be");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return GeneralError(0, "the file cannot be opened for reading");
    // Read in one go into a buffer of the file's size, plus a byte to meet its end in the same
    // read; a file that grows meanwhile (or has no size) is read on to its end.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::size_t capacity = ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t length = 0;
    for (;;) {
        in.read(bytes.get() + length, static_cast<std::streamsize>(capacity - length));
        length += static_cast<std::size_t>(in.gcount());
        if (!in) break;
        auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
        std::memcpy(larger.get(), bytes.get(), length);
        bytes = std::move(larger);
        capacity *= 2;
    }
    if (in.bad()) return GeneralError(0, "the file cannot be read to its end");
    return ParsePriceList(std::string_view(bytes.get(), length));
}

std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price) {
    std::string line;
    auto quoted = [&line](std::string_view field) {
        line += '"';
        for (const char c : field) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    };
    quoted(brand);
    line += ',';
    quoted(priceName);
    line += ',';
    line += price.ToPlainText();
    line += "\r\n";
    return line;
}

}  // namespace dishmere
