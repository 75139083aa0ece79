#include "catalogue/PriceTable.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "catalogue/Parallel.h"

namespace dishmere {

namespace {

// A 64-by-64-bit product folded to 64 bits: the mixing step of the key hash.
std::uint64_t MultiplyFold(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t low = aLow * bLow, middle1 = aHigh * bLow, middle2 = aLow * bHigh;
    const std::uint64_t carry =
        ((low >> 32) + (middle1 & 0xFFFFFFFFu) + (middle2 & 0xFFFFFFFFu)) >> 32;
    const std::uint64_t high = aHigh * bHigh + (middle1 >> 32) + (middle2 >> 32) + carry;
    return (a * b) ^ high;
#endif
}

std::uint64_t Load64(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::uint64_t Load32(const char* p) {
    std::uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The `n` (below 8) bytes at `p` as a little-endian word: in two overlapping loads when there
// are four or more, whose common bytes agree.
std::uint64_t LoadShort(const char* p, std::size_t n) {
    if (n >= 4) return Load32(p) | Load32(p + n - 4) << (8 * (n - 4));
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return word;
}

// The bytes of a brand and then of a price name, that is of their key, as 64-bit
// little-endian words, the last padded with zeros, read without putting the key together:
// a look-up would otherwise write the key and at once read it back in other pieces, which
// the processor cannot pass on from its stores and waits for.
class KeyWords {
  public:
    KeyWords(std::string_view first, std::string_view second)
        : at_(first.data()), left_(first.size()), next_(second.data()), nextLeft_(second.size()) {}

    // The words of a key whose first bytes, `carried` (below 8) of them, are in `carry` and
    // whose other bytes are `rest`.
    static KeyWords Resume(std::uint64_t carry, std::size_t carried, std::string_view rest) {
        KeyWords words(rest, std::string_view());
        words.carry_ = carry;
        words.carried_ = carried;
        return words;
    }

    // The next word; false when all have been given.
    bool Next(std::uint64_t& word) {
        for (;;) {
            if (carried_ == 0 && left_ >= 8) {
                word = Load64(at_);
                at_ += 8;
                left_ -= 8;
                return true;
            }
            if (left_ > 0) {
                const std::size_t take = left_ < 8 - carried_ ? left_ : 8 - carried_;
                std::uint64_t part = left_ >= 8 ? Load64(at_) : LoadShort(at_, left_);
                if (take < 8) part &= (std::uint64_t{1} << (8 * take)) - 1;
                carry_ |= part << (8 * carried_);
                carried_ += take;
                at_ += take;
                left_ -= take;
                if (carried_ == 8) {
                    word = carry_;
                    carry_ = 0;
                    carried_ = 0;
                    return true;
                }
                continue;
            }
            if (nextLeft_ > 0) {
                at_ = next_;
                left_ = nextLeft_;
                nextLeft_ = 0;
                continue;
            }
            if (carried_ == 0) return false;
            word = carry_;
            carried_ = 0;
            return true;
        }
    }

  private:
    const char* at_;
    std::size_t left_;
    const char* next_;
    std::size_t nextLeft_;
    std::uint64_t carry_ = 0;
    std::size_t carried_ = 0;  // bytes in carry_
};

// The hash of a key, sixteen bytes a step, fed word by word; the length comes in last, so that
// the hashing of a brand's words can be shared by the keys of all its price names.
class KeyHash {
  public:
    void Add(std::uint64_t word) {
        if (!pending_) {
            first_ = word;
            pending_ = true;
        } else {
            state_ = MultiplyFold(first_ ^ k1, word ^ state_);
            pending_ = false;
        }
    }
    std::uint64_t Finish(std::uint64_t length) const {
        const std::uint64_t state = pending_ ? MultiplyFold(first_ ^ k1, state_) : state_;
        return MultiplyFold(state ^ k2, length ^ k0);
    }

  private:
    static constexpr std::uint64_t k0 = 0xA0761D6478BD642FULL, k1 = 0xE7037ED1A0B428DBULL,
                                   k2 = 0x8EBC6AF09C88C6E3ULL;
    std::uint64_t state_ = k0;
    std::uint64_t first_ = 0;
    bool pending_ = false;
};

// The hash of the key made of `brand` directly followed by `priceName`: keys are short, and
// every look-up and every record hashes one.
std::uint64_t HashKey(std::string_view brand, std::string_view priceName = {}) {
    KeyHash hash;
    KeyWords words(brand, priceName);
    for (std::uint64_t word = 0; words.Next(word);) hash.Add(word);
    return hash.Finish(brand.size() + priceName.size());
}

// Whether `key` is `brand` directly followed by `priceName`.
bool IsKeyOf(std::string_view key, std::string_view brand, std::string_view priceName) {
    return key.size() == brand.size() + priceName.size() &&
           SameText(key.substr(0, brand.size()), brand) &&
           SameText(key.substr(brand.size()), priceName);
}

constexpr std::uint64_t kEntryBits = 0xFFFFFFFFULL;

std::uint64_t Tag(std::uint64_t hash) { return hash << 32; }

// The slot a hash starts from: its high half scaled to the slot count, which need not be a
// power of two.
std::size_t HomeSlot(std::uint64_t hash, std::size_t slots) {
    return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(slots)) >> 32);
}

// At most three slots in four taken, so that a search ends soon; at least a third free.
std::size_t SlotsFor(std::size_t entries) { return entries < 12 ? 16 : entries / 2 * 3 + 2; }

void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Asks for a cache line that is about to be written.
void PrefetchForWriting(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// Calls visit(record, hash) for the records [from, to) in turn, each record's hash taken and
// its home slot asked into the cache some records before it is visited: on a large list,
// waiting for each slot in turn is most of the time. Stops when visit gives false.
template <typename KeyOf, typename Visit>
void VisitHashedAhead(std::size_t from, std::size_t to, const std::uint64_t* index,
                      std::size_t slots, const KeyOf& keyOf, const Visit& visit) {
    constexpr std::size_t kAhead = 16;
    std::uint64_t hashes[kAhead];
    for (std::size_t i = from; i < to && i < from + kAhead; ++i) {
        hashes[i % kAhead] = HashKey(keyOf(i));
        PrefetchForWriting(index + HomeSlot(hashes[i % kAhead], slots));
    }
    for (std::size_t i = from; i < to; ++i) {
        const std::uint64_t hash = hashes[i % kAhead];
        if (i + kAhead < to) {
            const std::uint64_t next = HashKey(keyOf(i + kAhead));
            hashes[i % kAhead] = next;
            PrefetchForWriting(index + HomeSlot(next, slots));
        }
        if (!visit(i, hash)) return;
    }
}

}  // namespace

std::string_view PriceTable::KeyOf(std::size_t entry) const {
    const std::uint64_t begin = entries_[entry].keyOffset;
    const std::uint64_t end =
        entry + 1 < entries_.size() ? entries_[entry + 1].keyOffset : text_.size();
    return text_.View(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t PriceTable::SlotOf(std::string_view brand, std::string_view priceName,
                               std::uint64_t hash) const {
    const std::size_t slots = index_.size();
    const std::uint64_t tag = Tag(hash);
    for (std::size_t slot = HomeSlot(hash, slots);; slot = slot + 1 == slots ? 0 : slot + 1) {
        const std::uint64_t held = index_[slot];
        if (held == 0) return slot;
        if ((held & ~kEntryBits) == tag &&
            IsKeyOf(KeyOf(static_cast<std::size_t>((held & kEntryBits) - 1)), brand, priceName)) {
            return slot;
        }
    }
}

void PriceTable::Reindex() {
    index_.assign_zeroed(SlotsFor(entries_.size()));
    const std::size_t slots = index_.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t hash = HashKey(KeyOf(i));
        std::size_t slot = HomeSlot(hash, slots);
        while (index_[slot] != 0) slot = slot + 1 == slots ? 0 : slot + 1;
        index_[slot] = Tag(hash) | (i + 1);
    }
}

bool PriceTable::Add(std::string_view key, Currency price) {
    if (!index_.empty() && index_[SlotOf(key, {}, HashKey(key))] != 0) return false;
    if (entries_.size() >= kEntryBits - 1) throw std::length_error("too many prices for a table");
    if (!text_.AppendInPlace(key)) {
        // A block of its own, twice as large, so that adding keys one by one stays cheap.
        const std::size_t size = text_.size() + key.size();
        const std::size_t capacity = size < 32 ? 64 : 2 * size;
        char* block = static_cast<char*>(std::malloc(capacity));
        if (block == nullptr) throw std::bad_alloc();
        if (text_.size() != 0) std::memcpy(block, text_.data(), text_.size());
        if (!key.empty()) std::memcpy(block + text_.size(), key.data(), key.size());
        text_ = SharedText(block, size, capacity);
    }
    entries_.push_back(Entry{text_.size() - key.size(), price});
    if ((entries_.size()) > index_.size() / 4 * 3) {
        Reindex();
    } else {
        const std::uint64_t hash = HashKey(key);
        index_[SlotOf(key, {}, hash)] = Tag(hash) | entries_.size();
    }
    return true;
}

void PriceTable::FindPrices(std::string_view brand, const std::string_view* priceNames,
                            std::size_t count, const Currency** found) const {
    constexpr std::size_t kMost = 8;
    if (entries_.empty() || count > kMost) {
        for (std::size_t i = 0; i < count; ++i) found[i] = FindPrice(brand, priceNames[i]);
        return;
    }
    // The brand's whole words are hashed once; its last bytes start each price name's part.
    KeyHash brandHash;
    const std::size_t whole = brand.size() / 8 * 8;
    KeyWords brandWords(brand.substr(0, whole), std::string_view());
    for (std::uint64_t word = 0; brandWords.Next(word);) brandHash.Add(word);
    const std::string_view tail = brand.substr(whole);
    const std::uint64_t tailWord = LoadShort(tail.data(), tail.size());
    // Every slot is asked for before the first is looked at, so that their fetches overlap.
    std::uint64_t hashes[kMost];
    for (std::size_t i = 0; i < count; ++i) {
        KeyHash hash = brandHash;
        KeyWords words = KeyWords::Resume(tailWord, tail.size(), priceNames[i]);
        for (std::uint64_t word = 0; words.Next(word);) hash.Add(word);
        hashes[i] = hash.Finish(brand.size() + priceNames[i].size());
        Prefetch(index_.data() + HomeSlot(hashes[i], index_.size()));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t held = index_[SlotOf(brand, priceNames[i], hashes[i])];
        found[i] = held == 0 ? nullptr
                             : &entries_[static_cast<std::size_t>((held & kEntryBits) - 1)].price;
    }
}

const Currency* PriceTable::FindPrice(std::string_view brand, std::string_view priceName) const {
    if (entries_.empty()) return nullptr;
    const std::uint64_t held = index_[SlotOf(brand, priceName, HashKey(brand, priceName))];
    if (held == 0) return nullptr;
    return &entries_[static_cast<std::size_t>((held & kEntryBits) - 1)].price;
}

bool PriceTable::operator==(const PriceTable& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (other.Find(KeyOf(i), std::string_view()) != entries_[i].price) return false;
    }
    return true;
}

std::uint64_t PriceTableLoader::Add(std::string_view brand, std::string_view priceName,
                                    Currency price, std::size_t line) {
    const std::uint64_t offset = keysEnd_;
    // The brand lies at or after the write position, the price name after the brand: moving
    // the brand first never overwrites the price name.
    char* out = block_ + keysEnd_;
    if (!brand.empty()) std::memmove(out, brand.data(), brand.size());
    if (!priceName.empty()) std::memmove(out + brand.size(), priceName.data(), priceName.size());
    keysEnd_ += brand.size() + priceName.size();
    table_.entries_.push_back(PriceTable::Entry{offset, price});
    AddLine(line);
    return offset;
}

void PriceTableLoader::AddLine(std::size_t line) {
    // Records follow each other closely, so a byte per record keeps its line: the step from
    // the line of the record before, or kLongStep and the line itself in a list of its own.
    const std::size_t step = line - lastLine_;
    if (step < kLongStep) {
        lineSteps_.push_back(static_cast<std::uint8_t>(step));
    } else {
        lineSteps_.push_back(kLongStep);
        longSteps_.push_back(line);
    }
    lastLine_ = line;
}

std::vector<std::uint64_t> PriceTableLoader::AppendAll(
    const std::vector<PriceTableLoader*>& parts, const std::vector<std::size_t>& lineOffsets) {
    auto& entries = table_.entries_;
    std::size_t total = entries.size();
    for (const PriceTableLoader* part : parts) total += part->table_.entries_.size();
    entries.reserve(total);
    lineSteps_.reserve(total);
    std::vector<std::uint64_t> shifts;
    shifts.reserve(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        PriceTableLoader& part = *parts[k];
        const std::uint64_t shift = part.keysBegin_ - keysEnd_;
        const std::uint64_t length = part.keysEnd_ - part.keysBegin_;
        if (length != 0 && shift != 0) {
            std::memmove(block_ + keysEnd_, block_ + part.keysBegin_,
                         static_cast<std::size_t>(length));
        }
        keysEnd_ += length;
        shifts.push_back(shift);
        // The entries, their key offsets moved with their keys.
        const auto& more = part.table_.entries_;
        const std::size_t first = entries.size();
        entries.resize_for_overwrite(first + more.size());
        PriceTable::Entry* out = entries.data() + first;
        for (std::size_t i = 0; i < more.size(); ++i) {
            out[i] = PriceTable::Entry{more[i].keyOffset - shift, more[i].price};
        }
        std::size_t line = 1;
        std::size_t longStep = 0;
        for (const std::uint8_t step : part.lineSteps_) {
            line = step == kLongStep ? static_cast<std::size_t>(part.longSteps_[longStep++])
                                     : line + step;
            AddLine(line + lineOffsets[k]);
        }
        // Given back at once, so that the records are held twice only one part at a time.
        part = PriceTableLoader(block_, keysEnd_);
    }
    return shifts;
}

std::size_t PriceTableLoader::LineOf(std::size_t entry) const {
    std::size_t line = 1;
    std::size_t longStep = 0;
    for (std::size_t i = 0; i <= entry; ++i) {
        line = lineSteps_[i] == kLongStep ? static_cast<std::size_t>(longSteps_[longStep++])
                                          : line + lineSteps_[i];
    }
    return line;
}

std::string_view PriceTableLoader::StoredKey(std::size_t entry) const {
    const auto& entries = table_.entries_;
    const std::uint64_t begin = entries[entry].keyOffset;
    const std::uint64_t end = entry + 1 < entries.size() ? entries[entry + 1].keyOffset : keysEnd_;
    return std::string_view(block_ + begin, static_cast<std::size_t>(end - begin));
}

std::optional<PriceTableLoader::Repeat> PriceTableLoader::IndexAll() {
    PriceTable& table = table_;
    auto& entries = table.entries_;
    if (entries.size() >= kEntryBits - 1) throw std::length_error("too many prices for a table");
    table.index_.assign_zeroed(SlotsFor(entries.size()));
    const std::size_t slots = table.index_.size();
    const std::uint64_t* const index = table.index_.data();
    const auto keyOf = [this](std::size_t entry) { return StoredKey(entry); };
    std::optional<Repeat> repeat;
    VisitHashedAhead(
        0, entries.size(), index, slots, keyOf, [&](std::size_t i, std::uint64_t hash) {
            const std::string_view key = keyOf(i);
            const std::uint64_t tag = Tag(hash);
            std::size_t slot = HomeSlot(hash, slots);
            for (;; slot = slot + 1 == slots ? 0 : slot + 1) {
                const std::uint64_t held = table.index_[slot];
                if (held == 0) break;
                if ((held & ~kEntryBits) == tag &&
                    SameText(keyOf(static_cast<std::size_t>((held & kEntryBits) - 1)), key)) {
                    repeat = Repeat{i, LineOf(i), key};
                    return false;
                }
            }
            table.index_[slot] = tag | (i + 1);
            return true;
        });
    if (repeat) return repeat;
    lineSteps_ = RawArray<std::uint8_t>();
    longSteps_ = RawArray<std::uint64_t>();
    return std::nullopt;
}

std::optional<PriceTableLoader::Repeat> PriceTableLoader::IndexAll(std::size_t threads) {
    // Below this many records one thread is as quick as starting others.
    constexpr std::size_t kLeastPerThread = std::size_t{1} << 15;
    auto& entries = table_.entries_;
    const std::size_t count = entries.size();
    if (threads > count / kLeastPerThread) threads = count / kLeastPerThread;
    if (threads <= 1) return IndexAll();
    if (count >= kEntryBits - 1) throw std::length_error("too many prices for a table");
    // The index is zeroed by the threads before any fills it, each its own stretch: the first
    // touch of fresh pages is shared out, and no thread waits for a page another is faulting in.
    table_.index_.assign_for_overwrite(SlotsFor(count));
    const std::size_t slots = table_.index_.size();
    std::uint64_t* const index = table_.index_.data();
    RunInParallel(threads, [&](std::size_t piece) {
        const std::size_t from = slots / threads * piece;
        const std::size_t to = piece + 1 == threads ? slots : slots / threads * (piece + 1);
        std::memset(index + from, 0, (to - from) * sizeof *index);
    });
    const auto keyOf = [this](std::size_t entry) { return StoredKey(entry); };
    // Each thread takes its share of the records in turn; a slot is taken with a
    // compare-and-swap, as a slot once taken never changes. Two records with the same key
    // look along the same slots, so whichever comes second meets the first. Which of them
    // stands first in the file is then found as a single thread finds it.
    std::atomic<bool> repeated{false};
    RunInParallel(threads, [&](std::size_t piece) {
        const std::size_t from = count * piece / threads;
        const std::size_t to = count * (piece + 1) / threads;
        VisitHashedAhead(from, to, index, slots, keyOf, [&](std::size_t i, std::uint64_t hash) {
            const std::string_view key = keyOf(i);
            const std::uint64_t tag = Tag(hash);
            const std::uint64_t mine = tag | (i + 1);
            for (std::size_t slot = HomeSlot(hash, slots);;) {
                std::atomic_ref<std::uint64_t> cell(index[slot]);
                std::uint64_t held = cell.load(std::memory_order_relaxed);
                if (held == 0 &&
                    cell.compare_exchange_strong(held, mine, std::memory_order_relaxed)) {
                    break;
                }
                // Taken, perhaps just now by another thread: `held` is what it holds.
                if ((held & ~kEntryBits) == tag &&
                    SameText(keyOf(static_cast<std::size_t>((held & kEntryBits) - 1)), key)) {
                    repeated.store(true, std::memory_order_relaxed);
                    return false;
                }
                slot = slot + 1 == slots ? 0 : slot + 1;
            }
            return (i & 1023) != 0 || !repeated.load(std::memory_order_relaxed);
        });
    });
    if (repeated.load()) return IndexAll();
    lineSteps_ = RawArray<std::uint8_t>();
    longSteps_ = RawArray<std::uint64_t>();
    return std::nullopt;
}

PriceTable PriceTableLoader::TakeTable(SharedText text) {
    table_.text_ = std::move(text);
    table_.entries_.shrink_to_fit();
    return std::move(table_);
}

}  // namespace dishmere
