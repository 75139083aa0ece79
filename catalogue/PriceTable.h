#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Currency.h"

namespace dishmere {

// The price names of the piece table, by piece index, and the name of a whole place setting.
inline constexpr std::string_view kPieceNames[6] = {"Plate", "Butter Plate", "Soup Bowl",
                                                    "Cup",   "Saucer",       "Platter"};
inline constexpr std::string_view kCompletePlaceSetting = "Complete Place Setting";
// The seven names a brand's prices are kept under in slots; any other name is kept aside.
inline constexpr std::string_view kSlotNames[7] = {
    kPieceNames[0], kPieceNames[1], kPieceNames[2],       kPieceNames[3],
    kPieceNames[4], kPieceNames[5], kCompletePlaceSetting};

// What a price table holds, shared by the table and its brand list, never changed once built.
// Each text is kept once, as an entry, its characters in `text` back to back in the order of
// the entries: every brand, and the whole key of a record whose price name is none of the
// seven (that key begins with its brand's text when the brand is the entry just before). A
// brand's seven known prices lie in a block of slots; a price under a whole key lies in its
// entry's value, or in the eighth slot of a block when it does not fit there. A brand's first
// key of another name, when its text can follow the brand's, is kept in the brand's own entry
// instead (an odd key: its name's length and its price in the value, or in the block). The
// entries are found by hash: open addressing over 32-bit slots, each some bits of the hash
// above a reference to an entry (its text, or its odd key's), sized for the count expected
// and grown only past it.
struct PriceStore {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kJoins = 0x80000000u;     // in `starts`: begins one entry back
    static constexpr std::uint32_t kKind = 0xC0000000u;      // in `values`:
    static constexpr std::uint32_t kBlock = 0x40000000u;     // the rest is a block's index,
    static constexpr std::uint32_t kBlockOdd = 0x20000000u;  // and the block has an odd key
    static constexpr std::uint32_t kSmall = 0x80000000u;     // the rest is the whole price
    static constexpr std::uint32_t kOdd = 0xC0000000u;       // the odd name's length, its price
    static constexpr std::int64_t kSmallLimit = std::int64_t{1} << 29;
    static constexpr unsigned kOddShift = 25;  // below it the odd price, above it the length
    static constexpr std::int64_t kOddLimit = std::int64_t{1} << (kOddShift - 1);
    static constexpr std::size_t kOddLongest = 31;
    static constexpr std::size_t kWhole = 7;  // the block's slot of the whole key's price
    struct Slots {
        Currency price[8];
        std::uint8_t present = 0;    // bit k: slot k has a price
        std::uint8_t oddLength = 0;  // of the odd key's name, 0 when there is none
        std::int32_t odd = 0;        // the odd key's price, in units
    };

    std::unique_ptr<char[]> bytes;  // one of these two holds the text
    std::string converted;
    char* text = nullptr;
    std::size_t size = 0;               // of the text the entries take
    std::vector<std::uint32_t> starts;  // where each entry's own characters begin, kJoins
    std::vector<std::uint32_t> values;  // each entry's price or block, by kKind
    std::vector<Slots> blocks;
    // The brands to list, in file order: the first `inOrder` entries, then those in `listed`.
    std::size_t inOrder = 0;
    std::vector<std::uint32_t> listed;
    std::vector<std::uint32_t> index;  // the entries by hash
    std::size_t placed = 0;            // references in the index
    unsigned idBits = 0;
    std::size_t records = 0;
    std::size_t wholes = 0;  // prices under a whole key or an odd key

    static std::uint64_t Hash(std::string_view of) {
        return std::hash<std::string_view>{}(of) | 1;  // never 0, which stands for none
    }
    std::size_t Home(std::uint64_t hash) const {
        return static_cast<std::size_t>(((hash >> 32) * index.size()) >> 32);
    }
    // The entry's characters, with its odd key's name if it has one.
    std::string_view KeyText(std::uint32_t id) const;
    std::string_view EntryText(std::uint32_t id) const {
        const std::string_view all = KeyText(id);
        return all.substr(0, all.size() - OddLength(id));
    }
    std::size_t OddLength(std::uint32_t id) const;
    const Slots* Block(std::uint32_t id) const;
    // The entry of that text, kNone when there is none.
    std::uint32_t FindEntry(std::string_view wanted, std::uint64_t hash) const;
    std::uint32_t FindEntry(std::string_view wanted) const {
        return FindEntry(wanted, Hash(wanted));
    }
    // Room in the index for `count` references, those there are placed again.
    void Reindex(std::size_t count);
    // The reference to an entry, `odd` to its odd key.
    void Place(std::uint64_t hash, std::uint32_t id, bool odd);
    // The price stored under the joined key, whichever way a record split it into brand and
    // price name. `known`, if not kNone, is the entry of `knownText`.
    std::optional<Currency> Find(std::string_view key, std::string_view knownText,
                                 std::uint32_t known) const;
    // The price under the whole key, as an entry's text or an odd key.
    std::optional<Currency> FindWhole(std::string_view key) const;
    std::optional<Currency> Whole(std::uint32_t id) const;
    Currency OddPrice(std::uint32_t id) const;  // of an entry that has an odd key
};

// Prices keyed by the brand text directly followed by the price name (case-sensitive). Copies
// share what they hold.
class PriceTable {
  public:
    // The price under the key `brand` + `priceName`, none when there is none.
    std::optional<Currency> Find(std::string_view brand, std::string_view priceName) const;
    std::size_t size() const { return store_ ? store_->records : 0; }

  private:
    friend class PriceTableBuilder;
    std::shared_ptr<const PriceStore> store_;
};

// The brands to list, in file order: one entry for every run of consecutive records that
// carry the same brand. Copies share the table's text.
class BrandSequence {
  public:
    std::size_t size() const { return store_ ? store_->inOrder + store_->listed.size() : 0; }
    std::string_view operator[](std::size_t i) const {
        const std::size_t inOrder = store_->inOrder;
        return store_->EntryText(
            static_cast<std::uint32_t>(i < inOrder ? i : store_->listed[i - inOrder]));
    }

  private:
    friend class PriceTableBuilder;
    std::shared_ptr<const PriceStore> store_;
};

// Fills a table from a price list's records in file order and lists their brands. The table
// keeps its texts in the buffer that holds the records' own text, written over the records
// already read: a record never takes more room than it had there.
class PriceTableBuilder {
  public:
    // Takes the buffer of the text to be read, which begins `offset` characters into `bytes`,
    // or into `converted` when there are no bytes.
    PriceTableBuilder(std::unique_ptr<char[]> bytes, std::string converted, std::size_t offset);
    char* Text() const { return store_->text; }
    // Stores the record, whose fields lie at or after the end of what is stored so far (or
    // elsewhere); false, and nothing stored, when its key (brand + price name) is already
    // present. The record's fields in the buffer may be overwritten.
    // `hash` is what Prefetch gave for the brand, or 0 when it is the brand of the record
    // added before.
    bool Add(std::string_view brand, std::string_view priceName, Currency price,
             std::uint64_t hash);
    // The hash of a brand about to be added, its index slot asked into the cache.
    std::uint64_t Prefetch(std::string_view brand) const;
    // The brand and price name of the record added last, as stored (empty before the first).
    std::string_view LastBrand() const;
    std::string_view LastName() const { return name_; }
    // Room for what the whole text will need, told when a `share` of it has been read.
    void Expect(double share);
    // Where what is stored ends: the text from here to where reading has come is spare.
    char* End() const { return store_->text + store_->size; }
    // The table and its brands; the builder is spent.
    // `length` is that of the text read: what is spare of it is given back.
    void Finish(std::size_t length, PriceTable& table, BrandSequence& brands);

  private:
    // An entry of the `length` characters written at the end of what is stored.
    std::uint32_t NewEntry(std::size_t length, std::uint64_t hash, bool joins);
    // A reference into the index, which grows when it is full.
    void Index(std::uint64_t hash, std::uint32_t id, bool odd);
    std::uint32_t BrandId(std::string_view brand, std::uint64_t hash);
    void PutWhole(std::uint32_t id, Currency price);
    PriceStore::Slots& BlockOf(std::uint32_t id);

    std::shared_ptr<PriceStore> store_;
    std::uint32_t previous_ = PriceStore::kNone;  // the brand of the record before
    std::string_view name_;                       // the price name of the record added last
};

}  // namespace dishmere
