#include "tools/RecordChecks.h"

#include <functional>

#include "catalogue/PriceTable.h"

namespace dishmere::pricecheck {

namespace {

std::uint32_t Hash32(std::string_view text) {
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The top bit of a kept text's offset: it lies in copies_, not in the file's text.
constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;

}  // namespace

std::string_view PriceNameOfBit(std::size_t bit) {
    return bit < 6 ? kPieceNames[bit] : kCompletePlaceSetting;
}

void RecordChecks::Check(const PriceRecordView& record) {
    ++records_;
    const bool listed = FindBrand(record);
    CheckKey(record);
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
    if (listed) CheckListing(record);
    if (bit) brands_[current_].names |= static_cast<std::uint8_t>(1u << *bit);
    if (!blankInBrand_) LookForBlankInBrand(record);
}

// A text kept: its offset into the file's text, or, when it is not part of it, its offset in
// copies_ with the top bit set.
std::uint64_t RecordChecks::Keep(std::string_view text) {
    if (text.data() >= text_.data() && text.data() + text.size() <= text_.data() + text_.size()) {
        return static_cast<std::uint64_t>(text.data() - text_.data());
    }
    const std::uint64_t at = copies_.size() | kCopied;
    copies_.append(text);
    return at;
}

std::string_view RecordChecks::View(std::uint64_t text, std::uint32_t length) const {
    if (text & kCopied) return std::string_view(copies_).substr(text & ~kCopied, length);
    return text_.substr(text, length);
}

void RecordChecks::CheckKey(const PriceRecordView& record) {
    std::string& joined = joined_;
    joined.clear();
    joined.reserve(record.brand.size() + record.priceName.size());
    joined.append(record.brand).append(record.priceName);
    const auto first = keyIndex_.FindOrAdd(Hash32(joined), keys_.size(), [&](std::uint32_t i) {
        const Key& key = keys_[i];
        const std::string_view brand = TextOf(brands_[key.brand]);
        const std::string_view name = View(key.priceName, key.priceNameLength);
        return brand.size() + name.size() == joined.size() &&
               joined.compare(0, brand.size(), brand) == 0 &&
               joined.compare(brand.size(), name.size(), name) == 0;
    });
    if (!first) {
        keys_.push_back({Keep(record.priceName), record.line, static_cast<std::uint32_t>(current_),
                         LengthOf(record.priceName)});
        return;
    }
    const Key& key = keys_[*first];
    const std::string_view brand = TextOf(brands_[key.brand]);
    const std::string_view name = View(key.priceName, key.priceNameLength);
    problems_.Add(Kind::Key, record.line, [&] {
        const std::string given =
            brand == record.brand
                ? "the price of " + Quoted(record.priceName) + " for " + Quoted(record.brand) +
                      " is given again"
                : "the brand " + Quoted(record.brand) + " with the price name " +
                      Quoted(record.priceName) + " makes the key " + Quoted(joined) +
                      ", the same as brand " + Quoted(brand) + " with " + Quoted(name);
        return given + "; line " + std::to_string(key.line) +
               " gives it first (the program refuses the whole file)";
    });
}

// The brand of the record, found or added; true when the program lists it here. The listing
// rule of the program: a brand is listed whenever it differs from the brand of the record
// before (the first record is compared with the empty text).
bool RecordChecks::FindBrand(const PriceRecordView& record) {
    const bool sameBrand =
        records_ > 1 ? record.brand == TextOf(brands_[current_]) : record.brand.empty();
    if (records_ > 1 && sameBrand) return false;
    const auto found =
        brandIndex_.FindOrAdd(Hash32(record.brand), brands_.size(),
                              [&](std::uint32_t i) { return TextOf(brands_[i]) == record.brand; });
    if (found) {
        current_ = *found;
    } else {
        current_ = brands_.size();
        brands_.push_back({Keep(record.brand), record.line, 0, LengthOf(record.brand), 0});
    }
    return !sameBrand;
}

void RecordChecks::CheckListing(const PriceRecordView& record) {
    Brand& brand = brands_[current_];
    if (brand.lastRunLine != 0) {
        problems_.Add(Kind::Listing, record.line, [&] {
            return "the brand " + Quoted(record.brand) + " is listed again here; it was " +
                   "listed at line " + std::to_string(brand.lastRunLine) +
                   " already. Keep all of a brand's records together";
        });
    }
    brand.lastRunLine = record.line;
}

// A price name that differs from one of the seven in letter case only, as a spreadsheet's
// heading typed by hand gives: the program looks names up exactly.
void RecordChecks::LookForNameInOtherCase(const PriceRecordView& record) {
    const auto lower = [](std::string_view text) {
        std::string folded(text);
        for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return folded;
    };
    const std::string name = lower(record.priceName);
    for (std::size_t bit = 0; bit < kNames; ++bit) {
        if (lower(PriceNameOfBit(bit)) != name) continue;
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
