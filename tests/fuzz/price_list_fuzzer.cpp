// Feeds arbitrary bytes to the price list reader and checks, for every input:
// - the result is either a table with its brand sequence or one general failure;
// - the table holds one price per record, found by either look-up, and the brands follow the
//   listing rule (the records scanned from the decoded text against the table built in place);
// - writing the records back in the canonical quoted CR LF form and reading that again
//   gives the same table and the same brands;
// - the text split into parts at line starts, read on several threads and joined, gives
//   exactly what one pass gives: the same table and brands, or the same failure, line and
//   explanation.
// The sanitizers catch crashes, leaks and undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/PriceList.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Reading in parts gives what one pass gives.
void RequireSame(const dishmere::PriceListResult& inParts, const dishmere::PriceListResult& onePass) {
    Require(inParts.index() == onePass.index());
    if (const auto* expected = std::get_if<dishmere::PriceListError>(&onePass)) {
        const auto& error = std::get<dishmere::PriceListError>(inParts);
        Require(error.failure == expected->failure && error.line == expected->line &&
                error.explanation == expected->explanation);
        return;
    }
    const auto& list = std::get<dishmere::PriceList>(inParts);
    const auto& expected = std::get<dishmere::PriceList>(onePass);
    Require(list.prices == expected.prices);
    Require(list.brands == expected.brands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const dishmere::PriceListResult result = dishmere::ParsePriceList(bytes, {1, 1});
    // Parts of a few bytes each, so that a part starts at nearly every line; the number of
    // parts taken from the input, so that the places change with it.
    const std::size_t parts = 2 + (size == 0 ? 0 : data[size - 1] % 7);
    RequireSame(dishmere::ParsePriceList(bytes, {parts, 1}), result);
    if (const auto* error = std::get_if<dishmere::PriceListError>(&result)) {
        // Bytes alone can never make a missing file.
        Require(error->failure == dishmere::PriceListFailure::General);
        Require(!error->explanation.empty());
        return 0;
    }
    const auto& list = std::get<dishmere::PriceList>(result);

    // The same records again, in order, to write them back.
    std::vector<dishmere::PriceRecord> records;
    const auto scanError = dishmere::ScanPriceRecords(dishmere::DecodePriceListText(bytes),
                                                      [&records](dishmere::PriceRecord&& record) {
                                                          records.push_back(std::move(record));
                                                          return true;
                                                      });
    Require(!scanError);
    Require(records.size() == list.prices.size());

    std::vector<std::string> expectedBrands;
    std::string previous;
    std::string canonical;
    for (const auto& record : records) {
        Require(list.prices.Find(record.brand, record.priceName) == record.price);
        const std::string_view name = record.priceName;
        const dishmere::Currency* found = nullptr;
        list.prices.FindPrices(record.brand, &name, 1, &found);
        Require(found != nullptr && *found == record.price);
        if (record.brand != previous) expectedBrands.push_back(record.brand);
        previous = record.brand;
        canonical += dishmere::FormatPriceRecord(record.brand, record.priceName, record.price);
    }
    Require(expectedBrands == list.brands);

    const dishmere::PriceListResult again = dishmere::ParsePriceList(canonical);
    const auto* reread = std::get_if<dishmere::PriceList>(&again);
    Require(reread != nullptr);
    Require(reread->prices == list.prices);
    Require(reread->brands == list.brands);
    return 0;
}
