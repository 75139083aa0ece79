#pragma once

#include <cstddef>
#include <cstdint>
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

// Prices keyed by the brand text directly followed by the price name (case-sensitive).
class PriceTable {
  public:
    // False, and nothing stored, when the key is already present.
    bool Add(std::string_view key, Currency price);
    std::optional<Currency> Find(std::string_view brand, std::string_view priceName) const;
    std::size_t size() const { return entries_.size(); }
    // Room for `count` prices in all, so that adding them moves nothing.
    void reserve(std::size_t count);

    // The same keys with the same prices, whatever the order they were added in.
    bool operator==(const PriceTable& other) const;

  private:
    // A price list holds hundreds of thousands of prices: the keys lie back to back in one
    // text, the entries in one array, and an open-addressing index of 8-byte slots leads to
    // them, so that adding a price allocates nothing and touches few cache lines.
    struct Entry {
        std::size_t keyOffset = 0;  // in keys_
        std::size_t keyLength = 0;
        Currency price;
    };
    std::string_view KeyOf(const Entry& entry) const {
        return std::string_view(keys_).substr(entry.keyOffset, entry.keyLength);
    }
    // The index slot that holds `key`, or the empty slot where it would go.
    std::size_t SlotOf(std::string_view key, std::size_t hash) const;
    void Reindex(std::size_t slotCount);
    friend class PriceTableLoader;

    std::string keys_;
    std::vector<Entry> entries_;
    // Each slot is 0 when empty, else the high half of the key's hash above the entry's
    // index plus one.
    std::vector<std::uint64_t> index_;
};

// Fills a table from the records of a price list in file order. A record's key is stored at
// once, but its index slot is looked at only some records later, after it has been asked
// into the cache: on a large list, waiting for each slot in turn is most of the time.
class PriceTableLoader {
  public:
    // `records` and `keyBytes`: what the list will probably need, as a reservation.
    PriceTableLoader(PriceTable& table, std::size_t records, std::size_t keyBytes);

    // The first record whose key was there already, as a failure of its line.
    struct Repeat {
        std::string brand;
        std::string priceName;
        std::size_t line = 0;
    };

    // Takes a record; false once a record taken so far repeats a key (see repeat()).
    bool Add(std::string_view brand, std::string_view priceName, Currency price, std::size_t line);

    // Indexes every record still waiting; false when one of them repeats a key.
    bool Drain();

    const std::optional<Repeat>& repeat() const { return repeat_; }

  private:
    static constexpr std::size_t kDepth = 16;

    struct Pending {
        std::size_t hash = 0;
        std::size_t brandLength = 0;
        std::size_t line = 0;
    };

    bool IndexOldest();

    PriceTable& table_;
    Pending pending_[kDepth];
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::optional<Repeat> repeat_;
};

}  // namespace dishmere
