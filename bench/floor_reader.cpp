// The floor for reading a price list: as little as a reader of the shop's usual list can do and
// still give what the program's reader gives (every brand to list in file order, a table in
// which a brand's price names can be looked up, a repeated key refused), done as fast as this
// machine allows. In a fresh process, as at start-up:
//
//   floor_reader PATH            prints {"seconds": ..., "records": ..., "brands": ...}
//   floor_reader --compare PATH  reads PATH with the floor and with the program's reader, and
//                                requires the same brands in the same order, the same price
//                                under every key, and the same verdict on a repeated key
//
// What it does: maps the file (MAP_POPULATE, so its pages come in one call), checks in one
// pass of 32 bytes at a time that it is UTF-8 with no NUL (the program reads anything else
// as another encoding or refuses it), then reads record by record: blanks before and after a
// field, quoted fields with doubled quotes (undone into a side buffer), unquoted fields, CR LF,
// CR or LF ends, blank lines; the end of a field found 32 bytes at a time; every price parsed
// exactly (ten-thousandths of a dollar, 64-bit, as the program's money). Each brand is hashed
// once for its run of records into a right-sized open-addressing table of 32-bit references
// (sized from the first thirty-second of the file; 8 bits of the hash in each slot), its
// slot asked into the cache sixteen records ahead; its seven prices lie in one cache line. A
// key given twice is found, also when two records split it differently ("X Butter " +
// "Plate" and "X " + "Butter Plate"). Tried and left out: 2 MiB pages for the table
// (MADV_HUGEPAGE), no faster at 100 000 brands and now and then 10 to 30 ms slower, while
// the kernel zeroed or gathered them.
//
// What it does not do, and says so (exit status 3) rather than read it otherwise: a price
// name other than the seven, a record over more than one line or several on one, a file in
// another encoding (not UTF-8, a byte order mark of UTF-16) or with the end-of-file byte, a
// list of 2 GiB or more, of 16 million brands or a brand of 32 MiB. It keeps no line numbers and
// writes no explanation of a format error.

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/PriceList.h"

namespace {

constexpr std::size_t kPage = 4096;

// The seven price names, by slot.
constexpr std::string_view kNames[7] = {
    "Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter", "Complete Place Setting"};
constexpr int kPlate = 0, kButterPlate = 1;
constexpr std::string_view kButter = "Butter ";  // "Butter Plate" is "Butter " + "Plate"

// Bit i: byte i of the 32 at p is one of a, b, c.
inline std::uint32_t Match(const char* p, char a, char b, char c) {
#if defined(__AVX2__)
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i m = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(a)),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b))),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
#else
    std::uint32_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half));
        const __m128i m = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        mask |= static_cast<std::uint32_t>(_mm_movemask_epi8(m)) << (16 * half);
    }
    return mask;
#endif
}

// Bit i: byte i of the 32 at p is at or above 0x80, NUL or the end-of-file byte.
inline std::uint32_t Unusual(const char* p) {
#if defined(__AVX2__)
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(v, special)));
#else
    std::uint32_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
        mask |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(v, special)))
                << (16 * half);
    }
    return mask;
#endif
}

// The length of the well-formed UTF-8 sequence at p (before end), 0 when there is none.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = p[0];
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// Valid UTF-8 without NUL and without the end-of-file byte; the text may be read 32 bytes past
// its end.
bool PlainUtf8(const char* text, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + size;
    while (p < end) {
        std::uint32_t mask = Unusual(reinterpret_cast<const char*>(p));
        if (static_cast<std::size_t>(end - p) < 32) mask &= (std::uint32_t{1} << (end - p)) - 1;
        if (mask == 0) {
            p += 32;
            continue;
        }
        p += std::countr_zero(mask);
        if (*p < 0x80) return false;  // NUL or the end-of-file byte
        const std::size_t length = Utf8Length(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

std::uint64_t Hash(const char* p, std::size_t n) {
    // The text may be read up to 8 bytes past its end: the bytes beyond are masked off.
    std::uint64_t h = 0x9E3779B97F4A7C15u * (n + 1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9u;
        h ^= h >> 31;
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        w &= ~std::uint64_t{0} >> (64 - 8 * (n - i));
        h = (h ^ w) * 0x94D049BB133111EBu;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    return (h ^ (h >> 32)) | 1;  // never 0, which marks the brand of the record before
}

constexpr unsigned kIdBits = 24;
constexpr std::uint32_t kIdMask = (std::uint32_t{1} << kIdBits) - 1;
// The bits of a hash kept in its slot (the low ones: the home slot is from the top ones).
inline std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash) & ~kIdMask; }

// Whether the n bytes at a and b are the same; both may be read 32 bytes past their end.
inline bool Same(const char* a, const char* b, std::size_t n) {
    if (n > 32) return std::memcmp(a, b, n) == 0;
#if defined(__AVX2__)
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const auto differ = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    return n == 0 || (differ << (32 - n)) == 0;
#else
    return std::memcmp(a, b, n) == 0;
#endif
}

// The slot of the price name of n bytes at p (which may be read 32 bytes past its end), -1
// for a name that is none of the seven.
int Slot(const char* p, std::size_t n) {
    // The names, each in 32 bytes, for Same.
    alignas(32) static constexpr char kPadded[7][32] = {
        "Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter", "Complete Place Setting"};
    // The only slot a name of each length can be: Cup 3, Plate 5, Saucer 6, Platter 7, Soup
    // Bowl 9, Butter Plate 12, Complete Place Setting 22.
    static constexpr signed char kByLength[23] = {-1, -1, -1, 3,  -1, 0,  4,  5,  -1, 2,  -1, -1,
                                                  1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, 6};
    const int slot = n < 23 ? kByLength[n] : -1;
    if (slot < 0) return -1;
    return Same(p, kPadded[slot], n) ? slot : -1;
}

// Zero-filled memory of its own, only what is touched taking pages.
char* Reserve(std::size_t bytes) {
    void* area = ::mmap(nullptr, (bytes + kPage - 1) / kPage * kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return area == MAP_FAILED ? nullptr : static_cast<char*>(area);
}

// A brand: its text (an offset into the file, or past the file's size into the side text of
// undone quotes), its length and which of its seven prices it has, and the prices in units.
struct alignas(64) Brand {
    std::uint32_t text;
    std::uint32_t lengthAndPresent;  // length << 7 | the seven present bits
    std::int64_t price[7];
};
static_assert(sizeof(Brand) == 64);

enum class Outcome { Read, Repeat, Malformed, NotHandled };

class FloorReader {
  public:
    Outcome Read(const char* path);

    std::size_t records = 0;
    std::vector<std::uint32_t> listed;  // the brands to list, in file order

    std::size_t Brands() const { return count_; }
    std::string_view Text(std::uint32_t id) const {
        const Brand& brand = brands_[id];
        const std::size_t length = brand.lengthAndPresent >> 7;
        return brand.text < size_ ? std::string_view(file_ + brand.text, length)
                                  : std::string_view(side_ + (brand.text - size_), length);
    }
    // The price under the joined key brand + name, whichever way a record split it.
    std::optional<std::int64_t> Find(std::string_view brand, std::string_view name) const;

  private:
    struct Field {
        const char* text;
        std::size_t length;
        bool undone;  // a doubled quote in it, undone into the side text
    };
    bool Map(const char* path);
    Outcome ReadField(const char*& p, Field& field, bool last);
    bool ParsePrice(const char* p, std::size_t n, std::int64_t& units) const;
    std::uint32_t Lookup(const char* text, std::size_t length, std::uint64_t hash) const;
    std::uint32_t Insert(const char* text, std::size_t length, std::uint64_t hash);
    void Resize(std::size_t slots);
    bool ButterClash(std::uint32_t id, int slot);

    const char* file_ = nullptr;
    std::size_t size_ = 0;
    char* side_ = nullptr;  // the brands whose doubled quotes were undone
    std::size_t sideUsed_ = 0;
    Brand* brands_ = nullptr;
    std::size_t count_ = 0;
    // Brand id + 1 in the low 24 bits (0 where none), 8 bits of the hash above, so that most
    // slots of other brands are passed over without reading their entries.
    std::uint32_t* slots_ = nullptr;
    std::size_t mask_ = 0;
    int shift_ = 63;                // a hash's home slot is its top bits
    std::size_t butterPlates_ = 0;  // brands ending in "Butter " that have a Plate
};

bool FloorReader::Map(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return false;
    size_ = static_cast<std::size_t>(info.st_size);
    // The file's pages, then zero pages after them, so that a field may be read 32 bytes at a
    // time past the end.
    const std::size_t mapped = (size_ + kPage - 1) / kPage * kPage + kPage;
    void* area = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return false;
    if (size_ > 0 && ::mmap(area, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
                            0) == MAP_FAILED) {
        return false;
    }
    ::close(fd);
    file_ = static_cast<const char*>(area);
    return true;
}

// Reads the field at p and what ends it: a comma for the first two of a record, the line's end
// (or the file's) for the last.
inline Outcome FloorReader::ReadField(const char*& p, Field& field, bool last) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* const end = file_ + size_;
    if (*p == '"') {
        const char* const start = ++p;
        bool doubled = false;
        for (;;) {
            std::uint32_t mask = Match(p, '"', '\r', '\n');
            while (mask == 0) {
                p += 32;
                if (p >= end) return Outcome::Malformed;
                mask = Match(p, '"', '\r', '\n');
            }
            p += std::countr_zero(mask);
            if (p >= end || *p != '"') return Outcome::Malformed;  // not closed on its line
            if (p[1] != '"') break;
            p += 2;  // a doubled quote
            doubled = true;
        }
        field = {start, static_cast<std::size_t>(p - start), false};
        // A doubled quote in it: the text with each pair undone, in the side text.
        if (doubled) {
            char* out = side_ + sideUsed_;
            field.text = out;
            for (const char* c = start; c < p; ++c) {
                *out++ = *c;
                if (*c == '"') ++c;
            }
            field.length = static_cast<std::size_t>(out - field.text);
            field.undone = true;
        }
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
    } else {
        const char* const start = p;
        std::uint32_t mask = Match(p, ',', '\r', '\n');
        while (mask == 0 && p + 32 < end) {
            p += 32;
            mask = Match(p, ',', '\r', '\n');
        }
        p = mask != 0 ? p + std::countr_zero(mask) : end;
        const char* stop = p;
        while (stop > start && (stop[-1] == ' ' || stop[-1] == '\t')) --stop;
        field = {start, static_cast<std::size_t>(stop - start), false};
    }
    if (p >= end) return last ? Outcome::Read : Outcome::Malformed;  // ends inside a record
    if (*p == ',') {
        ++p;
        return last ? Outcome::NotHandled : Outcome::Read;  // several records on a line
    }
    if (*p != '\r' && *p != '\n') return Outcome::Malformed;  // text after the closing quote
    if (!last) return Outcome::NotHandled;                    // a record over several lines
    p += p[0] == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
    return Outcome::Read;
}

inline bool FloorReader::ParsePrice(const char* p, std::size_t n, std::int64_t& units) const {
    std::size_t i = 0;
    const bool negative = n > 0 && p[0] == '-';
    if (n > 0 && (p[0] == '-' || p[0] == '+')) ++i;
    std::uint64_t whole = 0;
    bool digits = false;
    for (; i < n && static_cast<unsigned char>(p[i] - '0') < 10; ++i, digits = true) {
        if (__builtin_mul_overflow(whole, 10u, &whole) ||
            __builtin_add_overflow(whole, static_cast<unsigned>(p[i] - '0'), &whole)) {
            return false;
        }
    }
    if (__builtin_mul_overflow(whole, 10000u, &whole)) return false;
    if (i < n && p[i] == '.') {
        std::uint64_t place = 1000;
        for (++i; i < n && static_cast<unsigned char>(p[i] - '0') < 10; ++i, digits = true) {
            const auto digit = static_cast<std::uint64_t>(p[i] - '0');
            if (place == 0 ? digit != 0 : __builtin_add_overflow(whole, digit * place, &whole))
                return false;
            place /= 10;
        }
    }
    const std::uint64_t limit = std::uint64_t{INT64_MAX} + (negative ? 1 : 0);
    if (!digits || i != n || whole > limit) return false;
    units = static_cast<std::int64_t>(negative ? 0 - whole : whole);
    return true;
}

inline std::uint32_t FloorReader::Lookup(const char* text, std::size_t length,
                                         std::uint64_t hash) const {
    for (std::size_t at = hash >> shift_;; at = (at + 1) & mask_) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) return UINT32_MAX;
        if ((slot ^ Tag(hash)) >> kIdBits != 0) continue;
        const std::uint32_t id = (slot & kIdMask) - 1;
        const std::string_view known = Text(id);
        if (known.size() == length && Same(known.data(), text, length)) return id;
    }
}

// The brand's id, a new brand when the text is not there yet.
inline std::uint32_t FloorReader::Insert(const char* text, std::size_t length, std::uint64_t hash) {
    std::size_t at = hash >> shift_;
    for (;; at = (at + 1) & mask_) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) break;
        if ((slot ^ Tag(hash)) >> kIdBits != 0) continue;
        const std::uint32_t id = (slot & kIdMask) - 1;
        const std::string_view known = Text(id);
        if (known.size() == length && Same(known.data(), text, length)) return id;
    }
    const auto id = static_cast<std::uint32_t>(count_++);
    Brand& brand = brands_[id];
    brand.text = static_cast<std::uint32_t>(text >= file_ && text < file_ + size_
                                                ? static_cast<std::size_t>(text - file_)
                                                : size_ + static_cast<std::size_t>(text - side_));
    brand.lengthAndPresent = static_cast<std::uint32_t>(length << 7);
    slots_[at] = Tag(hash) | (id + 1);
    if (4 * count_ > 3 * (mask_ + 1)) Resize(2 * (mask_ + 1));
    return id;
}

void FloorReader::Resize(std::size_t slots) {
    if (slots <= mask_ + 1) return;
    auto* fresh = reinterpret_cast<std::uint32_t*>(Reserve(slots * sizeof(std::uint32_t)));
    if (fresh == nullptr) std::abort();
    const std::size_t mask = slots - 1;
    const int shift = 64 - std::countr_zero(slots);
    for (std::size_t id = 0; id < count_; ++id) {
        const std::string_view text = Text(static_cast<std::uint32_t>(id));
        const std::uint64_t hash = Hash(text.data(), text.size());
        std::size_t at = hash >> shift;
        while (fresh[at] != 0) at = (at + 1) & mask;
        fresh[at] = Tag(hash) | static_cast<std::uint32_t>(id + 1);
    }
    slots_ = fresh;  // the old slots stay mapped: a benchmark ends soon
    mask_ = mask;
    shift_ = shift;
}

// Whether the key of brand `id` and price name `slot` is also another split's key already
// stored: "X Butter " + "Plate" is "X " + "Butter Plate".
bool FloorReader::ButterClash(std::uint32_t id, int slot) {
    const std::string_view text = Text(id);
    if (slot == kPlate && text.ends_with(kButter)) {
        const std::string_view shorter = text.substr(0, text.size() - kButter.size());
        const std::uint32_t other =
            Lookup(shorter.data(), shorter.size(), Hash(shorter.data(), shorter.size()));
        ++butterPlates_;
        return other != UINT32_MAX && (brands_[other].lengthAndPresent >> kButterPlate & 1) != 0;
    }
    if (slot == kButterPlate && butterPlates_ > 0) {
        std::string longer(text);
        longer += kButter;
        const std::size_t length = longer.size();
        longer.append(32, '\0');  // read up to 32 bytes past the text
        const std::uint32_t other = Lookup(longer.data(), length, Hash(longer.data(), length));
        return other != UINT32_MAX && (brands_[other].lengthAndPresent >> kPlate & 1) != 0;
    }
    return false;
}

std::optional<std::int64_t> FloorReader::Find(std::string_view brand, std::string_view name) const {
    const std::string key = std::string(brand) + std::string(name);
    for (int slot = 0; slot < 7; ++slot) {
        if (!std::string_view(key).ends_with(kNames[slot])) continue;
        // The text is read up to 32 bytes past its end: a padded copy.
        std::string padded = key.substr(0, key.size() - kNames[slot].size());
        const std::size_t length = padded.size();
        padded.append(32, '\0');
        const std::uint32_t id = Lookup(padded.data(), length, Hash(padded.data(), length));
        if (id != UINT32_MAX && (brands_[id].lengthAndPresent >> slot & 1) != 0)
            return brands_[id].price[slot];
    }
    return std::nullopt;
}

Outcome FloorReader::Read(const char* path) {
    if (!Map(path)) return Outcome::NotHandled;
    // Texts are 32-bit offsets into the file and the side text after it.
    if (size_ >= std::size_t{1} << 31) return Outcome::NotHandled;
    const char* p = file_;
    const char* const end = file_ + size_;
    if (size_ >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (!PlainUtf8(p, static_cast<std::size_t>(end - p))) return Outcome::NotHandled;
    // At most a brand per 7 bytes (",Cup,1\n"); only what is used is ever touched.
    brands_ = reinterpret_cast<Brand*>(Reserve((size_ / 7 + 1) * sizeof(Brand)));
    side_ = Reserve(size_ + 64);
    if (brands_ == nullptr || side_ == nullptr) return Outcome::NotHandled;
    Resize(1024);
    // Once this much is read, the table is sized for the whole file, half full.
    const char* const sample = file_ + std::max<std::size_t>(size_ / 32, 64 << 10);
    bool sized = false;
    listed.reserve(size_ / 256);

    // Records are read sixteen at a time, the slots of their new brands asked for together.
    constexpr std::size_t kBatch = 16;
    struct Record {
        Field brand;
        std::uint64_t hash;  // 0: the brand of the record before
        int slot;
        std::int64_t units;
    } batch[kBatch];
    const char* previous = nullptr;  // the text of the last brand read, and its length
    std::size_t previousLength = 0;
    std::uint32_t previousId = UINT32_MAX;
    bool more = true;
    while (more) {
        std::size_t count = 0;
        while (count < kBatch) {
            // Blank lines between records, and the end.
            for (;;) {
                const char* q = p;
                while (*q == ' ' || *q == '\t') ++q;
                if (q >= end) {
                    more = false;
                    break;
                }
                if (*q != '\r' && *q != '\n') break;
                p = q + (q[0] == '\r' && q[1] == '\n' && q + 1 < end ? 2 : 1);
            }
            if (!more) break;
            Record& record = batch[count];
            Field name{}, price{};
            Field& brand = record.brand;
            Outcome field = ReadField(p, brand, false);
            if (field != Outcome::Read) return field;
            if (brand.length >= std::size_t{1} << 25) return Outcome::NotHandled;  // see Brand
            if (brand.undone) sideUsed_ += brand.length;  // kept, unless it repeats the last
            if ((field = ReadField(p, name, false)) != Outcome::Read) return field;
            if ((field = ReadField(p, price, true)) != Outcome::Read) return field;
            record.slot = name.undone ? -1 : Slot(name.text, name.length);
            if (record.slot < 0) return Outcome::NotHandled;
            if (price.undone || !ParsePrice(price.text, price.length, record.units))
                return Outcome::Malformed;
            if (brand.length == previousLength &&
                (brand.length == 0 || Same(brand.text, previous, brand.length))) {
                record.hash = 0;
                if (brand.undone) sideUsed_ -= brand.length;
            } else {
                record.hash = Hash(brand.text, brand.length);
                __builtin_prefetch(&slots_[record.hash >> shift_]);
                previous = brand.text;
                previousLength = brand.length;
            }
            ++count;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Record& record = batch[i];
            std::uint32_t id = previousId;
            if (record.hash != 0 || id == UINT32_MAX) {
                if (count_ + 1 >= kIdMask) return Outcome::NotHandled;  // 16M brands
                const std::uint64_t hash =
                    record.hash != 0 ? record.hash : Hash(record.brand.text, record.brand.length);
                id = Insert(record.brand.text, record.brand.length, hash);
                if (record.hash != 0) listed.push_back(id);
                previousId = id;
            }
            Brand& brand = brands_[id];
            const std::uint32_t bit = std::uint32_t{1} << record.slot;
            if ((brand.lengthAndPresent & bit) != 0) return Outcome::Repeat;
            if ((record.slot == kPlate || record.slot == kButterPlate) &&
                ButterClash(id, record.slot)) {
                return Outcome::Repeat;
            }
            brand.lengthAndPresent |= bit;
            brand.price[record.slot] = record.units;
        }
        records += count;
        if (!sized && p >= sample) {
            // The brands so far, scaled to the whole file, a quarter more, half full.
            const double share = static_cast<double>(p - file_) / static_cast<double>(size_);
            const auto expected = static_cast<std::size_t>(static_cast<double>(count_) / share);
            Resize(std::bit_ceil(expected * 5 / 4 * 2));
            sized = true;
        }
    }
    return Outcome::Read;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Read:
            return "read";
        case Outcome::Repeat:
            return "repeated key";
        case Outcome::Malformed:
            return "malformed";
        case Outcome::NotHandled:
            return "not handled by the floor";
    }
    return "?";
}

std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text) out += (c == '"' || c == '\\') ? '\'' : c;
    return out;
}

// The floor's and the program's reader's result on one file, brand by brand and key by key.
int Compare(const char* path) {
    FloorReader floor;
    const Outcome outcome = floor.Read(path);
    const dishmere::PriceListResult result = dishmere::ReadPriceListFile(path);
    const auto* list = std::get_if<dishmere::PriceList>(&result);
    if (outcome == Outcome::NotHandled) {
        std::fprintf(stderr, "floor_reader: %s is %s\n", path, OutcomeName(outcome));
        return 3;
    }
    if ((outcome == Outcome::Read) != (list != nullptr)) {
        std::fprintf(stderr, "floor_reader: %s: the floor says %s, the program's reader %s\n", path,
                     OutcomeName(outcome),
                     list != nullptr
                         ? "reads it"
                         : std::get<dishmere::PriceListError>(result).explanation.c_str());
        return 1;
    }
    if (list == nullptr) {
        std::printf("{\"same\": true, \"refused\": \"%s\"}\n",
                    Printable(std::get<dishmere::PriceListError>(result).explanation).c_str());
        return 0;
    }
    if (floor.listed.size() != list->brands.size() || floor.records != list->prices.size()) {
        std::fprintf(stderr,
                     "floor_reader: %s: the floor lists %zu brands and %zu records, the program's "
                     "reader %zu and %zu\n",
                     path, floor.listed.size(), floor.records, list->brands.size(),
                     list->prices.size());
        return 1;
    }
    std::size_t keys = 0;
    for (std::size_t i = 0; i < floor.listed.size(); ++i) {
        const std::string_view brand = floor.Text(floor.listed[i]);
        if (brand != list->brands[i]) {
            std::fprintf(stderr,
                         "floor_reader: %s: brand %zu is \"%s\" to the floor, \"%s\" to "
                         "the program's reader\n",
                         path, i, Printable(brand).c_str(), Printable(list->brands[i]).c_str());
            return 1;
        }
        for (const std::string_view name : kNames) {
            const std::optional<std::int64_t> mine = floor.Find(brand, name);
            const std::optional<dishmere::Currency> theirs = list->prices.Find(brand, name);
            if (mine.has_value() != theirs.has_value() || (mine && *mine != theirs->Units())) {
                std::fprintf(stderr, "floor_reader: %s: \"%s\" + \"%.*s\" differs\n", path,
                             Printable(brand).c_str(), static_cast<int>(name.size()), name.data());
                return 1;
            }
            keys += mine ? 1u : 0u;
        }
    }
    std::printf("{\"same\": true, \"brands\": %zu, \"keys\": %zu}\n", floor.listed.size(), keys);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) return Compare(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_reader [--compare] PATH\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    FloorReader floor;
    const Outcome outcome = floor.Read(argv[1]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome != Outcome::Read) {
        std::fprintf(stderr, "floor_reader: %s: %s\n", argv[1], OutcomeName(outcome));
        return outcome == Outcome::NotHandled ? 3 : 1;
    }
    std::printf("{\"seconds\": %.6f, \"records\": %zu, \"brands\": %zu, \"listed\": %zu}\n",
                seconds, floor.records, floor.Brands(), floor.listed.size());
    return 0;
}
