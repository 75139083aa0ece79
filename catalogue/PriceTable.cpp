#include "catalogue/PriceTable.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "catalogue/HostFile.h"

namespace dishmere {

namespace {

std::size_t SlotOf(std::string_view priceName) {
    std::size_t k = 0;
    while (k < 7 && kSlotNames[k] != priceName) ++k;
    return k;
}

}  // namespace

void PriceStore::Reindex(std::size_t count) {
    if (count > std::size_t{1} << 30) throw std::length_error("too many entries");
    index = std::vector<std::uint32_t>();  // the old index go before the new are taken
    index.resize(count + count / 4 + 1);
    idBits = static_cast<unsigned>(std::bit_width(index.size()));
    for (std::uint32_t id = 0; id < starts.size(); ++id) Place(Hash(EntryText(id)), id);
}

void PriceStore::Place(std::uint64_t hash, std::uint32_t id) {
    std::size_t at = Home(hash);
    while (index[at] != 0) at = at + 1 == index.size() ? 0 : at + 1;
    index[at] = (static_cast<std::uint32_t>(hash) >> idBits << idBits) | (id + 1);
}

std::uint32_t PriceStore::FindEntry(std::string_view wanted, std::uint64_t hash) const {
    if (index.empty()) return kNone;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash) >> idBits;
    const std::uint32_t mask = (std::uint32_t{1} << idBits) - 1;
    for (std::size_t at = Home(hash);; at = at + 1 == index.size() ? 0 : at + 1) {
        const std::uint32_t slot = index[at];
        if (slot == 0) return kNone;
        if (slot >> idBits == tag && EntryText((slot & mask) - 1) == wanted)
            return (slot & mask) - 1;
    }
}

std::string_view PriceStore::EntryText(std::uint32_t id) const {
    const auto own = [this](std::uint32_t i) { return starts[i] & ~kJoins; };
    const std::uint32_t begin = own((starts[id] & kJoins) != 0 ? id - 1 : id);
    const std::size_t end = id + 1 < starts.size() ? own(id + 1) : size;
    return {text + begin, end - begin};
}

std::optional<Currency> PriceStore::Whole(std::uint32_t id) const {
    if (id == PriceStore::kNone) return std::nullopt;
    const std::uint32_t value = values[id];
    if ((value & kKind) == kSmall) return Currency::FromUnits((value & ~kKind) - kSmallLimit);
    if ((value & kKind) != kBlock) return std::nullopt;
    const Slots& block = blocks[value & ~kKind];
    if ((block.present >> kWhole & 1) == 0) return std::nullopt;
    return block.price[kWhole];
}

std::optional<Currency> PriceStore::Find(std::string_view key, std::string_view knownText,
                                         std::uint32_t known) const {
    const auto entryOf = [&](std::string_view wanted) {
        return known != kNone && wanted == knownText ? known : FindEntry(wanted);
    };
    // A known price name that ends the key leaves the brand it would belong to.
    for (std::size_t k = 0; k < 7; ++k) {
        const std::string_view name = kSlotNames[k];
        if (key.size() < name.size() || key.back() != name.back() || !key.ends_with(name)) continue;
        const std::uint32_t id = entryOf(key.substr(0, key.size() - name.size()));
        if (id == kNone || (values[id] & kKind) != kBlock) continue;
        const Slots& block = blocks[values[id] & ~kKind];
        if ((block.present >> k & 1) != 0) return block.price[k];
    }
    if (wholes == 0) return std::nullopt;  // the usual list: every name one of the seven
    return Whole(entryOf(key));
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    std::string key;
    key.reserve(brand.size() + priceName.size());
    key.append(brand).append(priceName);
    return store_->Find(key, {}, PriceStore::kNone);
}

PriceTableBuilder::PriceTableBuilder(std::unique_ptr<char[]> bytes, std::string converted,
                                     std::size_t offset)
    : store_(std::make_shared<PriceStore>()) {
    PriceStore& store = *store_;
    store.bytes = std::move(bytes);
    store.converted = std::move(converted);
    store.text = (store.bytes ? store.bytes.get() : store.converted.data()) + offset;
}

std::uint32_t PriceTableBuilder::NewEntry(std::size_t length, std::uint64_t hash, bool joins) {
    PriceStore& store = *store_;
    if (store.size + length >= PriceStore::kJoins) throw std::length_error("text too long");
    const auto id = static_cast<std::uint32_t>(store.starts.size());
    store.starts.push_back(static_cast<std::uint32_t>(store.size) |
                           (joins ? PriceStore::kJoins : 0));
    store.values.push_back(0);
    store.size += length;
    if (5 * store.starts.size() > 4 * store.index.size()) {
        store.Reindex(store.starts.size() + store.starts.size() / 2);
    } else {
        store.Place(hash, id);
    }
    return id;
}

std::uint64_t PriceTableBuilder::Prefetch(std::string_view brand) const {
    const std::uint64_t hash = PriceStore::Hash(brand);
    if (!store_->index.empty()) __builtin_prefetch(store_->index.data() + store_->Home(hash));
    return hash;
}

std::uint32_t PriceTableBuilder::BrandId(std::string_view brand, std::uint64_t hash) {
    PriceStore& store = *store_;
    // A brand is listed when it differs from the brand of the record before (the empty text
    // before the first record).
    if (hash == 0 && previous_ != PriceStore::kNone) return previous_;
    const bool listed = previous_ != PriceStore::kNone || !brand.empty();
    if (hash == 0) hash = PriceStore::Hash(brand);
    previous_ = store.FindEntry(brand, hash);
    if (previous_ == PriceStore::kNone) {
        std::memmove(End(), brand.data(), brand.size());
        previous_ = NewEntry(brand.size(), hash, false);
    }
    if (!listed) return previous_;
    if (store.listed.empty() && previous_ == store.inOrder) {
        ++store.inOrder;
    } else {
        store.listed.push_back(previous_);
    }
    return previous_;
}

PriceStore::Slots& PriceTableBuilder::BlockOf(std::uint32_t id) {
    PriceStore& store = *store_;
    std::uint32_t& value = store.values[id];
    if ((value & PriceStore::kKind) != PriceStore::kBlock) {
        if (store.blocks.size() >= PriceStore::kBlock) throw std::length_error("too many blocks");
        PriceStore::Slots& block = store.blocks.emplace_back();
        if (const std::optional<Currency> whole = store.Whole(id)) {
            block.price[PriceStore::kWhole] = *whole;
            block.present = 1u << PriceStore::kWhole;
        }
        value = PriceStore::kBlock | static_cast<std::uint32_t>(store.blocks.size() - 1);
    }
    return store.blocks[value & ~PriceStore::kKind];
}

void PriceTableBuilder::PutWhole(std::uint32_t id, Currency price) {
    PriceStore& store = *store_;
    const std::int64_t units = price.Units();
    if (store.values[id] == 0 && units >= -PriceStore::kSmallLimit &&
        units < PriceStore::kSmallLimit) {
        store.values[id] =
            PriceStore::kSmall | static_cast<std::uint32_t>(units + PriceStore::kSmallLimit);
    } else {
        PriceStore::Slots& block = BlockOf(id);
        block.price[PriceStore::kWhole] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << PriceStore::kWhole);
    }
    ++store.wholes;
}

bool PriceTableBuilder::Add(std::string_view brand, std::string_view priceName, Currency price,
                            std::uint64_t hash) {
    PriceStore& store = *store_;
    const std::uint32_t id = BrandId(brand, hash);
    // The joined key is written where a new entry's text would go: right after the brand's
    // text when that is the last one and begins in its own entry, else after a copy of it. It
    // overwrites at most the record's own fields, so from here on only the key tells them.
    const std::string_view brandText = store.EntryText(id);
    const bool joins =
        id + 1 == store.starts.size() && (store.starts[id] & PriceStore::kJoins) == 0;
    char* const key = joins ? store.text + (brandText.data() - store.text) : End();
    if (!joins) std::memmove(key, brandText.data(), brandText.size());
    std::memmove(key + brandText.size(), priceName.data(), priceName.size());
    const std::string_view joined(key, brandText.size() + priceName.size());
    name_ = joined.substr(brandText.size());
    if (store.Find(joined, brandText, id)) return false;
    if (const std::size_t k = SlotOf(name_); k < 7) {
        PriceStore::Slots& block = BlockOf(id);
        block.price[k] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << k);
    } else if (name_.empty()) {
        PutWhole(id, price);
    } else {
        const std::uint64_t keyHash = PriceStore::Hash(joined);
        std::uint32_t whole = store.FindEntry(joined, keyHash);
        if (whole == PriceStore::kNone) {
            whole = NewEntry(joins ? name_.size() : joined.size(), keyHash, joins);
        }
        PutWhole(whole, price);
    }
    ++store.records;
    return true;
}

std::string_view PriceTableBuilder::LastBrand() const {
    return previous_ == PriceStore::kNone ? std::string_view() : store_->EntryText(previous_);
}

void PriceTableBuilder::Expect(double share) {
    PriceStore& store = *store_;
    const auto scaled = [share](std::size_t count) {
        return static_cast<std::size_t>(static_cast<double>(count) / share * 1.1) + 16;
    };
    const std::size_t entries = scaled(store.starts.size());
    if (entries <= store.starts.size()) return;
    store.starts.reserve(entries);
    store.values.reserve(entries);
    if (!store.listed.empty()) store.listed.reserve(scaled(store.listed.size()));
    store.Reindex(entries);
}

void PriceTableBuilder::Finish(std::size_t length, PriceTable& table, BrandSequence& brands) {
    PriceStore& store = *store_;
    if (store.size < length / 2) {
        // Mostly spare: the text is copied out and the buffer given back whole.
        auto kept = std::make_unique_for_overwrite<char[]>(store.size);
        if (store.size != 0) std::memcpy(kept.get(), store.text, store.size);
        store.bytes = std::move(kept);
        store.converted = std::string();
        store.text = store.bytes.get();
    } else {
        ReleasePages(End(), store.text + length);
    }
    table.store_ = store_;
    brands.store_ = std::move(store_);
}

}  // namespace dishmere
