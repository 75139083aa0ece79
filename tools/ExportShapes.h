#pragma once

// The usual shapes of a spreadsheet's export, named once each at the first line that shows
// them: fields separated by semicolons or by tabs (in UTF-16 "Unicode text" too), a header
// row, empty columns after the price, a decimal comma, a $ sign or thousands separators in a
// quoted price, fields in single or typographic quotes. (A blank inside a quoted brand and a
// price name in another letter case are seen on the records.)

#include <string_view>

#include "catalogue/PriceListText.h"
#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

// Looks at each line of the decoded text until every shape has been seen once, and gives each
// to `problems` as a hint on its line.
void LookForExportShapes(std::string_view text, PriceListEncoding encoding, ProblemList& problems);

}  // namespace dishmere::pricecheck
