#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "catalogue/Currency.h"
#include "catalogue/HostFile.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"  // for the checker, which decodes and scans as the reader does
#include "catalogue/PriceRecordScanner.h"
#include "catalogue/PriceTable.h"

namespace dishmere {

using PriceListResult = std::variant<PriceList, PriceListError>;

// The table and the brand sequence from the bytes of a price list, or the first failure in
// file order. The result owns everything it holds: nothing refers to `bytes`.
PriceListResult ParsePriceList(std::string_view bytes);

// The wait before a list that changed while it was read is read again; a test gives its own.
using RereadPause = std::function<void(std::chrono::milliseconds)>;
void SleepBeforeRereading(std::chrono::milliseconds pause);

// The file's bytes as ReadRegularFile gives them, read again after a pause while the file
// changes during the read (a list being copied or rewritten), six times in all over about two
// seconds; then Busy, saying so.
FileRead ReadSettledFile(const std::filesystem::path& path,
                         const RereadPause& pause = SleepBeforeRereading);

// Reads the file whole (ReadSettledFile) and parses it. A missing file or missing directory
// is Missing; a directory, device or FIFO in its place, any read error, and a file that never
// stood still while it was read are General.
PriceListResult ReadPriceListFile(const std::filesystem::path& path,
                                  const RereadPause& pause = SleepBeforeRereading);

// The canonical form of a record: quoted brand and price name, plain price, CR LF.
std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price);

}  // namespace dishmere
