#include "catalogue/PriceTable.h"

#include <stdexcept>

namespace dishmere {

namespace {

std::uint32_t NextId(std::size_t count) {
    if (count >= TextIndex::kNone - 1) throw std::length_error("too many entries");
    return static_cast<std::uint32_t>(count);
}

}  // namespace

void TextIndex::Insert(std::uint64_t hash, std::uint32_t id) {
    if (4 * (count_ + 1) > 3 * slots_.size()) {
        std::vector<std::uint64_t> old(slots_.empty() ? 16 : 2 * slots_.size(), 0);
        old.swap(slots_);
        count_ = 0;
        for (const std::uint64_t slot : old) {
            if (slot != 0) Insert(slot, static_cast<std::uint32_t>(slot) - 1);
        }
    }
    const std::uint64_t mask = slots_.size() - 1;
    std::uint64_t at = (hash >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (hash & 0xFFFFFFFF00000000u) | (std::uint64_t{id} + 1);
    ++count_;
}

std::uint32_t PriceStore::FindBrand(std::string_view brand) const {
    return brandIndex.Find(TextIndex::Hash(brand),
                           [&](std::uint32_t id) { return BrandText(id) == brand; });
}

const Currency* PriceStore::Find(std::string_view key, std::string_view knownText,
                                 std::uint32_t known) const {
    // A known price name that ends the key leaves the brand it would belong to.
    for (std::size_t k = 0; k < 7; ++k) {
        const std::string_view name = kSlotNames[k];
        if (key.size() < name.size() || key.back() != name.back() ||
            key.substr(key.size() - name.size()) != name) {
            continue;
        }
        const std::string_view brand = key.substr(0, key.size() - name.size());
        const std::uint32_t id =
            known != TextIndex::kNone && brand == knownText ? known : FindBrand(brand);
        if (id == TextIndex::kNone || brands[id].block == 0) continue;
        const Slots& block = blocks[brands[id].block - 1];
        if ((block.present >> k & 1) != 0) return &block.price[k];
    }
    if (aside.empty()) return nullptr;
    const std::uint32_t id = asideIndex.Find(TextIndex::Hash(key), [&](std::uint32_t i) {
        const std::string_view brand = BrandText(aside[i].brand);
        return key.size() == brand.size() + aside[i].nameLength &&
               key.substr(0, brand.size()) == brand &&
               key.substr(brand.size()) ==
                   std::string_view(text).substr(aside[i].name, aside[i].nameLength);
    });
    return id == TextIndex::kNone ? nullptr : &aside[id].price;
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    std::string key;
    key.reserve(brand.size() + priceName.size());
    key.append(brand).append(priceName);
    const Currency* price = store_->Find(key, {}, TextIndex::kNone);
    return price != nullptr ? std::optional<Currency>(*price) : std::nullopt;
}

std::uint32_t PriceTableBuilder::BrandId(std::string_view brand) {
    PriceStore& store = *store_;
    // A brand is listed when it differs from the brand of the record before (the empty text
    // before the first record).
    const std::string_view previous =
        previous_ == TextIndex::kNone ? std::string_view() : store.BrandText(previous_);
    if (previous_ != TextIndex::kNone && brand == previous) return previous_;
    const bool listed = brand != previous;
    const std::uint64_t hash = TextIndex::Hash(brand);
    std::uint32_t id =
        store.brandIndex.Find(hash, [&](std::uint32_t i) { return store.BrandText(i) == brand; });
    if (id == TextIndex::kNone) {
        if (brand.size() >= TextIndex::kNone) throw std::length_error("brand too long");
        id = NextId(store.brands.size());
        store.brands.push_back({store.text.size(), static_cast<std::uint32_t>(brand.size()), 0});
        store.text.append(brand);
        store.brandIndex.Insert(hash, id);
    }
    if (listed) store.listed.push_back(id);
    previous_ = id;
    return id;
}

bool PriceTableBuilder::Add(std::string_view brand, std::string_view priceName, Currency price) {
    PriceStore& store = *store_;
    const std::uint32_t id = BrandId(brand);
    key_.assign(brand).append(priceName);
    if (store.Find(key_, store.BrandText(id), id) != nullptr) return false;
    std::size_t k = 0;
    while (k < 7 && kSlotNames[k] != priceName) ++k;
    if (k < 7) {
        PriceStore::Brand& entry = store.brands[id];
        if (entry.block == 0) {
            entry.block = NextId(store.blocks.size()) + 1;
            store.blocks.emplace_back();
        }
        PriceStore::Slots& block = store.blocks[entry.block - 1];
        block.price[k] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << k);
    } else {
        if (priceName.size() >= TextIndex::kNone) throw std::length_error("name too long");
        const std::uint32_t aside = NextId(store.aside.size());
        store.aside.push_back(
            {store.text.size(), static_cast<std::uint32_t>(priceName.size()), id, price});
        store.text.append(priceName);
        store.asideIndex.Insert(TextIndex::Hash(key_), aside);
    }
    ++store.records;
    return true;
}

void PriceTableBuilder::Finish(PriceTable& table, BrandSequence& brands) {
    store_->text.shrink_to_fit();
    table.store_ = store_;
    brands.store_ = std::move(store_);
}

}  // namespace dishmere
