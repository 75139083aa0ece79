#pragma once

// Publishing a new price list into a data folder, putting an earlier version back, and the
// history of the versions that have been live there.
//
// Every version that a publish or rollback puts in place is kept, with the pictures its
// brands had, in the hidden folder .dishmere/ of the data folder (tools/VersionStore.h), up to
// store::kVersionsKept; so is the list found in place when it is none of them. The same
// folder holds the lock that lets one publish or rollback at a time change the data folder.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/CommandOutcome.h"

namespace dishmere {

// The exit status is 1 when refused or failed: the errors then say which list is live.
struct PublishOptions {
    std::string folder;  // the new Prices.txt and pictures
    std::string target;  // the data folder to publish to
    bool dryRun = false;
    std::string commandLine;  // this command, for the advice to run it as an administrator
    // The data folder that counters on this machine read (this build's), to say how many of
    // them run with the list replaced.
    std::string countersFolder;
};

struct RollbackOptions {
    std::string target;  // the data folder to roll back
    // The version to put back; none: the one that was live before the live one.
    std::optional<std::uint64_t> version;
    bool dryRun = false;      // only what would change back: no lock taken, nothing written
    std::string commandLine;  // this command, for the advice to run it as an administrator
    std::string countersFolder;
};

struct HistoryOptions {
    std::string target;  // the data folder whose versions are listed
};

CommandOutcome Publish(const PublishOptions& options);
CommandOutcome Rollback(const RollbackOptions& options);
CommandOutcome History(const HistoryOptions& options);

}  // namespace dishmere
