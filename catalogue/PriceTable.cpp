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

std::uint32_t PriceStore::FindEntry(std::string_view wanted) const {
    return index.Find(TextIndex::Hash(wanted),
                      [&](std::uint32_t id) { return EntryText(id) == wanted; });
}

const Currency* PriceStore::Find(std::string_view key, std::string_view knownText,
                                 std::uint32_t known) const {
    const auto entryOf = [&](std::string_view wanted) {
        return known != TextIndex::kNone && wanted == knownText ? known : FindEntry(wanted);
    };
    // A known price name that ends the key leaves the brand it would belong to.
    for (std::size_t k = 0; k < 7; ++k) {
        const std::string_view name = kSlotNames[k];
        if (key.size() < name.size() || key.back() != name.back() ||
            key.substr(key.size() - name.size()) != name) {
            continue;
        }
        const std::uint32_t id = entryOf(key.substr(0, key.size() - name.size()));
        if (id == TextIndex::kNone || entries[id].block == 0) continue;
        const Slots& block = blocks[entries[id].block - 1];
        if ((block.present >> k & 1) != 0) return &block.price[k];
    }
    if (wholes == 0) return nullptr;  // the usual list: every name one of the seven
    const std::uint32_t id = entryOf(key);
    return id != TextIndex::kNone && entries[id].HasWhole() ? &entries[id].whole : nullptr;
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    std::string key;
    key.reserve(brand.size() + priceName.size());
    key.append(brand).append(priceName);
    const Currency* price = store_->Find(key, {}, TextIndex::kNone);
    return price != nullptr ? std::optional<Currency>(*price) : std::nullopt;
}

std::uint32_t PriceTableBuilder::EntryId(std::string_view text, std::size_t tail) {
    PriceStore& store = *store_;
    const std::uint64_t hash = TextIndex::Hash(text);
    std::uint32_t id =
        store.index.Find(hash, [&](std::uint32_t i) { return store.EntryText(i) == text; });
    if (id == TextIndex::kNone) {
        if (text.size() >= PriceStore::Entry::kHasWhole) throw std::length_error("text too long");
        id = NextId(store.entries.size());
        if (tail == kNotStored) {
            tail = store.text.size();
            store.text.append(text);
        }
        store.entries.push_back({tail, static_cast<std::uint32_t>(text.size()), 0, {}});
        store.index.Insert(hash, id);
    }
    return id;
}

std::uint32_t PriceTableBuilder::BrandId(std::string_view brand) {
    PriceStore& store = *store_;
    // A brand is listed when it differs from the brand of the record before (the empty text
    // before the first record).
    if (previous_ != TextIndex::kNone && brand == store.EntryText(previous_)) return previous_;
    const bool listed = previous_ != TextIndex::kNone || !brand.empty();
    previous_ = EntryId(brand, kNotStored);
    if (listed) store.listed.push_back(previous_);
    return previous_;
}

bool PriceTableBuilder::Add(std::string_view brand, std::string_view priceName, Currency price) {
    PriceStore& store = *store_;
    const std::uint32_t id = BrandId(brand);
    // The joined key is written where a new entry's text would go, right after the brand's
    // own text when that is the last one (so a long key is never held twice); it stays only
    // if it becomes an entry of its own.
    const std::size_t size = store.text.size();
    std::size_t start = size;
    if (store.entries[id].text + store.entries[id].Length() == size) {
        start = store.entries[id].text;
    } else {
        store.text.append(brand);
    }
    store.text.append(priceName);
    const auto key = [&store, start] { return std::string_view(store.text).substr(start); };
    if (store.Find(key(), store.EntryText(id), id) != nullptr) {
        store.text.resize(size);
        return false;
    }
    std::size_t k = 0;
    while (k < 7 && kSlotNames[k] != priceName) ++k;
    if (k < 7) {
        if (store.entries[id].block == 0) {
            const std::uint32_t block = NextId(store.blocks.size()) + 1;
            store.blocks.emplace_back();
            store.entries[id].block = block;
        }
        PriceStore::Slots& block = store.blocks[store.entries[id].block - 1];
        block.price[k] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << k);
    } else {
        const std::uint32_t entries = static_cast<std::uint32_t>(store.entries.size());
        const std::uint32_t whole = priceName.empty() ? id : EntryId(key(), start);
        store.entries[whole].whole = price;
        store.entries[whole].length |= PriceStore::Entry::kHasWhole;
        ++store.wholes;
        if (whole != entries) store.text.resize(size);  // no new entry: the key goes
    }
    if (k < 7 || priceName.empty()) store.text.resize(size);
    ++store.records;
    return true;
}

void PriceTableBuilder::Finish(PriceTable& table, BrandSequence& brands) {
    // Given back when much is spare; a copy for nothing otherwise.
    if (store_->text.capacity() - store_->text.size() > store_->text.size() / 4) {
        store_->text.shrink_to_fit();
    }
    table.store_ = store_;
    brands.store_ = std::move(store_);
}

}  // namespace dishmere
