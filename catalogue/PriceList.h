#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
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
    friend class PriceTableLoader;  // fills a table from a whole price list at once

    std::string keys_;
    std::vector<Entry> entries_;
    // Each slot is 0 when empty, else the high half of the key's hash above the entry's
    // index plus one.
    std::vector<std::uint64_t> index_;
};

struct PriceList {
    PriceTable prices;
    // The brands to list, in file order: one entry for every run of consecutive records
    // that carry the same brand.
    std::vector<std::string> brands;
};

enum class PriceListFailure {
    Missing,  // the file (or its directory) does not exist
    General,  // anything else: unreadable, malformed, a duplicate key
};

struct PriceListError {
    PriceListFailure failure = PriceListFailure::General;
    std::size_t line = 0;  // where reading stopped, counted from 1; 0 when no line applies
    std::string explanation;
};

// One record as written in the file, with the line its brand field starts on.
struct PriceRecord {
    std::string brand;
    std::string priceName;
    Currency price;
    std::size_t line = 0;
};

// Turns the file's bytes into UTF-8: a UTF-8 byte order mark is dropped, and a file that is
// not valid UTF-8 is taken as Windows-1252, which counter PCs commonly write.
std::string DecodePriceListText(std::string_view bytes);

// Reads the records of decoded text in order, handing each to `onRecord`, which returns
// false to stop early. Gives the first format error, if any.
std::optional<PriceListError> ScanPriceRecords(std::string_view text,
                                               const std::function<bool(PriceRecord&&)>& onRecord);

using PriceListResult = std::variant<PriceList, PriceListError>;

// The table and the brand sequence from the bytes of a price list, or the first failure.
PriceListResult ParsePriceList(std::string_view bytes);

// Reads the file whole and parses it. A missing file or missing directory is Missing;
// a directory in its place or any read error is General.
PriceListResult ReadPriceListFile(const std::filesystem::path& path);

// The canonical form of a record: quoted brand and price name, plain price, CR LF.
std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price);

}  // namespace dishmere
