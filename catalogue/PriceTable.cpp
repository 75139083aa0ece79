/*
 * Keeps a price list in one store, which the lookup table and the brand sequence share. The texts
 * are packed at the front of the buffer the builder was given; an entry is a 32-bit offset into
 * them and a 32-bit value that holds a price or the number of a block of prices. A hash index
 * leads from a text to its entry. Add finds the brand's entry, writes the joined key behind the
 * stored text, refuses a key already priced and files the price by its name. Finish trims the
 * buffer and hands the store over, which ends the builder's use.
 */
#include "catalogue/PriceTable.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "catalogue/HostFile.h"

namespace dishmere {

namespace {

// Gives 7 when the name is none of the seven; Add then files the price under the whole key.
std::size_t SlotOf(std::string_view priceName) {
    std::size_t k = 0;
    while (k < 7 && kSlotNames[k] != priceName) ++k;
    return k;
}

}  // namespace

// Places every entry again, with a second reference for one that holds an odd key. A quarter more
// slots than references, and one besides, leave an empty slot to end each probe: 8 references get
// 8 + 2 + 1 = 11 slots.
void PriceStore::Reindex(std::size_t count) {
    // Keeps idBits below 32: 2^29 references take 2^29 + 2^27 + 1 slots, a width of 30, so idBits
    // is 31 and one bit is left for the tag.
    if (count > std::size_t{1} << 29) throw std::length_error("too many entries");
    index = std::vector<std::uint32_t>();  // the old index go before the new are taken
    index.resize(count + count / 4 + 1);
    // One bit more than the slot count needs, as a reference is twice the id plus the odd bit.
    // With 11 slots this is 5, and the eighth entry's odd reference, 7 * 2 + 1 + 1 = 16, fits.
    idBits = static_cast<unsigned>(std::bit_width(index.size())) + 1;
    for (std::uint32_t id = 0; id < starts.size(); ++id) {
        Place(Hash(EntryText(id)), id, false);
        if (OddLength(id) != 0) Place(Hash(KeyText(id)), id, true);
    }
}

void PriceStore::Place(std::uint64_t hash, std::uint32_t id, bool odd) {
    std::size_t at = Home(hash);
    while (index[at] != 0) at = at + 1 == index.size() ? 0 : at + 1;
    // The low idBits hold the reference plus one, so that 0 can mean an empty slot; the bits above
    // are a tag from the hash.
    index[at] = (static_cast<std::uint32_t>(hash) >> idBits << idBits) | ((id << 1 | odd) + 1);
}

namespace {

// Calls `match` with each entry the index holds under the hash, and whether the reference is
// to its odd key, until `match` returns true; gives that entry, or kNone.
template <typename Match>
std::uint32_t Probe(const PriceStore& store, std::uint64_t hash, const Match& match) {
    const std::vector<std::uint32_t>& index = store.index;
    if (index.empty()) return PriceStore::kNone;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash) >> store.idBits;
    const std::uint32_t mask = (std::uint32_t{1} << store.idBits) - 1;
    for (std::size_t at = store.Home(hash);; at = at + 1 == index.size() ? 0 : at + 1) {
        const std::uint32_t slot = index[at];
        if (slot == 0) return PriceStore::kNone;
        const std::uint32_t ref = (slot & mask) - 1;
        // Equal tags do not prove equal texts, so `match` has to compare them; the tag only spares
        // most of those comparisons.
        if (slot >> store.idBits == tag && match(ref >> 1, (ref & 1) != 0)) return ref >> 1;
    }
}

}  // namespace

// Odd references are passed over: their id is that of the brand, whose own text is shorter than
// the key.
std::uint32_t PriceStore::FindEntry(std::string_view wanted, std::uint64_t hash) const {
    return Probe(*this, hash,
                 [&](std::uint32_t id, bool odd) { return !odd && EntryText(id) == wanted; });
}

// The entry's whole stored text, odd name included. A joined entry stores only the name and
// borrows the brand from the entry before: "Acme" at 0 and a joined "Box" at 4 give "AcmeBox".
std::string_view PriceStore::KeyText(std::uint32_t id) const {
    const auto own = [this](std::uint32_t i) { return starts[i] & ~kJoins; };
    const std::uint32_t begin = own((starts[id] & kJoins) != 0 ? id - 1 : id);
    const std::size_t end = id + 1 < starts.size() ? own(id + 1) : size;
    return {text + begin, end - begin};
}

std::size_t PriceStore::OddLength(std::uint32_t id) const {
    const std::uint32_t value = values[id];
    if ((value & kKind) == kOdd) return (value & ~kKind) >> kOddShift;
    if ((value & kKind) == kBlock && (value & kBlockOdd) != 0) return Block(id)->oddLength;
    return 0;
}

const PriceStore::Slots* PriceStore::Block(std::uint32_t id) const {
    const std::uint32_t value = values[id];
    if ((value & kKind) != kBlock) return nullptr;
    // The mask drops the odd flag, which sits just above the block number.
    return &blocks[value & (kBlockOdd - 1)];
}

std::optional<Currency> PriceStore::Whole(std::uint32_t id) const {
    const std::uint32_t value = values[id];
    if ((value & kKind) == kSmall) return Currency::FromUnits((value & ~kKind) - kSmallLimit);
    const Slots* block = Block(id);
    if (block == nullptr || (block->present >> kWhole & 1) == 0) return std::nullopt;
    return block->price[kWhole];
}

// Only for an entry whose OddLength is not 0; another may have no block to read.
Currency PriceStore::OddPrice(std::uint32_t id) const {
    const std::uint32_t value = values[id];
    if ((value & kKind) != kOdd) return Currency::FromUnits(Block(id)->odd);
    return Currency::FromUnits(std::int64_t{value & ((1u << kOddShift) - 1)} - kOddLimit);
}

// A match without a price does not end the search: "AcmeBox" may be a brand with no price of its
// own and also the odd key of "Acme".
std::optional<Currency> PriceStore::FindWhole(std::string_view key) const {
    std::optional<Currency> found;
    Probe(*this, Hash(key), [&](std::uint32_t id, bool odd) {
        if (odd) return KeyText(id) == key && (found = OddPrice(id));
        return EntryText(id) == key && (found = Whole(id));
    });
    return found;
}

// `knownText` and `known` spare the index search for a brand just resolved. A key may end in
// several of the names, so a miss under one goes on to the next.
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
        if (id == kNone) continue;
        const Slots* block = Block(id);
        if (block != nullptr && (block->present >> k & 1) != 0) return block->price[k];
    }
    if (wholes == 0) return std::nullopt;  // the usual list: every name one of the seven
    return FindWhole(key);
}

// The key is the two texts run together, so "Ab" with "cd" finds what was added as "Abc" with "d".
std::optional<Currency> PriceTable::Find(std::string_view brand, std::string_view priceName) const {
    if (!store_) return std::nullopt;
    return store_->Find(std::string(brand).append(priceName), {}, PriceStore::kNone);
}

PriceTableBuilder::PriceTableBuilder(std::unique_ptr<char[]> bytes, std::string converted,
                                     std::size_t offset)
    : store_(std::make_shared<PriceStore>()) {
    PriceStore& store = *store_;
    store.bytes = std::move(bytes);
    store.converted = std::move(converted);
    // Taken only after the moves, since moving a short string changes where its characters lie.
    store.text = (store.bytes ? store.bytes.get() : store.converted.data()) + offset;
}

// The text must already stand at End(); this only claims `length` bytes of it. Offsets stay below
// kJoins because that bit of `starts` marks a joined entry.
std::uint32_t PriceTableBuilder::NewEntry(std::size_t length, std::uint64_t hash, bool joins) {
    PriceStore& store = *store_;
    if (store.size + length >= PriceStore::kJoins) throw std::length_error("text too long");
    const auto id = static_cast<std::uint32_t>(store.starts.size());
    store.starts.push_back(static_cast<std::uint32_t>(store.size) |
                           (joins ? PriceStore::kJoins : 0));
    store.values.push_back(0);
    store.size += length;
    Index(hash, id, false);
    return id;
}

// Grows the index once it would be over four fifths full. Reindex reads `starts`, `values` and
// `size`, so these must be up to date before the call; it then places the new reference too.
void PriceTableBuilder::Index(std::uint64_t hash, std::uint32_t id, bool odd) {
    PriceStore& store = *store_;
    ++store.placed;
    if (5 * store.placed > 4 * store.index.size()) {
        store.Reindex(store.placed + store.placed / 2);
    } else {
        store.Place(hash, id, odd);
    }
}

// The hash does not depend on the index size, so it stays good for BrandId even if the index is
// rebuilt in between.
std::uint64_t PriceTableBuilder::Prefetch(std::string_view brand) const {
    const std::uint64_t hash = PriceStore::Hash(brand);
    if (!store_->index.empty()) __builtin_prefetch(store_->index.data() + store_->Home(hash));
    return hash;
}

// A hash of 0 says that the brand is the previous record's, and the text is not compared. With any
// other hash the brand is listed again, even if it is the same.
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
    // While listed brands have the ids 0, 1, 2 and so on, a count is enough. If id 2 went to a
    // separate key, the next brand is 3: inOrder stays 2 and `listed` begins with 3.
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
        if (store.blocks.size() >= PriceStore::kBlockOdd) {
            throw std::length_error("too many blocks");
        }
        PriceStore::Slots& block = store.blocks.emplace_back();
        if (const std::optional<Currency> whole = store.Whole(id)) {
            block.price[PriceStore::kWhole] = *whole;
            block.present = 1u << PriceStore::kWhole;
        }
        std::uint32_t odd = 0;
        if ((value & PriceStore::kKind) == PriceStore::kOdd) {
            block.oddLength = static_cast<std::uint8_t>(store.OddLength(id));
            block.odd = static_cast<std::int32_t>(store.OddPrice(id).Units());
            odd = PriceStore::kBlockOdd;
        }
        // Set last, because Whole, OddLength and OddPrice above still read the old value.
        value = PriceStore::kBlock | odd | static_cast<std::uint32_t>(store.blocks.size() - 1);
    }
    return store.blocks[value & (PriceStore::kBlockOdd - 1)];
}

// A value of 0 means that nothing is stored yet; only then can a small price go into the value
// itself, shifted by kSmallLimit to be non-negative.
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

// False means a duplicate key: no price is stored, though a new brand has by then been entered and
// listed.
bool PriceTableBuilder::Add(std::string_view brand, std::string_view priceName, Currency price,
                            std::uint64_t hash) {
    PriceStore& store = *store_;
    const std::uint32_t id = BrandId(brand, hash);
    // The joined key is written where a new entry's text would go: right after the brand's
    // text when that ends what is stored and begins in its own entry, else after a copy of it.
    // It overwrites at most the record's own fields, so from here on only the key tells them.
    const std::string_view brandText = store.EntryText(id);
    // A joined entry cannot be joined to in turn, as KeyText looks back just one entry.
    const bool joins = id + 1 == store.starts.size() &&
                       (store.starts[id] & PriceStore::kJoins) == 0 &&
                       brandText.data() + brandText.size() == End();
    char* const key = joins ? End() - brandText.size() : End();
    if (!joins) std::memmove(key, brandText.data(), brandText.size());
    std::memmove(key + brandText.size(), priceName.data(), priceName.size());
    const std::string_view joined(key, brandText.size() + priceName.size());
    // Not yet counted in `size`, so the next record may write over it.
    name_ = joined.substr(brandText.size());
    if (store.Find(joined, brandText, id)) return false;
    const std::int64_t units = price.Units();
    if (const std::size_t k = SlotOf(name_); k < 7) {
        PriceStore::Slots& block = BlockOf(id);
        block.price[k] = price;
        block.present = static_cast<std::uint8_t>(block.present | 1u << k);
    } else if (name_.empty()) {
        PutWhole(id, price);
    } else {
        const std::uint64_t keyHash = PriceStore::Hash(joined);
        // The key may already be the text of an entry, such as a brand "AcmeBox"; the price goes
        // there, so that no text has two entries.
        if (const std::uint32_t whole = store.FindEntry(joined, keyHash);
            whole != PriceStore::kNone) {
            PutWhole(whole, price);
        } else if (joins && store.values[id] == 0 && name_.size() <= PriceStore::kOddLongest &&
                   units >= -PriceStore::kOddLimit && units < PriceStore::kOddLimit) {
            // The brand's first key of another name, kept in the brand's own entry.
            store.size += name_.size();
            store.values[id] = PriceStore::kOdd |
                               static_cast<std::uint32_t>(name_.size()) << PriceStore::kOddShift |
                               static_cast<std::uint32_t>(units + PriceStore::kOddLimit);
            // Comes after the value is set, or a rebuild would not see the odd key.
            Index(keyHash, id, true);
            ++store.wholes;
        } else {
            PutWhole(NewEntry(joins ? name_.size() : joined.size(), keyHash, joins), price);
        }
    }
    ++store.records;
    return true;
}

std::string_view PriceTableBuilder::LastBrand() const {
    return previous_ == PriceStore::kNone ? std::string_view() : store_->EntryText(previous_);
}

// `share` is the part of the input read so far and must be above 0. With 1000 entries at 0.25,
// room is reserved for 1000 / 0.25 * 1.1 + 16 = 4416.
void PriceTableBuilder::Expect(double share) {
    PriceStore& store = *store_;
    // The vectors with a tenth to spare, which takes no memory until it is used; the index,
    // which is filled in, for what the share read says.
    const auto scaled = [share](std::size_t count, double spare = 1.1) {
        return static_cast<std::size_t>(static_cast<double>(count) / share * spare) + 16;
    };
    const std::size_t entries = scaled(store.starts.size());
    if (entries <= store.starts.size()) return;
    store.starts.reserve(entries);
    store.values.reserve(entries);
    if (!store.listed.empty()) store.listed.reserve(scaled(store.listed.size()));
    store.Reindex(scaled(store.placed, 1));
}

// `length` is the size of the whole text area. Entries are offsets, so the text can move if `text`
// is set anew; views taken earlier do not survive the copy.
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
    // Table and sequence now own the store jointly, so either may outlive the other. The builder
    // has none left and must not be used again.
    brands.store_ = std::move(store_);
}

}  // namespace dishmere
