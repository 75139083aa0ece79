#pragma once

// What an admin command that runs as a function (publish, rollback, export, import) gives back
// to the command line, which writes it out.

#include <string>

namespace dishmere {

struct CommandOutcome {
    int status = 0;      // 0 done, 1 refused or failed
    std::string output;  // for standard output
    // For standard error: one message a line, each ended by a line end, without the program's
    // name, which the command line puts in front of each.
    std::string errors;
};

}  // namespace dishmere
