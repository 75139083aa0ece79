#pragma once

// The commands of dishmere-admin that set up and check an installation: set-exit-code,
// check-exit-code, check-prices and check-installation (publish and rollback are in Publish.h,
// export and import in SpreadsheetCommands.h). Paths are UTF-8, as the command line gives them.

#include <string>

#include "tools/CommandOutcome.h"

namespace dishmere::admin {

// Asks twice for the exit code without echo (or reads one line of standard input with
// `fromStdin`) and stores only its salted hash in `settingsFile`. `again` is this command line,
// for the advice to run it as an administrator. Its prompts go straight to standard error, the
// file it wrote to the output; a wrong command line for it (no terminal and no --stdin) is
// status 2.
CommandOutcome SetExitPassword(bool fromStdin, const std::string& settingsFile,
                               const std::string& again);

// Whether `settingsFile` holds an exit code that the program would use, and why not.
CommandOutcome CheckExitPassword(const std::string& settingsFile);

// Checks the price list `given`, or the Prices.txt of the directory `given`, with its pictures.
// In `dataFolder`, the installation's data folder, it is the list the counters read; elsewhere
// it is one to be published there, and judged as publish would judge it.
CommandOutcome CheckPrices(const std::string& given, const std::string& dataFolder);

// Checks what a counter on this machine needs; the program is looked for beside this command.
CommandOutcome CheckInstallation(const std::string& dataDirectory, const std::string& settingsFile);

}  // namespace dishmere::admin
