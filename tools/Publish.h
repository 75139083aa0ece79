#pragma once

// Publishing a new price list into a data folder, and putting the one before it back.
//
// The list replaced by a publish is kept, with every picture the publish replaced or
// removed, in the hidden folder .dishmere/previous/ of the data folder (the program reads
// only Prices.txt and the brands' pictures there). The same folder holds the lock that lets
// one publish or rollback at a time change the data folder.

#include <string>

#include "tools/CommandOutcome.h"

namespace dishmere {

struct PublishOptions {
    std::string folder;  // the new Prices.txt and pictures
    std::string target;  // the data folder to publish to
    bool dryRun = false;
    std::string commandLine;  // this command, for the advice to run it as an administrator
};

// The exit status is 1 when refused or failed: the data folder then holds the list it held
// before.
struct RollbackOptions {
    std::string target;       // the data folder to roll back
    bool dryRun = false;      // only what would change back: no lock taken, nothing written
    std::string commandLine;  // this command, for the advice to run it as an administrator
};

CommandOutcome Publish(const PublishOptions& options);
CommandOutcome Rollback(const RollbackOptions& options);

}  // namespace dishmere
