#pragma once

// The second phase of the price list check: each record as the scan reads it. Brands and keys
// share one table of 6-byte slots (8 for a text past 2 GiB), sized before the check from a
// first count of the records, and a slot holds no copy of its text: it names the place in the file
// its record is read again from. A record that starts a brand with an empty price name (a brand on
// every line) takes one slot for both. Line numbers are not kept: a problem's own line is the
// record's, and a line named in a message is found again from a nearby known line, or, for a brand
// listed again, by a last read of the file. So the check of any list takes about its size
// again, whatever its shape.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/PriceRecordScanner.h"
#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

// The seven price names, by bit: the six pieces, then the complete place setting.
inline constexpr std::size_t kNames = 7;
std::string_view PriceNameOfBit(std::size_t bit);

// The rule of the program for where a brand is listed: whenever a record's brand differs from
// the brand of the record before (the first record is compared with the empty text).
class BrandRuns {
  public:
    explicit BrandRuns(std::string_view text) : text_(text) {}
    struct Step {
        bool lookUp = false;  // a brand to find: at the first record and wherever it is listed
        bool listed = false;
    };
    Step Next(std::string_view brand);

  private:
    std::string_view text_;
    std::string copy_;  // the brand before, when it is no part of the text
    std::string_view before_;
    std::size_t records_ = 0;
};

class RecordChecks {
  public:
    // `text` is the decoded text the records are views of; it must outlive the checks.
    RecordChecks(std::string_view text, ProblemList& problems);

    // A first read of every record, before any Check(): how many slots the table may need.
    void Count(const PriceRecordView& record);

    // Checks a record (its line counted in the whole text): its key, its price name and price,
    // the listing order, and a blank inside its quoted brand.
    void Check(const PriceRecordView& record);

    // A last read of every record, after all Check()s: `onBrand` is called at the first
    // record of each brand, in the order of the file, with the bits of the price names the
    // brand has; and the messages of brands listed again get the line where they were listed
    // before.
    using OnBrand =
        std::function<void(std::string_view brand, std::size_t line, std::uint8_t names)>;
    void Revisit(const PriceRecordView& record, const OnBrand& onBrand);

    std::size_t records() const { return records_; }
    std::size_t brands() const { return brands_; }

  private:
    struct Resolved {
        std::string_view brand;
        std::string_view priceName;
    };
    struct Found {
        std::size_t slot = 0;
        bool found = false;
    };
    struct Pending {
        std::size_t problem = 0;  // in the problem list
        std::size_t line = 0;
        std::string brand;
    };

    void Join(std::string_view brand, std::string_view priceName);
    void Allocate(std::size_t slots, std::size_t width);
    void Grow(std::size_t slots, std::size_t width);
    std::uint64_t Load(std::size_t at) const;
    void Store(std::size_t at, std::uint64_t slot);
    std::uint64_t LargestReference() const;
    std::size_t Home(std::uint64_t hash) const;
    void Find(std::uint64_t hash, std::string_view brand, std::string_view priceName,
              std::uint64_t self, Found* key, Found* brandFound);
    std::size_t Insert(std::uint64_t slot, std::uint64_t hash);
    std::uint64_t Reference(const PriceRecordView& record);
    const Resolved& Resolve(std::uint64_t reference);
    std::uint64_t LineAt(std::uint64_t reference) const;
    void CheckKey(const PriceRecordView& record, const Found& key, std::string_view joined);
    void LookForBlankInBrand(const PriceRecordView& record);
    void LookForNameInOtherCase(const PriceRecordView& record);

    std::string_view text_;
    ProblemList& problems_;
    BrandRuns countRuns_, runs_;
    std::string joined_;  // kept, so that joining a key allocates nothing
    // The count's memory of keys and brands met: a hash in each place, so that a key given
    // again and again is counted once.
    std::unique_ptr<std::uint64_t[]> seen_;
    std::size_t estimate_ = 0;
    std::unique_ptr<unsigned char[]> slots_;  // of width_ bytes each
    std::size_t size_ = 0, width_ = 0, used_ = 0;
    // Brand and price name of records whose texts are no part of the file (a doubled quote
    // undone): their line, the two lengths, the two texts.
    std::string copies_;
    // Known lines, one at least every 64 KiB of the text where records begin: (offset, line).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> knownLines_;
    // The record last read again, and what it gave.
    std::optional<PriceRecordScanner> again_;
    std::uint64_t resolvedReference_ = UINT64_MAX;
    Resolved resolved_;
    std::size_t current_ = 0;  // the slot of the brand of the record before
    std::size_t records_ = 0, brands_ = 0;
    bool blankInBrand_ = false;
    bool otherCaseName_ = false;
    // The brands listed again whose messages wait for the line where they were listed before.
    std::vector<Pending> pending_;
    std::size_t nextPending_ = 0;
    std::map<std::string, std::size_t, std::less<>> listedLast_;
    BrandRuns revisitRuns_;
};

}  // namespace dishmere::pricecheck
