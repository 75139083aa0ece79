#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/Currency.h"

namespace dishmere {

// The price names of the piece table, by piece index, and the name of a whole place setting.
inline constexpr std::string_view kPieceNames[6] = {"Plate", "Butter Plate", "Soup Bowl",
                                                    "Cup",   "Saucer",       "Platter"};
inline constexpr std::string_view kCompletePlaceSetting = "Complete Place Setting";

// A record as the table keeps it under its key. (A list of more than 4 billion lines, or with
// a brand of more than 4 GiB, is too large to read.)
struct PricedRecord {
    Currency price;
    std::uint32_t line = 0;       // where the record begins, counted from 1
    std::uint32_t brandSize = 0;  // how much of the key is the brand
};

// What a price table and its brand list hold: built once, in file order, never changed after.
struct PriceStore {
    // The joined keys (brand text directly followed by price name), back to back. Every key
    // of the table is a view of it, and so is every brand: the start of the first key of its
    // run, since a key begins with its brand.
    std::unique_ptr<char[]> text;
    std::size_t capacity = 0;
    std::size_t used = 0;
    // The table's nodes, given back all at once with the table: no allocation of its own for
    // each record.
    std::pmr::monotonic_buffer_resource nodes;
    std::pmr::unordered_map<std::string_view, PricedRecord> prices{&nodes};
    // The brands to list, in file order: one for every run of records that carry the same
    // brand.
    std::vector<std::string_view> brands;
};

// Prices keyed by the brand text directly followed by the price name (case-sensitive). Copies
// share what they hold.
class PriceTable {
  public:
    // The price under the key `brand` + `priceName`, none when there is none.
    std::optional<Currency> Find(std::string_view brand, std::string_view priceName) const;
    std::size_t size() const { return store_ ? store_->prices.size() : 0; }

  private:
    friend class PriceListBuilder;
    std::shared_ptr<const PriceStore> store_;
};

// The brands to list, in file order: one entry for every run of consecutive records that
// carry the same brand. Copies share the table's text.
class BrandSequence {
  public:
    std::size_t size() const { return store_ ? store_->brands.size() : 0; }
    std::string_view operator[](std::size_t i) const { return store_->brands[i]; }

  private:
    friend class PriceListBuilder;
    std::shared_ptr<const PriceStore> store_;
};

struct PriceList {
    PriceTable prices;
    // The brands to list, in file order: one entry for every run of consecutive records
    // that carry the same brand.
    BrandSequence brands;
};

// Fills a price table and its brand list with the records of a price list in file order, as
// the program reads them. The program's reader stops at the first key already there; the
// price list check goes on.
class PriceListBuilder {
  public:
    // Room for the records of this decoded text, of about `lines` lines (as decoding counted
    // them): their keys never take more than the text they are read from.
    PriceListBuilder(std::string_view text, std::size_t lines);
    // The same, the lines counted here.
    explicit PriceListBuilder(std::string_view text);

    struct Added {
        // The record already under the key, when there was one: then nothing was added.
        const PricedRecord* first = nullptr;
        // The joined key, and the record's brand, as kept: the key is valid until the next
        // Add when it was neither added nor began a listed brand.
        std::string_view key;
        std::string_view brand;
        // Whether the brand starts a run, to be listed: it differs from the brand of the
        // record before (the empty text before the first record).
        bool listed = false;
    };
    // Adds the record read on `line`. Its brand is listed also when its key was there already.
    Added Add(std::string_view brand, std::string_view priceName, Currency price, std::size_t line);

    const std::vector<std::string_view>& brands() const { return store_->brands; }

    // The table and its brands; the builder is spent.
    PriceList Finish();

  private:
    std::shared_ptr<PriceStore> store_;
    std::string_view previous_;  // the brand of the record before
};

}  // namespace dishmere
