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

// Ids of texts, found by hash: open addressing, each slot the high half of the hash above
// the id plus one.
class TextIndex {
  public:
    static std::uint64_t Hash(std::string_view text) {
        return std::hash<std::string_view>{}(text) | 1;  // never 0: the high half is kept
    }
    // The id whose text `same` accepts among those stored under `hash`, or kNone.
    template <typename Same>
    std::uint32_t Find(std::uint64_t hash, const Same& same) const {
        if (slots_.empty()) return kNone;
        const std::uint64_t mask = slots_.size() - 1;
        for (std::uint64_t at = (hash >> 32) & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return kNone;
            if ((slot >> 32) == (hash >> 32) && same(static_cast<std::uint32_t>(slot) - 1)) {
                return static_cast<std::uint32_t>(slot) - 1;
            }
        }
    }
    void Insert(std::uint64_t hash, std::uint32_t id);

    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  private:
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// What a price table holds, shared by the table and its brand list, never changed once built.
// Each text is kept once, as an entry: every brand, and the whole key of a record whose price
// name is none of the seven. A brand's seven known prices lie in a block of slots (none until
// it has one); a record under any other name has its price in the entry of its whole key, so
// that a record under the empty name, the brand alone, takes no more than its brand.
struct PriceStore {
    struct Entry {
        static constexpr std::uint32_t kHasWhole = 0x80000000u;
        std::uint64_t text = 0;    // in `text`
        std::uint32_t length = 0;  // with kHasWhole when `whole` holds a price
        std::uint32_t block = 0;   // 1 + its block in `blocks`, 0 for none
        Currency whole;            // the price under this text as a whole key
        std::uint32_t Length() const { return length & ~kHasWhole; }
        bool HasWhole() const { return (length & kHasWhole) != 0; }
    };
    struct Slots {
        Currency price[7];
        std::uint8_t present = 0;  // bit k: kSlotNames[k] has a price
    };

    std::string text;
    std::vector<Entry> entries;
    std::vector<Slots> blocks;
    std::vector<std::uint32_t> listed;  // the brands to list, in file order
    TextIndex index;                    // the entries by text
    std::size_t records = 0;
    std::size_t wholes = 0;  // entries with a price under their whole text

    std::string_view EntryText(std::uint32_t id) const {
        return std::string_view(text).substr(entries[id].text, entries[id].Length());
    }
    std::uint32_t FindEntry(std::string_view text) const;
    // The price stored under the joined key, whichever way a record split it into brand and
    // price name; null when none is. `known`, if not kNone, is the entry of `knownText`.
    const Currency* Find(std::string_view key, std::string_view knownText,
                         std::uint32_t known) const;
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
    std::size_t size() const { return store_ ? store_->listed.size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        return store_->EntryText(store_->listed[i]);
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

// Fills a table from a price list's records in file order and lists their brands.
class PriceTableBuilder {
  public:
    PriceTableBuilder() : store_(std::make_shared<PriceStore>()) {}
    // Stores the record; false, and nothing stored, when its key (brand + price name) is
    // already present.
    bool Add(std::string_view brand, std::string_view priceName, Currency price);
    // The table and its brands; the builder is spent.
    void Finish(PriceTable& table, BrandSequence& brands);

  private:
    // The entry of `text`, made if there is none: with the text appended, or found at `tail`
    // in the store's text when it lies there already.
    static constexpr std::size_t kNotStored = ~std::size_t{0};
    std::uint32_t EntryId(std::string_view text, std::size_t tail);
    std::uint32_t BrandId(std::string_view brand);

    std::shared_ptr<PriceStore> store_;
    std::uint32_t previous_ = TextIndex::kNone;  // the brand of the record before
};

}  // namespace dishmere
