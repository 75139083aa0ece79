#pragma once

// dishmere-admin check-installation: whether a counter on this machine would start and could
// be left with the exit password. One check a line, each with its verdict. The owners, modes and
// access lists are each platform's (InstallationCheckPosix.cpp, InstallationCheckWindows.cpp);
// the rest is the same everywhere.

#include <string>
#include <vector>

#include <QString>

#include "tools/PriceListCheck.h"

namespace dishmere {
struct TrustFault;
}

namespace dishmere::installation {

enum class Verdict {
    Ok,
    Warning,  // a counter starts and can be left, but something is not as it should be
    Fail,     // a counter would not start, or could not be left
};

struct Check {
    Verdict verdict = Verdict::Ok;
    std::string what;    // what is checked: "program", "data folder", "exit code"...
    std::string detail;  // where, and what was found
};

struct Places {
    std::string programFolder;  // the folder of dishmere-admin; the program lies beside it
    std::string dataDirectory;  // with its trailing separator
    QString settingsFile;
    // Run by root, who reads anything: the price list is checked as check-prices run by root
    // checks it, what the counter users cannot read being an error.
    bool asRoot = false;
};

// Every check, in order: the program's own files, the data folder, the price list, the
// pictures, the exit password and the place of the one-copy lock. The data folder, the price
// list and the pictures fail too when users other than root could change them
// (ChangeableByOthers), and the price list whenever check-prices finds an error in it.
std::vector<Check> CheckInstallation(const Places& places);

// One line a check ("ok", "warning" or "FAIL", what, detail), then a line with the verdict.
std::string Report(const std::vector<Check>& checks);

// True when no check failed: a counter would start and could be left with the code.
bool CounterWouldWork(const std::vector<Check>& checks);

// Each platform's part.

// The program and what it loads at run time besides its libraries.
std::vector<Check> CheckProgramFiles(const std::string& programFolder);

// The data folder: there, and open to the counter users (readable and enterable, every
// folder on the way enterable).
Check CheckDataFolder(const std::string& dataDirectory);

// Why the counter users could not read this file; empty when they can. The counter users
// are the users who are not the administrator: on POSIX, others (or the owner when the owner
// runs this check and is not root); on Windows, the Users group.
std::string WhyCounterUsersCannotRead(const std::string& file);

// Where the one-copy lock of a counter started by this user would go.
Check CheckLockPlace();

// How a command that changes the installation is run: "as root" on POSIX, from an
// administrator's command prompt on Windows.
std::string AsAdministrator();

// Who besides the administrators, as the reports name them: "users other than root" on POSIX,
// "users other than the administrators" on Windows.
std::string OthersThanAdministrators();

// How to mend what the trust rule found (TrustFault), as one clause: "chmod go-w "/srv/data""
// on POSIX, what to change in the access list on Windows; empty when it found nothing to mend.
std::string TrustMend(const TrustFault& fault);

// Portable.

// A brand's picture as the program's reader loads it, for the price list check.
PictureOutcome LoadPicture(const std::string& path);

// On each platform's trust rule (app/password/InstallFile.h).

// Why users other than root (on Windows: the administrators) could change the file or folder
// at `path`, or swap it through a folder or link on the way, by the exit code's trust rule,
// with what mends it ("/srv/StoreData/China is writable by others (mode 0777): chmod go-w
// "/srv/StoreData/China""); empty when none could, or when that cannot be told.
std::string ChangeableByOthers(const std::string& path);

}  // namespace dishmere::installation
