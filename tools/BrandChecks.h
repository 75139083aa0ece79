#pragma once

// The third phase of the price list check: each brand once all records are read, in the order
// first seen: its seven prices and its picture (missing, in another letter case, a link to
// nothing or out of the folder, no regular file, unreadable by others, cut short, no picture).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/CheckProblems.h"
#include "tools/PriceListCheck.h"

namespace dishmere::pricecheck {

// The seven price names, by bit: the six pieces, then the complete place setting.
inline constexpr std::size_t kNames = 7;
std::string_view PriceNameOfBit(std::size_t bit);

class PictureChecks;

class BrandChecks {
  public:
    BrandChecks(const std::string& dataDirectory, const PictureCheck& pictureCheck,
                ProblemList& problems);
    ~BrandChecks();
    // Checks a brand whose first record is on `line`, with the bits of the price names it has
    // (see PriceNameOfBit); brands come in the order first seen.
    void Check(std::string_view brand, std::size_t line, std::uint8_t names);

  private:
    std::unique_ptr<PictureChecks> pictures_;
    ProblemList& problems_;
};

}  // namespace dishmere::pricecheck
