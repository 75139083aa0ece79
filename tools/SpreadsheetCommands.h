#pragma once

// dishmere-admin export and import: the price list to a spreadsheet's table and back, each
// file written whole under a temporary name and renamed only once it is on the disk.

#include <string>

#include "tools/CommandOutcome.h"

namespace dishmere::admin {

// Writes the table of the price list `from` to the file `to`, or to standard output when
// `to` is empty.
CommandOutcome ExportCommand(const std::string& from, const std::string& to);

// Reads the table `table` and writes the price list `to`.
CommandOutcome ImportCommand(const std::string& table, const std::string& to);

}  // namespace dishmere::admin
