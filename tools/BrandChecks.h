#pragma once

// The third phase of the price list check: each brand once all records are read, in the order
// first seen: its seven prices and its picture (missing, in another letter case, a link to
// nothing or out of the folder, no regular file, unreadable by others, cut short, no picture).

#include <string>

#include "tools/CheckProblems.h"
#include "tools/PriceListCheck.h"
#include "tools/RecordChecks.h"

namespace dishmere::pricecheck {

void CheckBrands(const RecordChecks& records, const std::string& dataDirectory,
                 const PictureCheck& pictureCheck, ProblemList& problems);

}  // namespace dishmere::pricecheck
