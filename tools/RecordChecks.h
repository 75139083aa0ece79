#pragma once

// The second phase of the price list check: each record as the scan reads it. Of each record
// only its key is kept (the price name's place in the text, its line and its brand's number),
// and of each brand its first line, the line where it was listed last and which of the seven
// price names it has, so that millions of records take a few times the file's size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/PriceRecordScanner.h"
#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

// Entry numbers found by a hash of their text: open addressing, at most three slots in four
// taken, each slot the entry's number and its hash, so that growing reads no entry.
class HashIndex {
  public:
    // The entry stored under `hash` that `same` accepts; when there is none, `next` is stored.
    template <typename Same>
    std::optional<std::uint32_t> FindOrAdd(std::uint32_t hash, std::size_t next, Same&& same) {
        if (next >= UINT32_MAX) throw std::length_error("too many entries to index");
        if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.entryPlusOne == 0) {
                slot = {static_cast<std::uint32_t>(next + 1), hash};
                ++used_;
                return std::nullopt;
            }
            if (slot.hash == hash && same(slot.entryPlusOne - 1)) return slot.entryPlusOne - 1;
        }
    }

  private:
    struct Slot {
        std::uint32_t entryPlusOne = 0;
        std::uint32_t hash = 0;
    };
    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.entryPlusOne == 0) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].entryPlusOne != 0) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Entries in blocks of a fixed size: growing never copies them, so the peak is what they
// take, not half as much again as a doubling array's move would.
template <typename T>
class BlockList {
  public:
    void push_back(const T& entry) {
        if (size_ % kBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        blocks_.back()[size_ % kBlock] = entry;
        ++size_;
    }
    T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kBlock = 16384;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The seven price names, by bit: the six pieces, then the complete place setting.
inline constexpr std::size_t kNames = 7;
std::string_view PriceNameOfBit(std::size_t bit);

class RecordChecks {
  public:
    struct Brand {
        std::uint64_t text = 0;         // see Keep()
        std::uint64_t firstLine = 0;    // its first record
        std::uint64_t lastRunLine = 0;  // where it was listed last; 0 while never
        std::uint32_t length = 0;
        std::uint8_t names = 0;  // the bits of the seven price names it has
    };

    // `text` is the decoded text the records are views of; it must outlive the checks.
    RecordChecks(std::string_view text, ProblemList& problems) : text_(text), problems_(problems) {}

    // Checks a record (its line counted in the whole text): its key, its price name and price,
    // the listing order, and a blank inside its quoted brand.
    void Check(const PriceRecordView& record);

    std::size_t records() const { return records_; }
    const BlockList<Brand>& brands() const { return brands_; }  // in the order first seen
    std::string_view TextOf(const Brand& brand) const { return View(brand.text, brand.length); }

  private:
    // The first record of every key; brand and price name joined, with nothing between.
    struct Key {
        std::uint64_t priceName = 0;
        std::uint64_t line = 0;
        std::uint32_t brand = 0;  // in brands_
        std::uint32_t priceNameLength = 0;
    };

    std::uint64_t Keep(std::string_view text);
    std::string_view View(std::uint64_t text, std::uint32_t length) const;
    void CheckKey(const PriceRecordView& record);
    bool FindBrand(const PriceRecordView& record);
    void CheckListing(const PriceRecordView& record);
    void LookForBlankInBrand(const PriceRecordView& record);
    void LookForNameInOtherCase(const PriceRecordView& record);

    std::string_view text_;
    ProblemList& problems_;
    std::string copies_;  // the texts whose doubled quotes were undone
    std::string joined_;  // kept, so that joining a key allocates nothing
    BlockList<Key> keys_;
    HashIndex keyIndex_;
    BlockList<Brand> brands_;
    HashIndex brandIndex_;
    std::size_t current_ = 0;  // the brand of the record before
    std::size_t records_ = 0;
    bool blankInBrand_ = false;
    bool otherCaseName_ = false;
};

}  // namespace dishmere::pricecheck
