#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "catalogue/Currency.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"  // for the checker, which decodes and scans as the reader does
#include "catalogue/PriceRecordScanner.h"
#include "catalogue/PriceTable.h"

namespace dishmere {

using PriceListResult = std::variant<PriceList, PriceListError>;

// The table and the brand sequence from the bytes of a price list, or the first failure in
// file order. The result owns everything it holds: nothing refers to `bytes`.
PriceListResult ParsePriceList(std::string_view bytes);

// Reads the file whole and parses it. A missing file or missing directory is Missing; a
// directory, device or FIFO in its place, or any read error, is General at once. A file that
// changes while it is read is read again, a few times over about two seconds, before that is
// General too.
PriceListResult ReadPriceListFile(const std::filesystem::path& path);

// The canonical form of a record: quoted brand and price name, plain price, CR LF.
std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price);

}  // namespace dishmere
