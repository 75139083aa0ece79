#include "catalogue/PriceTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace dishmere {

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    const std::string key = std::string(brand).append(priceName);
    const auto found = store_->prices.find(key);
    if (found == store_->prices.end()) return std::nullopt;
    return found->second.price;
}

namespace {

std::size_t CountLines(std::string_view text) {
    const auto count = [text](char c) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
    };
    const std::size_t lines = count('\n');
    return lines != 0 ? lines : count('\r');  // lone CRs
}

}  // namespace

PriceListBuilder::PriceListBuilder(std::string_view text)
    : PriceListBuilder(text, CountLines(text)) {}

PriceListBuilder::PriceListBuilder(std::string_view text, std::size_t lines)
    : store_(std::make_shared<PriceStore>()) {
    PriceStore& store = *store_;
    // Not written until used: only the part the keys take is ever touched.
    store.text = std::make_unique_for_overwrite<char[]>(text.size());
    store.capacity = text.size();
    // Sized for a record a line, as lists are laid out (the table grows past that), but for no
    // more than a line in eight characters, so that blank lines do not size it.
    const std::size_t records = std::min(lines, text.size() / 8) + 1;
    store.prices.reserve(records);
    store.brands.reserve(records);
}

PriceListBuilder::Added PriceListBuilder::Add(std::string_view brand, std::string_view priceName,
                                              Currency price, std::size_t line) {
    PriceStore& store = *store_;
    const std::size_t size = brand.size() + priceName.size();
    // A key is never longer than the text of its record (its fields, two separators and a
    // price), so the keys of a text fit in room for the text.
    if (size > store.capacity - store.used) throw std::length_error("keys longer than the text");
    constexpr std::size_t kLargest = std::numeric_limits<std::uint32_t>::max();
    if (line > kLargest || brand.size() > kLargest) {
        throw std::length_error("more lines or a longer brand than the table counts");
    }
    char* const at = store.text.get() + store.used;
    if (!brand.empty()) std::memcpy(at, brand.data(), brand.size());
    if (!priceName.empty()) std::memcpy(at + brand.size(), priceName.data(), priceName.size());
    Added added;
    added.key = std::string_view(at, size);
    const auto [entry, fresh] =
        store.prices.try_emplace(added.key, PricedRecord{price, static_cast<std::uint32_t>(line),
                                                         static_cast<std::uint32_t>(brand.size())});
    if (!fresh) added.first = &entry->second;
    // A brand is listed when it differs from the brand of the record before.
    added.listed = brand != previous_;
    if (added.listed) {
        previous_ = added.key.substr(0, brand.size());
        store.brands.push_back(previous_);
    }
    added.brand = previous_;
    // The key's text is kept when the table or the brand list refers to it.
    if (fresh || added.listed) store.used += size;
    return added;
}

PriceList PriceListBuilder::Finish() {
    PriceList list;
    list.prices.store_ = store_;
    list.brands.store_ = std::move(store_);
    return list;
}

}  // namespace dishmere
