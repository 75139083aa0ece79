#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Currency.h"
#include "catalogue/RawArray.h"
#include "catalogue/SharedText.h"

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
    std::optional<Currency> Find(std::string_view brand, std::string_view priceName) const {
        // Inline, so that the caller gets the price without a copy through memory.
        const Currency* price = FindPrice(brand, priceName);
        return price != nullptr ? std::optional<Currency>(*price) : std::nullopt;
    }
    // The same as a pointer into the table, null when absent: for callers that look up
    // many prices at once.
    const Currency* FindPrice(std::string_view brand, std::string_view priceName) const;
    // The prices of one brand under `count` price names at once, each null when absent, as a
    // quotation needs them: the brand is hashed once and the look-ups overlap.
    void FindPrices(std::string_view brand, const std::string_view* priceNames, std::size_t count,
                    const Currency** found) const;
    std::size_t size() const { return entries_.size(); }

    // The same keys with the same prices, whatever the order they were added in.
    bool operator==(const PriceTable& other) const;

  private:
    friend class PriceTableLoader;

    // A price list holds hundreds of thousands of prices. The keys lie back to back in one
    // text, in the order of the entries, so that an entry needs only its key's start; the
    // entries lie in one array, and an open-addressing index of 8-byte slots leads to them.
    struct Entry {
        std::uint64_t keyOffset = 0;  // in text_; the key ends where the next one begins
        Currency price;
    };
    std::string_view KeyOf(std::size_t entry) const;
    // The slot that holds the key `brand` + `priceName`, or the empty slot where it would go.
    std::size_t SlotOf(std::string_view brand, std::string_view priceName,
                       std::uint64_t hash) const;
    // An index sized for the entries there are, at most three slots in four taken.
    void Reindex();

    SharedText text_;
    RawArray<Entry> entries_;
    // Each slot is 0 when empty, else the low half of the key's hash above the entry's index
    // plus one. The slot a key starts from is taken from the high half.
    RawArray<std::uint64_t> index_;
};

// Fills a table from a price list's records in file order. Each key is written into the
// block of text the records are read from, behind the record it comes from (a record is
// never shorter than its key), so that the keys need no memory of their own; the block
// becomes the table's text. Repeated keys are looked for once all records are in, with the
// index sized once for them.
class PriceTableLoader {
  public:
    // `block`: the writable memory (from malloc) that holds the text being read. The keys are
    // written from `keysBegin` on, where the text this loader is given begins.
    explicit PriceTableLoader(char* block, std::uint64_t keysBegin = 0)
        : block_(block), keysBegin_(keysBegin), keysEnd_(keysBegin) {}

    // Stores the record; gives the offset in the block where its key (and so its brand)
    // now begins. `brand` and `priceName` may lie in the block, ahead of that offset.
    std::uint64_t Add(std::string_view brand, std::string_view priceName, Currency price,
                      std::size_t line);

    // The first record, in file order, whose key came before.
    struct Repeat {
        std::size_t entry = 0;
        std::size_t line = 0;
        std::string_view key;  // a view of the block
    };

    // Takes over the records of `parts`, loaders of the same block whose keys lie after the
    // keys here, each after the one before, as though they had been added here in turn after
    // the records stored so far. The line numbers of part k count from `lineOffsets[k]` + 1.
    // Their keys move down to follow these keys: gives by how much, for each part. Each part
    // is left empty as soon as it is taken over.
    std::vector<std::uint64_t> AppendAll(const std::vector<PriceTableLoader*>& parts,
                                         const std::vector<std::size_t>& lineOffsets);

    // Makes room for `count` records in all, in one step.
    void Reserve(std::size_t count) {
        table_.entries_.reserve(count);
        lineSteps_.reserve(count);
    }
    std::size_t size() const { return table_.entries_.size(); }

    // Indexes every record stored. Gives the first repeat, if any (the table is then of no
    // use).
    std::optional<Repeat> IndexAll();
    // The same, the index filled on up to `threads` threads at once; the index then holds the
    // same entries, and the repeat given is the same.
    std::optional<Repeat> IndexAll(std::size_t threads);

    // Where the keys end in the block.
    std::uint64_t keysEnd() const { return keysEnd_; }

    // The table, its keys a view of `text`: the same block, perhaps moved and cut to
    // keysEnd() since.
    PriceTable TakeTable(SharedText text);

  private:
    static constexpr std::uint8_t kLongStep = 255;
    void AddLine(std::size_t line);
    std::size_t LineOf(std::size_t entry) const;
    // The key of a stored record, in the block.
    std::string_view StoredKey(std::size_t entry) const;

    char* block_;
    std::uint64_t keysBegin_ = 0;
    std::uint64_t keysEnd_ = 0;
    PriceTable table_;
    // The records' lines, until they are indexed.
    RawArray<std::uint8_t> lineSteps_;
    RawArray<std::uint64_t> longSteps_;
    std::size_t lastLine_ = 1;
};

}  // namespace dishmere
