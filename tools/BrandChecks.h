#pragma once

// The third phase of the price list check: each brand once all records are read, in the order
// first seen: its seven prices and its picture (missing, in another letter case, a link to
// nothing or out of the folder, no regular file, unreadable by others, changeable by others,
// cut short, no picture). For a list that is to be published, a picture the list's folder lacks
// is looked for in the data folder, whose pictures publish keeps.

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
class ChangeableChecks;

class BrandChecks {
  public:
    // The pictures are looked for in `dataDirectory`, and then, when it is not empty, in
    // `publishedTo` (see PriceListCheckOptions).
    BrandChecks(const std::string& dataDirectory, const PictureCheck& pictureCheck,
                const std::string& publishedTo, ChangeableChecks& changeable,
                ProblemList& problems);
    ~BrandChecks();
    // Checks a brand whose first record is on `line`, with the bits of the price names it has
    // (see PriceNameOfBit); brands come in the order first seen.
    void Check(std::string_view brand, std::size_t line, std::uint8_t names);
    // Says what is said of all the brands together, once every brand is checked.
    void Finish();

  private:
    std::unique_ptr<PictureChecks> pictures_;
    ProblemList& problems_;
};

}  // namespace dishmere::pricecheck
