#pragma once

// The usual shapes of a spreadsheet's export, named once each at the first line that shows
// them: fields separated by semicolons, empty columns after the price, a decimal comma, fields
// in single or typographic quotes. (A blank inside a quoted brand is seen on the records.)

#include <string_view>

#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

// Looks at each line of the decoded text until every shape has been seen once, and gives each
// to `problems` as a hint on its line.
void LookForExportShapes(std::string_view text, ProblemList& problems);

}  // namespace dishmere::pricecheck
