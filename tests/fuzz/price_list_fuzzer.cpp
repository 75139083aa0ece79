// Feeds arbitrary bytes to the price list reader and checks, for every input:
// - the program's compact table agrees with the reference reader (tests/catalogue/
//   ReferencePriceList.h): the same brands, the same price under every key however it is
//   split, or the same failure, line and explanation;
// - the record scanner agrees with the second splitter of tests/catalogue/
//   ReferenceRecordSplitter.h on the decoded text: the same records, errors, lines and
//   explanations, also when it reads on after each error as the price list check does
//   (the reference reader above uses the scanner itself, so this is the scanner's own check);
// - a failure from bytes is always the general one, with an explanation;
// - writing the records back in the canonical quoted CR LF form and reading that again
//   gives the same brands and prices.
// The sanitizers catch crashes, leaks and undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "catalogue/PriceList.h"
#include "tests/catalogue/ReferencePriceList.h"
#include "tests/catalogue/ReferenceRecordSplitter.h"

namespace {

void Require(bool condition, const std::string& what = {}) {
    if (!condition) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string difference = dishmere::reference::DifferenceFromProgram(bytes);
    Require(difference.empty(), difference);
    const std::string scanned =
        dishmere::reference::ScannerDifference(dishmere::DecodePriceListText(bytes));
    Require(scanned.empty(), scanned);

    const auto reference = dishmere::reference::Read(bytes);
    if (const auto* error = std::get_if<dishmere::PriceListError>(&reference)) {
        // Bytes alone can never make a missing file.
        Require(error->failure == dishmere::PriceListFailure::General);
        Require(!error->explanation.empty());
        return 0;
    }
    std::string canonical;
    for (const auto& record : std::get<dishmere::reference::List>(reference).records) {
        canonical += dishmere::FormatPriceRecord(record.brand, record.priceName, record.price);
    }
    const dishmere::PriceListResult again = dishmere::ParsePriceList(canonical);
    Require(std::holds_alternative<dishmere::PriceList>(again), "the canonical form is refused");
    const std::string canonicalDifference = dishmere::reference::DifferenceFromProgram(canonical);
    Require(canonicalDifference.empty(), canonicalDifference);
    const auto& first = std::get<dishmere::reference::List>(reference);
    const auto reread = dishmere::reference::Read(canonical);
    const auto& second = std::get<dishmere::reference::List>(reread);
    Require(first.keys == second.keys && first.brands == second.brands,
            "the canonical form reads differently");
    return 0;
}
