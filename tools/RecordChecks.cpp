#include "tools/RecordChecks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "catalogue/LineEnd.h"
#include "catalogue/PriceTable.h"

namespace dishmere::pricecheck {

namespace {

// A slot of the table, from its lowest bit: what it stands for (0 for an empty slot); for a
// brand, its price names, whether it was listed and whether its last checks were run, then
// 5 bits of the hash; for a key alone, 14 bits of the hash; and from bit 16 on the reference
// of the record it was first met in, the highest bit of it telling a copy from the text.
// A slot takes 6 bytes (32 bits of reference), or 8 when the texts do not fit 31 bits.
constexpr std::uint64_t kBrand = 1, kKey = 2;
constexpr unsigned kNamesShift = 2;
constexpr std::uint64_t kListed = std::uint64_t{1} << 9;
constexpr std::uint64_t kChecked = std::uint64_t{1} << 10;
constexpr unsigned kBrandTagShift = 11, kKeyTagShift = 2;
constexpr std::uint64_t kBrandTagMask = (std::uint64_t{1} << 5) - 1;
constexpr std::uint64_t kKeyTagMask = (std::uint64_t{1} << 14) - 1;
constexpr unsigned kReferenceShift = 16;
constexpr std::size_t kNarrowWidth = 6, kWideWidth = 8;
// A reference is where in the text a scan gives the record again, or, with this bit, where
// in the copies the record's texts are.
constexpr std::uint64_t kCopied = std::uint64_t{1} << 62;
constexpr std::uint64_t kNoReference = UINT64_MAX;

// Slots in the count's memory of what it met.
constexpr std::size_t kSeen = std::size_t{1} << 16;
// A table fuller than this grows (when the count was too low).
constexpr std::size_t kFullPercent = 90;
// How far apart the known lines are, at most, in bytes.
constexpr std::uint64_t kKnownLineSpacing = 65536;

std::uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The bits of the hash a slot of this kind keeps.
std::uint64_t Tag(std::uint64_t slot, std::uint64_t hash) {
    return slot & kBrand ? (hash & kBrandTagMask) << kBrandTagShift
                         : (hash & kKeyTagMask) << kKeyTagShift;
}

bool SameTag(std::uint64_t slot, std::uint64_t hash) {
    const std::uint64_t mask =
        slot & kBrand ? kBrandTagMask << kBrandTagShift : kKeyTagMask << kKeyTagShift;
    return (slot & mask) == Tag(slot, hash);
}

std::optional<std::size_t> BitOfPriceName(std::string_view name) {
    for (std::size_t bit = 0; bit < kNames; ++bit) {
        if (PriceNameOfBit(bit) == name) return bit;
    }
    return std::nullopt;
}

std::uint32_t LengthOf(std::string_view text) {
    if (text.size() >= UINT32_MAX) throw std::length_error("a field too long to check");
    return static_cast<std::uint32_t>(text.size());
}

std::uint64_t WidthMask(std::size_t width) {
    return width == kWideWidth ? UINT64_MAX : (std::uint64_t{1} << (8 * width)) - 1;
}

// Slot `at` of a table of `width`-byte slots. A slot's bytes are the low bytes of its value.
std::uint64_t SlotAt(const unsigned char* slots, std::size_t width, std::size_t at) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t slot = 0;
    std::memcpy(&slot, slots + at * width, sizeof slot);
    return slot & WidthMask(width);
}

// The slot's reference as the checks use it (kCopied for a copy), and back.
std::uint64_t CopiedField(std::size_t width) {
    return std::uint64_t{1} << (8 * width - kReferenceShift - 1);
}

std::uint64_t ReferenceOf(std::uint64_t slot, std::size_t width) {
    const std::uint64_t field = slot >> kReferenceShift, copied = CopiedField(width);
    return field & copied ? (field & ~copied) | kCopied : field;
}

std::uint64_t Packed(std::uint64_t reference, std::size_t width) {
    const std::uint64_t field =
        reference & kCopied ? (reference & ~kCopied) | CopiedField(width) : reference;
    return field << kReferenceShift;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Inside(std::string_view part, std::string_view whole) {
    return part.data() != nullptr && part.data() >= whole.data() &&
           part.data() + part.size() <= whole.data() + whole.size();
}

// Where a scan of `text` gives the record whose brand is `brand` (a view of the text): at
// the brand's opening quote, or at the brand itself when it is bare.
std::uint64_t StartOfBrand(std::string_view brand, std::string_view text) {
    std::size_t at = static_cast<std::size_t>(brand.data() - text.data());
    if (at > 0 && text[at - 1] == '"') --at;
    return at;
}

}  // namespace

std::string_view PriceNameOfBit(std::size_t bit) {
    return bit < 6 ? kPieceNames[bit] : kCompletePlaceSetting;
}

BrandRuns::Step BrandRuns::Next(std::string_view brand) {
    ++records_;
    const bool same = records_ > 1 ? brand == before_ : brand.empty();
    const Step step{!(records_ > 1 && same), !same};
    if (step.lookUp) {
        if (Inside(brand, text_)) {
            before_ = brand;
        } else {
            copy_.assign(brand);
            before_ = copy_;
        }
    }
    return step;
}

RecordChecks::RecordChecks(std::string_view text, ProblemList& problems)
    : text_(text), problems_(problems), countRuns_(text), runs_(text), revisitRuns_(text) {}

void RecordChecks::Count(const PriceRecordView& record) {
    if (!seen_) seen_ = std::make_unique<std::uint64_t[]>(kSeen);
    const auto met = [&](std::uint64_t hash) {
        hash |= 1;  // never the 0 of a place not yet used
        std::uint64_t& place = seen_[hash % kSeen];
        const bool was = place == hash;
        place = hash;
        return was;
    };
    Join(record.brand, record.priceName);
    const bool newKey = !met(Hash(joined_));
    const bool newBrand = countRuns_.Next(record.brand).lookUp && !met(~Hash(record.brand));
    estimate_ += std::size_t{newKey} + std::size_t{newBrand} -
                 std::size_t{newKey && newBrand && record.priceName.empty()};
}

// Brand and price name joined into joined_, reserved first so that a field of 100 MB is not
// held twice over by a doubling.
void RecordChecks::Join(std::string_view brand, std::string_view priceName) {
    joined_.clear();
    joined_.reserve(brand.size() + priceName.size());
    joined_.append(brand).append(priceName);
}

void RecordChecks::Allocate(std::size_t slots, std::size_t width) {
    slots = std::max<std::size_t>(slots, 16);
    if (slots > UINT32_MAX) throw std::length_error("too many entries to index");
    // Bytes to spare at the end, so that every slot is loaded and stored as 8 bytes.
    slots_ = std::make_unique<unsigned char[]>(slots * width + kWideWidth - width);
    size_ = slots;
    width_ = width;
    used_ = 0;
}

std::uint64_t RecordChecks::Load(std::size_t at) const { return SlotAt(slots_.get(), width_, at); }

void RecordChecks::Store(std::size_t at, std::uint64_t slot) {
    unsigned char* const place = slots_.get() + at * width_;
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, place, sizeof bytes);
    bytes = (bytes & ~WidthMask(width_)) | slot;
    std::memcpy(place, &bytes, sizeof bytes);
}

std::uint64_t RecordChecks::LargestReference() const { return CopiedField(width_) - 1; }

std::size_t RecordChecks::Home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * size_) >> 32);
}

void RecordChecks::Grow(std::size_t slots, std::size_t width) {
    std::unique_ptr<unsigned char[]> old = std::move(slots_);
    const std::size_t oldSize = size_, oldWidth = width_, oldCurrent = current_;
    Allocate(slots, width);
    for (std::size_t i = 0; i < oldSize; ++i) {
        const std::uint64_t slot = SlotAt(old.get(), oldWidth, i);
        if (slot == 0) continue;
        const std::uint64_t reference = ReferenceOf(slot, oldWidth);
        const Resolved& texts = Resolve(reference);
        Join(texts.brand, slot & kKey ? texts.priceName : std::string_view());
        std::size_t at = Home(Hash(joined_));
        while (Load(at) != 0) at = at + 1 == size_ ? 0 : at + 1;
        constexpr std::uint64_t kBelowReference = (std::uint64_t{1} << kReferenceShift) - 1;
        Store(at, (slot & kBelowReference) | Packed(reference, width_));
        ++used_;
        if (i == oldCurrent) current_ = at;
    }
}

// The slots that hold the brand (when `brand` is given) and the key of brand and price name
// (when `key` is given), found in one walk over the slots: both are asked for together only
// when the price name is empty, so that the two have the same text. `self` is the record's
// own reference, when it may have one.
void RecordChecks::Find(std::uint64_t hash, std::string_view brand, std::string_view priceName,
                        std::uint64_t self, Found* key, Found* brandFound) {
    const auto sameKey = [&](const Resolved& texts) {
        // A key is brand and price name joined with nothing between.
        const std::size_t split = texts.brand.size();
        if (split + texts.priceName.size() != brand.size() + priceName.size()) return false;
        const auto part = [&](std::size_t from, std::size_t length) {
            return from < brand.size() ? brand.substr(from, length)
                                       : priceName.substr(from - brand.size(), length);
        };
        const auto same = [&](std::string_view stored, std::size_t from) {
            for (std::size_t done = 0; done < stored.size();) {
                const std::string_view given = part(from + done, stored.size() - done);
                if (stored.compare(done, given.size(), given) != 0) return false;
                done += given.size();
            }
            return true;
        };
        return same(texts.brand, 0) && same(texts.priceName, split);
    };
    for (std::size_t at = Home(hash);; at = at + 1 == size_ ? 0 : at + 1) {
        const std::uint64_t slot = Load(at);
        if (slot == 0) return;
        if (!SameTag(slot, hash)) continue;
        const bool askKey = key && !key->found && (slot & kKey);
        const bool askBrand = brandFound && !brandFound->found && (slot & kBrand);
        if (!askKey && !askBrand) continue;
        const std::uint64_t reference = ReferenceOf(slot, width_);
        const bool itself = reference == self;
        const Resolved& texts = itself ? resolved_ : Resolve(reference);
        if (askBrand && (itself || texts.brand == brand)) *brandFound = {at, true};
        if (askKey && !itself && sameKey(texts)) *key = {at, true};
        if ((!key || key->found) && (!brandFound || brandFound->found)) return;
    }
}

std::size_t RecordChecks::Insert(std::uint64_t slot, std::uint64_t hash) {
    if ((used_ + 1) * 100 > size_ * kFullPercent) Grow(size_ + size_ / 2, width_);
    std::size_t at = Home(hash);
    while (Load(at) != 0) at = at + 1 == size_ ? 0 : at + 1;
    Store(at, slot | Tag(slot, hash));
    ++used_;
    return at;
}

// Where the record can be read again: its place in the text, when a scan from there gives it
// again as it is, or else a copy of its texts.
std::uint64_t RecordChecks::Reference(const PriceRecordView& record) {
    if (Inside(record.brand, text_)) {
        const std::uint64_t at = StartOfBrand(record.brand, text_);
        if (at <= LargestReference()) {
            resolvedReference_ = kNoReference;
            const Resolved& again = Resolve(at);
            if (resolvedReference_ == at && again.brand == record.brand &&
                again.priceName == record.priceName) {
                if (knownLines_.empty() || at - knownLines_.back().first >= kKnownLineSpacing) {
                    knownLines_.emplace_back(at, record.line);
                }
                return at;
            }
        }
    }
    const std::uint64_t at = copies_.size();
    // Slots of 6 bytes reach 2 GiB of copies; past that they are widened.
    if (at > LargestReference() && width_ < kWideWidth) Grow(size_, kWideWidth);
    if (at > LargestReference()) throw std::length_error("too many texts to check");
    const std::uint64_t line = record.line;
    const std::uint32_t lengths[2] = {LengthOf(record.brand), LengthOf(record.priceName)};
    copies_.append(reinterpret_cast<const char*>(&line), sizeof line);
    copies_.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
    copies_.append(record.brand).append(record.priceName);
    resolvedReference_ = kNoReference;  // it may have been a view of the copies
    return at | kCopied;
}

const RecordChecks::Resolved& RecordChecks::Resolve(std::uint64_t reference) {
    if (reference == resolvedReference_) return resolved_;
    if (reference & kCopied) {
        const std::size_t at = static_cast<std::size_t>(reference & ~kCopied);
        std::uint32_t lengths[2];
        std::memcpy(lengths, copies_.data() + at + sizeof(std::uint64_t), sizeof lengths);
        const std::string_view copies(copies_);
        const std::size_t texts = at + sizeof(std::uint64_t) + sizeof lengths;
        resolved_ = {copies.substr(texts, lengths[0]),
                     copies.substr(texts + lengths[0], lengths[1])};
        resolvedReference_ = reference;
        return resolved_;
    }
    // A record's fields end at commas and line ends, so it spans three lines at most.
    const std::size_t at = static_cast<std::size_t>(reference);
    std::size_t end = at;
    for (int line = 0; line < 3 && end < text_.size(); ++line) end = NextLineStart(text_, end);
    again_.emplace(text_.substr(at, end - at));
    PriceRecordView record;
    resolved_ = {};
    resolvedReference_ = kNoReference;
    if (again_->Next(record)) {
        resolved_ = {record.brand, record.priceName};
        resolvedReference_ = reference;
    }
    return resolved_;
}

// The line of a record's reference.
std::uint64_t RecordChecks::LineAt(std::uint64_t reference) const {
    if (reference & kCopied) {
        std::uint64_t line = 0;
        std::memcpy(&line, copies_.data() + (reference & ~kCopied), sizeof line);
        return line;
    }
    auto known = std::upper_bound(knownLines_.begin(), knownLines_.end(), reference,
                                  [](std::uint64_t at, const auto& k) { return at < k.first; });
    --known;  // the first reference is known, so there is one before
    std::uint64_t line = known->second;
    for (std::size_t at = static_cast<std::size_t>(known->first);;) {
        const std::size_t next = NextLineStart(text_, at);
        if (next > reference || next == at) return line;
        ++line;
        at = next;
    }
}

void RecordChecks::Check(const PriceRecordView& record) {
    if (!slots_) {
        seen_.reset();
        // The count is below what the table takes only when two 64-bit hashes meet, so an
        // eighth more keeps the table under the fill that makes it grow.
        Allocate(estimate_ + estimate_ / 8 + 1,
                 text_.size() <= (std::uint64_t{1} << 31) - 1 ? kNarrowWidth : kWideWidth);
    }
    ++records_;
    const BrandRuns::Step step = runs_.Next(record.brand);
    Join(record.brand, record.priceName);
    const std::uint64_t keyHash = Hash(joined_);
    Found key, brand;
    std::uint64_t brandHash = keyHash;
    if (step.lookUp && record.priceName.empty()) {
        Find(keyHash, record.brand, {}, kNoReference, &key, &brand);
    } else {
        Find(keyHash, record.brand, record.priceName, kNoReference, &key, nullptr);
        if (step.lookUp) {
            brandHash = Hash(record.brand);
            Find(brandHash, record.brand, {}, kNoReference, nullptr, &brand);
        }
    }
    CheckKey(record, key, joined_);
    const std::optional<std::size_t> bit = BitOfPriceName(record.priceName);
    if (!bit) {
        problems_.Add(Kind::PriceName, record.line, [&] {
            return "the price name " + Quoted(record.priceName) +
                   " is none of the seven, so it is never used";
        });
        if (!otherCaseName_) LookForNameInOtherCase(record);
    }
    if (record.price.Units() <= 0) {
        problems_.Add(Kind::Price, record.line, [&] {
            return "the price " + record.price.ToPlainText() + " of " + Quoted(record.priceName) +
                   " for " + Quoted(record.brand) + " is zero or less";
        });
    }

    // What the record adds to the table: a key, a brand, or, a brand first met with an empty
    // price name, one slot for both (their texts are the same).
    const bool newBrand = step.lookUp && !brand.found;
    if (step.lookUp && brand.found) current_ = brand.slot;
    if (!key.found || newBrand) {
        const std::uint64_t at = Reference(record);  // first: it may widen the slots
        const std::uint64_t reference = Packed(at, width_);
        if (!key.found && newBrand && record.priceName.empty()) {
            current_ = Insert(reference | kKey | kBrand, keyHash);
        } else {
            if (!key.found) Insert(reference | kKey, keyHash);
            if (newBrand) current_ = Insert(reference | kBrand, brandHash);
        }
        if (newBrand) ++brands_;
    }

    std::uint64_t slot = Load(current_);
    if (step.listed) {
        if (slot & kListed) {
            // Where it was listed before is found by the last read (Revisit).
            const std::size_t listed =
                problems_.Add(Kind::Listing, record.line, [] { return std::string(); });
            if (listed != ProblemList::kUnlisted) {
                pending_.push_back({listed, record.line, std::string(record.brand)});
            }
        }
        slot |= kListed;
    }
    if (bit) slot |= std::uint64_t{1} << (kNamesShift + *bit);
    Store(current_, slot);
    if (!blankInBrand_) LookForBlankInBrand(record);
}

void RecordChecks::CheckKey(const PriceRecordView& record, const Found& key,
                            std::string_view joined) {
    if (!key.found) return;
    const std::uint64_t reference = ReferenceOf(Load(key.slot), width_);
    const Resolved& first = Resolve(reference);
    problems_.Add(Kind::Key, record.line, [&] {
        const std::string given = first.brand == record.brand
                                      ? "the price of " + Quoted(record.priceName) + " for " +
                                            Quoted(record.brand) + " is given again"
                                      : "the brand " + Quoted(record.brand) +
                                            " with the price name " + Quoted(record.priceName) +
                                            " makes the key " + Quoted(joined) +
                                            ", the same as brand " + Quoted(first.brand) +
                                            " with " + Quoted(first.priceName);
        return given + "; line " + std::to_string(LineAt(reference)) +
               " gives it first (the program refuses the whole file)";
    });
}

void RecordChecks::Revisit(const PriceRecordView& record, const OnBrand& onBrand) {
    const BrandRuns::Step step = revisitRuns_.Next(record.brand);
    if (!step.lookUp) return;
    if (step.listed && !pending_.empty()) {
        if (listedLast_.empty()) {
            for (const Pending& p : pending_) listedLast_.emplace(p.brand, 0);
        }
        if (const auto last = listedLast_.find(record.brand); last != listedLast_.end()) {
            // Listed before, so listed again; the messages wait in the order of the file, and
            // a line may hold several records.
            if (last->second != 0 && nextPending_ < pending_.size() &&
                pending_[nextPending_].line == record.line &&
                pending_[nextPending_].brand == record.brand) {
                problems_.SetText(pending_[nextPending_++].problem,
                                  "the brand " + Quoted(record.brand) +
                                      " is listed again here; it was listed at line " +
                                      std::to_string(last->second) +
                                      " already. Keep all of a brand's records together");
            }
            last->second = record.line;
        }
    }
    const std::uint64_t self =
        Inside(record.brand, text_) ? StartOfBrand(record.brand, text_) : kNoReference;
    Found brand;
    Find(Hash(record.brand), record.brand, {}, self, nullptr, &brand);
    if (!brand.found) return;  // never: every brand was added
    const std::uint64_t slot = Load(brand.slot);
    if (slot & kChecked) return;
    Store(brand.slot, slot | kChecked);
    onBrand(record.brand, record.line,
            static_cast<std::uint8_t>((slot >> kNamesShift) & ((1u << kNames) - 1)));
}

// A price name that differs from one of the seven in letter case only, as a spreadsheet's
// heading typed by hand gives: the program looks names up exactly.
void RecordChecks::LookForNameInOtherCase(const PriceRecordView& record) {
    // Compared in place: a list of a million unknown names asks this a million times.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const auto sameButCase = [&](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](char x, char y) { return lower(x) == lower(y); });
    };
    for (std::size_t bit = 0; bit < kNames; ++bit) {
        if (!sameButCase(PriceNameOfBit(bit), record.priceName)) continue;
        otherCaseName_ = true;
        problems_.Hint(record.line,
                       Quoted(record.priceName) + " differs from " + Quoted(PriceNameOfBit(bit)) +
                           " only in letter case, and the program looks price names up "
                           "exactly: write it " +
                           Quoted(PriceNameOfBit(bit)) +
                           ", or use `dishmere-admin import`, which reads a table's column "
                           "names in any letter case");
        return;
    }
}

// Blanks around a brand come only from inside its quotes (the reader drops them elsewhere):
// a spreadsheet's export that left a cell's blank in.
void RecordChecks::LookForBlankInBrand(const PriceRecordView& record) {
    const std::string_view brand = record.brand;
    if (brand.empty() || (!IsBlank(brand.front()) && !IsBlank(brand.back()))) return;
    blankInBrand_ = true;
    problems_.Hint(record.line,
                   "the brand " + Quoted(brand) + (IsBlank(brand.back()) ? " ends" : " begins") +
                       " with a blank inside its quotes, which belongs to the brand "
                       "(its picture is " +
                       Quoted(std::string(brand) + ".gif") + "): remove it if it is not meant");
}

}  // namespace dishmere::pricecheck
