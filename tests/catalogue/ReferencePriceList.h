#pragma once

// The reference reader: the price table done the obvious way, to hold the program's compact
// table against (the unit tests and the fuzz target both do). The records come from the same
// decoding and record scanner the program and the checker use; everything after that is
// plain standard containers: a map of joined keys, a vector of listed brands.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/Currency.h"
#include "catalogue/PriceList.h"
#include "catalogue/PriceListError.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"

namespace dishmere::reference {

struct Record {
    std::string brand, priceName;
    Currency price;
    std::size_t line = 0;
};

struct List {
    std::vector<Record> records;           // in file order
    std::map<std::string, Currency> keys;  // brand + price name
    std::vector<std::string> brands;       // a brand for each run of equal brands
};

inline std::variant<List, PriceListError> Read(std::string_view bytes) {
    const std::string text = DecodePriceListText(bytes);
    PriceRecordScanner scanner(text);
    List list;
    std::string previous;  // the brand before the first record is the empty text
    PriceRecordView view;
    while (scanner.Next(view)) {
        Record record{std::string(view.brand), std::string(view.priceName), view.price, view.line};
        if (!list.keys.emplace(record.brand + record.priceName, record.price).second) {
            return GeneralError(record.line,
                                "the price of " + QuotedForExplanation(record.priceName) + " for " +
                                    QuotedForExplanation(record.brand) + " is given twice");
        }
        if (record.brand != previous) list.brands.push_back(record.brand);
        previous = record.brand;
        list.records.push_back(std::move(record));
    }
    if (scanner.error()) return *scanner.error();
    return list;
}

// The brands to list, as texts of their own.
inline std::vector<std::string> BrandTexts(const BrandSequence& brands) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < brands.size(); ++i) texts.emplace_back(brands[i]);
    return texts;
}

// What differs between the program's reading of `bytes` and the reference's: empty when
// nothing does. Every key is looked up split at every place (at the first and last 32 of a
// long one), and beside every key a text one character longer and one shorter.
inline std::string DifferenceFromProgram(std::string_view bytes) {
    const PriceListResult program = ParsePriceList(bytes);
    const std::variant<List, PriceListError> expected = Read(bytes);
    if (const auto* error = std::get_if<PriceListError>(&expected)) {
        const auto* got = std::get_if<PriceListError>(&program);
        if (got == nullptr)
            return "the program read a list the reference refuses: " + error->explanation;
        if (got->failure != error->failure || got->line != error->line ||
            got->explanation != error->explanation) {
            return "failure on line " + std::to_string(got->line) + " (" + got->explanation +
                   ") instead of line " + std::to_string(error->line) + " (" + error->explanation +
                   ")";
        }
        return {};
    }
    const auto* list = std::get_if<PriceList>(&program);
    if (list == nullptr)
        return "the program refused: " + std::get<PriceListError>(program).explanation;
    const List& reference = std::get<List>(expected);
    if (list->prices.size() != reference.records.size()) return "a different number of prices";
    if (BrandTexts(list->brands) != reference.brands) return "different brands";
    const auto lookUp = [&](const std::string& key) -> std::string {
        const auto at = reference.keys.find(key);
        const bool present = at != reference.keys.end();
        const Currency price = present ? at->second : Currency{};
        for (std::size_t split = 0; split <= key.size(); ++split) {
            if (split == 32 && key.size() > 64) split = key.size() - 32;
            const std::optional<Currency> got = list->prices.Find(
                std::string_view(key).substr(0, split), std::string_view(key).substr(split));
            if (got.has_value() != present || (present && *got != price)) {
                return "the key " + QuotedForExplanation(key) + " split at " +
                       std::to_string(split) + " gives another price";
            }
        }
        return {};
    };
    for (const Record& record : reference.records) {
        const std::string key = record.brand + record.priceName;
        for (const std::string& probe :
             {key, key + "e", key.substr(0, key.size() - (key.empty() ? 0 : 1))}) {
            if (std::string problem = lookUp(probe); !problem.empty()) return problem;
        }
    }
    return {};
}

}  // namespace dishmere::reference
