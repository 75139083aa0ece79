#pragma once

// dishmere-admin export and import: the price list to a spreadsheet's table and back, each
// file written whole under a temporary name and renamed only once it is on the disk.

#include <string>

namespace dishmere::admin {

struct CommandOutcome {
    int status = 0;      // 0 done, 1 refused
    std::string output;  // for standard output
    std::string errors;  // for standard error, one message a line, each ended by a line end
};

// Writes the table of the price list `from` to the file `to`, or to standard output when
// `to` is empty.
CommandOutcome ExportCommand(const std::string& from, const std::string& to);

// Reads the table `table` and writes the price list `to`.
CommandOutcome ImportCommand(const std::string& table, const std::string& to);

}  // namespace dishmere::admin
