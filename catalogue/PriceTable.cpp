#include "catalogue/PriceTable.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace dishmere {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

// The text's bytes taken eight at a time in order, wherever the pieces split them.
class Hasher {
  public:
    void Add(std::string_view piece) {
        const auto byte = [&piece](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(piece[i])};
        };
        std::size_t i = 0;
        for (; filled_ != 0 && i < piece.size(); ++i) Put(byte(i));
        if constexpr (std::endian::native == std::endian::little) {
            for (; piece.size() - i >= 8; i += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, piece.data() + i, 8);
                Mix(word);
            }
        }
        for (; i < piece.size(); ++i) Put(byte(i));
        length_ += piece.size();
    }
    std::uint64_t Finish() {
        std::uint64_t h = (hash_ ^ word_ ^ length_) * kMultiplier;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDu;
        return (h ^ (h >> 33)) | 1;  // never 0, which stands for none
    }

  private:
    void Put(std::uint64_t byte) {
        word_ |= byte << (8 * filled_);
        if (++filled_ == 8) {
            Mix(word_);
            word_ = 0;
            filled_ = 0;
        }
    }
    void Mix(std::uint64_t word) {
        hash_ = (hash_ ^ word) * kMultiplier;
        hash_ ^= hash_ >> 29;
    }

    std::uint64_t hash_ = 0, word_ = 0, length_ = 0;
    unsigned filled_ = 0;
};

std::size_t SlotOf(std::string_view priceName) {
    std::size_t k = 0;
    while (k < 7 && kSlotNames[k] != priceName) ++k;
    return k;
}

}  // namespace

bool JoinedText::EndsWith(std::string_view suffix) const {
    if (suffix.size() <= tail.size()) return tail.ends_with(suffix);
    const std::size_t inHead = suffix.size() - tail.size();
    return suffix.size() <= size() && suffix.substr(inHead) == tail &&
           head.ends_with(suffix.substr(0, inHead));
}

JoinedText JoinedText::Prefix(std::size_t length) const {
    if (length <= head.size()) return {head.substr(0, length), {}};
    return {head, tail.substr(0, length - head.size())};
}

bool JoinedText::operator==(std::string_view text) const {
    return text.size() == size() && text.starts_with(head) && text.substr(head.size()) == tail;
}

std::uint64_t JoinedText::Hash() const {
    Hasher hasher;
    hasher.Add(head);
    hasher.Add(tail);
    return hasher.Finish();
}

void TextIndex::Allocate(std::size_t count) {
    if (count > std::size_t{1} << 30) throw std::length_error("too many entries");
    const std::size_t slots = count + count / 4 + 1;
    slots_ = std::vector<std::uint32_t>();  // the old slots go before the new are taken
    slots_.resize(slots);
    idBits_ = static_cast<unsigned>(std::bit_width(slots));
}

void TextIndex::Put(std::uint64_t hash, std::uint32_t id) {
    std::size_t at = Home(hash);
    while (slots_[at] != 0) at = at + 1 == slots_.size() ? 0 : at + 1;
    slots_[at] = Tag(hash) << idBits_ | (id + 1);
}

std::string_view PriceStore::EntryText(std::uint32_t id) const {
    const auto own = [this](std::uint32_t i) { return starts[i] & ~kJoins; };
    const std::uint32_t begin = own((starts[id] & kJoins) != 0 ? id - 1 : id);
    const std::size_t end = id + 1 < starts.size() ? own(id + 1) : size;
    return {text + begin, end - begin};
}

std::uint32_t PriceStore::FindEntry(JoinedText wanted) const {
    return index.Find(wanted.Hash(), [&](std::uint32_t id) { return wanted == EntryText(id); });
}

std::optional<Currency> PriceStore::Whole(std::uint32_t id) const {
    if (id == TextIndex::kNone) return std::nullopt;
    const std::uint32_t value = values[id];
    if ((value & kKind) == kSmall) return Currency::FromUnits((value & ~kKind) - kSmallLimit);
    if ((value & kKind) != kBlock) return std::nullopt;
    const Slots& block = blocks[value & ~kKind];
    if ((block.present >> kWhole & 1) == 0) return std::nullopt;
    return block.price[kWhole];
}

std::optional<Currency> PriceStore::Find(JoinedText key, std::string_view knownText,
                                         std::uint32_t known) const {
    const auto entryOf = [&](JoinedText wanted) {
        return known != TextIndex::kNone && wanted == knownText ? known : FindEntry(wanted);
    };
    // A known price name that ends the key leaves the brand it would belong to.
    for (std::size_t k = 0; k < 7; ++k) {
        if (!key.EndsWith(kSlotNames[k])) continue;
        const std::uint32_t id = entryOf(key.Prefix(key.size() - kSlotNames[k].size()));
        if (id == TextIndex::kNone || (values[id] & kKind) != kBlock) continue;
        const Slots& block = blocks[values[id] & ~kKind];
        if ((block.present >> k & 1) != 0) return block.price[k];
    }
    if (wholes == 0) return std::nullopt;  // the usual list: every name one of the seven
    return Whole(entryOf(key));
}

std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    return store_->Find({brand, priceName}, {}, TextIndex::kNone);
}

PriceTableBuilder::PriceTableBuilder(std::unique_ptr<char[]> bytes, std::string converted,
                                     std::size_t offset)
    : store_(std::make_shared<PriceStore>()) {
    PriceStore& store = *store_;
    store.bytes = std::move(bytes);
    store.converted = std::move(converted);
    store.text = (store.bytes ? store.bytes.get() : store.converted.data()) + offset;
}

std::uint32_t PriceTableBuilder::NewEntry(JoinedText text, std::uint64_t hash, bool joins) {
    PriceStore& store = *store_;
    const std::string_view own[2] = {joins ? std::string_view() : text.head, text.tail};
    if (store.size + text.size() >= PriceStore::kJoins) throw std::length_error("text too long");
    const auto id = static_cast<std::uint32_t>(store.starts.size());
    store.starts.push_back(static_cast<std::uint32_t>(store.size) |
                           (joins ? PriceStore::kJoins : 0));
    store.values.push_back(0);
    for (const std::string_view piece : own) {
        // The piece lies before the end of what is stored, elsewhere, or in a record not yet
        // stored, at or after it.
        if (!piece.empty()) std::memmove(store.text + store.size, piece.data(), piece.size());
        store.size += piece.size();
    }
    store.index.Insert(hash, id, [&store](std::uint32_t i) {
        return JoinedText{store.EntryText(i), {}}.Hash();
    });
    return id;
}

std::uint64_t PriceTableBuilder::Prefetch(std::string_view brand) const {
    const std::uint64_t hash = JoinedText{brand, {}}.Hash();
    store_->index.Prefetch(hash);
    return hash;
}

std::uint32_t PriceTableBuilder::BrandId(std::string_view brand, std::uint64_t hash) {
    PriceStore& store = *store_;
    // A brand is listed when it differs from the brand of the record before (the empty text
    // before the first record).
    if (previous_ != TextIndex::kNone && brand == store.EntryText(previous_)) return previous_;
    const bool listed = previous_ != TextIndex::kNone || !brand.empty();
    const JoinedText text{brand, {}};
    if (hash == 0) hash = text.Hash();
    previous_ =
        store.index.Find(hash, [&](std::uint32_t id) { return text == store.EntryText(id); });
    if (previous_ == TextIndex::kNone) previous_ = NewEntry(text, hash, false);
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
    const std::uint32_t id = BrandId(brand, hash);  // `brand` may be overwritten from here on
    const JoinedText key{store.EntryText(id), priceName};
    if (store.Find(key, key.head, id)) return false;
    if (const std::size_t k = SlotOf(priceName); k < 7) {
        PriceStore::Slots& block = BlockOf(id);
        block.price[k] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << k);
    } else if (priceName.empty()) {
        PutWhole(id, price);
    } else {
        std::uint32_t whole = store.FindEntry(key);
        if (whole == TextIndex::kNone)
            whole = NewEntry(key, key.Hash(), id + 1 == store.starts.size());
        PutWhole(whole, price);
    }
    ++store.records;
    return true;
}

std::string_view PriceTableBuilder::LastBrand() const {
    return previous_ == TextIndex::kNone ? std::string_view() : store_->EntryText(previous_);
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
    store.index.Resize(entries, static_cast<std::uint32_t>(store.starts.size()),
                       [&store](std::uint32_t i) {
                           return JoinedText{store.EntryText(i), {}}.Hash();
                       });
}

void PriceTableBuilder::Finish(PriceTable& table, BrandSequence& brands) {
    table.store_ = store_;
    brands.store_ = std::move(store_);
}

}  // namespace dishmere
