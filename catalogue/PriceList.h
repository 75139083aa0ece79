#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/BrandSequence.h"
#include "catalogue/Currency.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"
#include "catalogue/PriceTable.h"

namespace dishmere {

struct PriceList {
    PriceTable prices;
    // The brands to list, in file order: one entry for every run of consecutive records
    // that carry the same brand. Views of the table's text, kept alive with it.
    BrandSequence brands;
};

using PriceListResult = std::variant<PriceList, PriceListError>;

// How a large price list is read: its text split at line starts into parts of at least
// `leastPart` bytes, read on up to `threads` threads at once and joined in file order. The
// result is always the one a single pass over the text gives (where the parts cannot give
// it, the text is read again in one pass). The file itself is read on as many threads.
struct PriceListReading {
    std::size_t threads = 0;  // 0: one for each processor there is to use, up to a few
    std::size_t leastPart = std::size_t{1} << 20;
};
inline constexpr std::size_t kMostReadingThreads = 8;

// The table and the brand sequence from the bytes of a price list, or the first failure.
PriceListResult ParsePriceList(std::string_view bytes);
PriceListResult ParsePriceList(std::string_view bytes, const PriceListReading& reading);

// Reads the file whole and parses it. A missing file or missing directory is Missing;
// a directory in its place or any read error is General.
PriceListResult ReadPriceListFile(const std::filesystem::path& path);
PriceListResult ReadPriceListFile(const std::filesystem::path& path,
                                  const PriceListReading& reading);

// The canonical form of a record: quoted brand and price name, plain price, CR LF.
std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price);

}  // namespace dishmere
