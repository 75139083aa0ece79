#include "catalogue/PriceTable.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace dishmere {

namespace {

std::size_t HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

constexpr std::uint64_t kEntryBits = 0xFFFFFFFFULL;

std::uint64_t HashTag(std::size_t hash) { return (static_cast<std::uint64_t>(hash) >> 32) << 32; }

}  // namespace

std::size_t PriceTable::SlotOf(std::string_view key, std::size_t hash) const {
    const std::size_t mask = index_.size() - 1;
    const std::uint64_t tag = HashTag(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = index_[slot];
        if (held == 0) return slot;
        if ((held & ~kEntryBits) == tag &&
            KeyOf(entries_[static_cast<std::size_t>((held & kEntryBits) - 1)]) == key) {
            return slot;
        }
    }
}

void PriceTable::Reindex(std::size_t slotCount) {
    index_.assign(slotCount, 0);
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::size_t hash = HashKey(KeyOf(entries_[i]));
        std::size_t slot = hash & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = HashTag(hash) | (i + 1);
    }
}

void PriceTable::reserve(std::size_t count) {
    entries_.reserve(count);
    // At most three slots in four are taken, so that a search ends soon.
    std::size_t slots = 16;
    while (slots / 4 * 3 < count) slots *= 2;
    if (slots > index_.size()) Reindex(slots);
}

bool PriceTable::Add(std::string_view key, Currency price) {
    if (index_.empty() || (entries_.size() + 1) > index_.size() / 4 * 3) {
        Reindex(index_.empty() ? 16 : index_.size() * 2);
    }
    const std::size_t hash = HashKey(key);
    const std::size_t slot = SlotOf(key, hash);
    if (index_[slot] != 0) return false;
    if (entries_.size() >= kEntryBits) throw std::length_error("too many prices for a table");
    entries_.push_back(Entry{keys_.size(), key.size(), price});
    keys_.append(key);
    index_[slot] = HashTag(hash) | entries_.size();
    return true;
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (entries_.empty()) return std::nullopt;
    // The key is put together on the stack when it is short, as keys are.
    char local[256];
    std::string longKey;
    std::string_view key;
    if (brand.size() + priceName.size() <= sizeof local) {
        std::copy(priceName.begin(), priceName.end(), std::copy(brand.begin(), brand.end(), local));
        key = std::string_view(local, brand.size() + priceName.size());
    } else {
        longKey.reserve(brand.size() + priceName.size());
        longKey.append(brand).append(priceName);
        key = longKey;
    }
    const std::uint64_t held = index_[SlotOf(key, HashKey(key))];
    if (held == 0) return std::nullopt;
    return entries_[static_cast<std::size_t>((held & kEntryBits) - 1)].price;
}

bool PriceTable::operator==(const PriceTable& other) const {
    if (size() != other.size()) return false;
    for (const Entry& entry : entries_) {
        const std::string_view key = KeyOf(entry);
        if (other.Find(key, std::string_view()) != entry.price) return false;
    }
    return true;
}
PriceTableLoader::PriceTableLoader(PriceTable& table, std::size_t records, std::size_t keyBytes)
    : table_(table) {
    table_.reserve(records);
    table_.keys_.reserve(keyBytes);
}

namespace {

void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

}  // namespace

bool PriceTableLoader::Add(std::string_view brand, std::string_view priceName, Currency price,
                           std::size_t line) {
    if (table_.entries_.size() + 1 > table_.index_.size() / 4 * 3) {
        if (!Drain()) return false;
        table_.Reindex(table_.index_.size() * 2);
    }
    const std::size_t offset = table_.keys_.size();
    table_.keys_.append(brand).append(priceName);
    const std::string_view key = std::string_view(table_.keys_).substr(offset);
    const std::size_t hash = HashKey(key);
    Prefetch(&table_.index_[hash & (table_.index_.size() - 1)]);
    table_.entries_.push_back(PriceTable::Entry{offset, key.size(), price});
    pending_[(first_ + count_) % kDepth] = Pending{hash, brand.size(), line};
    if (++count_ == kDepth) return IndexOldest();
    return true;
}

bool PriceTableLoader::Drain() {
    while (count_ > 0) {
        if (!IndexOldest()) return false;
    }
    return true;
}

bool PriceTableLoader::IndexOldest() {
    const Pending pending = pending_[first_];
    first_ = (first_ + 1) % kDepth;
    --count_;
    // The records still waiting were stored after this one, in order.
    const std::size_t entry = table_.entries_.size() - count_ - 1;
    const std::string_view key = table_.KeyOf(table_.entries_[entry]);
    const std::size_t slot = table_.SlotOf(key, pending.hash);
    if (table_.index_[slot] != 0) {
        repeat_ = Repeat{std::string(key.substr(0, pending.brandLength)),
                         std::string(key.substr(pending.brandLength)), pending.line};
        // Nothing from this record on belongs to the table.
        table_.keys_.resize(table_.entries_[entry].keyOffset);
        table_.entries_.resize(entry);
        count_ = 0;
        return false;
    }
    table_.index_[slot] = HashTag(pending.hash) | (entry + 1);
    return true;
}

}  // namespace dishmere
