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

// A text in two pieces, the head directly followed by the tail: a brand and a price name read
// as the one key they make.
struct JoinedText {
    std::string_view head, tail;

    std::size_t size() const { return head.size() + tail.size(); }
    bool EndsWith(std::string_view suffix) const;
    JoinedText Prefix(std::size_t length) const;  // the first `length` characters
    bool operator==(std::string_view text) const;
    // The same for the same characters, wherever the text is split; never 0.
    std::uint64_t Hash() const;
};

// Ids of texts, found by hash: open addressing over 32-bit slots, each some bits of the hash
// above the id plus one. Sized for the count it is told to expect, grown only past it.
class TextIndex {
  public:
    // The id whose text `same` accepts among those stored under `hash`, or kNone.
    template <typename Same>
    std::uint32_t Find(std::uint64_t hash, const Same& same) const {
        if (slots_.empty()) return kNone;
        const std::uint32_t tag = Tag(hash);
        for (std::size_t at = Home(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) return kNone;
            if ((slot >> idBits_) == tag && same((slot & IdMask()) - 1))
                return (slot & IdMask()) - 1;
        }
    }
    // Adds `id` (one more than the last added); `hashOf` gives any earlier id's hash again
    // when the slots must grow.
    template <typename HashOf>
    void Insert(std::uint64_t hash, std::uint32_t id, const HashOf& hashOf) {
        if (5 * (std::size_t{id} + 1) > 4 * slots_.size()) {
            Resize(std::size_t{id} + 1 + (id + 1) / 2, id, hashOf);
        }
        Put(hash, id);
    }
    // Room for `count` ids in all, the `stored` ids so far placed again.
    template <typename HashOf>
    void Resize(std::size_t count, std::uint32_t stored, const HashOf& hashOf) {
        Allocate(count < 16 ? 16 : count);
        for (std::uint32_t id = 0; id < stored; ++id) Put(hashOf(id), id);
    }

    // Asks for the slot where a look-up of `hash` begins to be brought into the cache.
    void Prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + Home(hash));
    }

    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  private:
    std::size_t Home(std::uint64_t hash) const {
        return static_cast<std::size_t>(((hash >> 32) * slots_.size()) >> 32);
    }
    std::uint32_t Tag(std::uint64_t hash) const {
        return idBits_ == 32 ? 0 : static_cast<std::uint32_t>(hash) >> idBits_;
    }
    std::uint32_t IdMask() const {
        return idBits_ == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << idBits_) - 1;
    }
    void Allocate(std::size_t count);
    void Put(std::uint64_t hash, std::uint32_t id);

    std::vector<std::uint32_t> slots_;
    unsigned idBits_ = 32;
};

// What a price table holds, shared by the table and its brand list, never changed once built.
// Each text is kept once, as an entry, its characters in `text` back to back in the order of
// the entries: every brand, and the whole key of a record whose price name is none of the
// seven (that key begins with its brand's text when the brand is the entry just before). A
// brand's seven known prices lie in a block of slots; a price under a whole key lies in its
// entry's value, or in the eighth slot of a block when it does not fit there.
struct PriceStore {
    static constexpr std::uint32_t kJoins = 0x80000000u;  // in `starts`: begins one entry back
    static constexpr std::uint32_t kKind = 0xC0000000u;   // in `values`:
    static constexpr std::uint32_t kBlock = 0x40000000u;  // the rest is a block's index
    static constexpr std::uint32_t kSmall = 0x80000000u;  // the rest is the whole price
    static constexpr std::int64_t kSmallLimit = std::int64_t{1} << 29;
    static constexpr std::size_t kWhole = 7;  // the block's slot of the whole key's price
    struct Slots {
        Currency price[8];
        std::uint8_t present = 0;  // bit k: slot k has a price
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
    TextIndex index;  // the entries by text
    std::size_t records = 0;
    std::size_t wholes = 0;  // prices under a whole key

    std::string_view EntryText(std::uint32_t id) const;
    std::uint32_t FindEntry(JoinedText text) const;
    // The price stored under the joined key, whichever way a record split it into brand and
    // price name. `known`, if not kNone, is the entry of `knownText`.
    std::optional<Currency> Find(JoinedText key, std::string_view knownText,
                                 std::uint32_t known) const;
    std::optional<Currency> Whole(std::uint32_t id) const;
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
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        const std::size_t inOrder = store_->inOrder;
        return store_->EntryText(
            static_cast<std::uint32_t>(i < inOrder ? i : store_->listed[i - inOrder]));
    }
    std::vector<std::string> ToVector() const {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < size(); ++i) all.emplace_back((*this)[i]);
        return all;
    }
    friend bool operator==(const BrandSequence& a, const std::vector<std::string>& b) {
        return a.ToVector() == b;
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
    // present. Once it has returned, the record's brand in the buffer may be overwritten; its
    // price name too once it returned true.
    // `hash`, if not 0, is what Prefetch gave for the brand.
    bool Add(std::string_view brand, std::string_view priceName, Currency price,
             std::uint64_t hash = 0);
    // The hash of a brand about to be added, its index slot asked into the cache.
    std::uint64_t Prefetch(std::string_view brand) const;
    // The brand of the record added last, as stored (empty before the first).
    std::string_view LastBrand() const;
    // Room for what the whole text will need, told when a `share` of it has been read.
    void Expect(double share);
    // Where what is stored ends: the text from here to where reading has come is spare.
    char* End() const { return store_->text + store_->size; }
    // The table and its brands; the builder is spent.
    void Finish(PriceTable& table, BrandSequence& brands);

  private:
    std::uint32_t NewEntry(JoinedText text, std::uint64_t hash, bool joins);
    std::uint32_t BrandId(std::string_view brand, std::uint64_t hash);
    void PutWhole(std::uint32_t id, Currency price);
    PriceStore::Slots& BlockOf(std::uint32_t id);

    std::shared_ptr<PriceStore> store_;
    std::uint32_t previous_ = TextIndex::kNone;  // the brand of the record before
};

}  // namespace dishmere
