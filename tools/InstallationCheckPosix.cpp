// check-installation on POSIX systems: owners and mode bits; the counter users are the users
// other than the file's owner.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <QLibraryInfo>
#include <QString>

#include "app/files/LockFolder.h"
#include "app/password/InstallFile.h"
#include "tools/InstallationCheck.h"

namespace dishmere::installation {

namespace {

namespace fs = std::filesystem;

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string UserName(uid_t uid) {
    if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
    return "user " + std::to_string(uid);
}

// Whether the counter users have this permission ("r" S_IROTH, "x" S_IXOTH): others have it,
// or the owner runs this check, is not root, and has it (a counter of the owner's own).
bool CounterUsersMay(const struct stat& status, mode_t others, mode_t owner) {
    if ((status.st_mode & others) != 0) return true;
    return status.st_uid == geteuid() && geteuid() != 0 && (status.st_mode & owner) != 0;
}

// The first folder on the way to `path` (its own folder included) that counter users cannot
// enter, with its mode; empty when they can enter all.
std::string ClosedFolderOnTheWay(const fs::path& path) {
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec).lexically_normal().parent_path();
    for (; !folder.empty(); folder = folder.parent_path()) {
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && !CounterUsersMay(status, S_IXOTH, S_IXUSR)) {
            return "counter users may not enter the folder " + folder.string() + " (owner " +
                   UserName(status.st_uid) + ", mode " + Mode(status.st_mode) + "): chmod a+x \"" +
                   folder.string() + "\"";
        }
        if (folder == folder.root_path()) break;
    }
    return {};
}

Check ProgramFile(const std::string& what, const std::string& path, bool runs) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return {Verdict::Fail, what, path + ": no such file"};
    }
    if (!S_ISREG(status.st_mode)) return {Verdict::Fail, what, path + ": not a regular file"};
    const mode_t needed = runs ? S_IXOTH : S_IROTH;
    if (!CounterUsersMay(status, needed, runs ? S_IXUSR : S_IRUSR)) {
        return {Verdict::Fail, what,
                path + ": counter users may not " + (runs ? "run" : "read") + " it (mode " +
                    Mode(status.st_mode) + "): chmod a+" + (runs ? "rx" : "r") + " \"" + path +
                    "\""};
    }
    if (const std::string closed = ClosedFolderOnTheWay(path); !closed.empty()) {
        return {Verdict::Fail, what, path + ": " + closed};
    }
    return {Verdict::Ok, what, path};
}

}  // namespace

std::vector<Check> CheckProgramFiles(const std::string& programFolder) {
    std::vector<Check> checks;
    const fs::path folder(programFolder);
    checks.push_back(ProgramFile("program", (folder / "dishmere").string(), true));
    // Qt's X11 platform plugin, which the program loads at start-up (package qt6-qpa-plugins).
    const fs::path plugins =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
    Check plugin = ProgramFile("X11 platform plugin", (plugins / "libqxcb.so").string(), false);
    if (plugin.verdict == Verdict::Fail) plugin.detail += " (package qt6-qpa-plugins)";
    checks.push_back(plugin);
    // The menu entry, where the installation has one (a package's, or cmake --install's).
    const fs::path entry = folder.parent_path() / "share/applications/dishmere.desktop";
    Check menu = ProgramFile("menu entry", entry.string(), false);
    if (menu.verdict == Verdict::Fail) {
        menu.verdict = Verdict::Warning;
        menu.detail += " (the program can still be started by its name)";
    }
    checks.push_back(menu);
    return checks;
}

Check CheckDataFolder(const std::string& dataDirectory) {
    const std::string folder =
        WithoutTrailingSlash(fs::path(dataDirectory).lexically_normal().string());
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return {Verdict::Fail, "data folder",
                    dataDirectory + ": no such folder; make it with: mkdir -p \"" + dataDirectory +
                        "\" && chmod 755 \"" + dataDirectory + "\""};
        }
        // Run as a counter user, a folder on the way that may not be entered hides it.
        const std::string closed = ClosedFolderOnTheWay(folder);
        return {Verdict::Fail, "data folder",
                dataDirectory + ": " +
                    (closed.empty() ? std::string("cannot be examined: ") + std::strerror(error)
                                    : closed)};
    }
    if (!S_ISDIR(status.st_mode)) {
        return {Verdict::Fail, "data folder", dataDirectory + ": not a folder"};
    }
    const std::string owned =
        " (owner " + UserName(status.st_uid) + ", mode " + Mode(status.st_mode) + ")";
    if (!CounterUsersMay(status, S_IXOTH, S_IXUSR)) {
        return {Verdict::Fail, "data folder",
                dataDirectory + owned + ": counter users may not enter it: chmod a+rx \"" +
                    dataDirectory + "\""};
    }
    if (const std::string closed = ClosedFolderOnTheWay(folder); !closed.empty()) {
        return {Verdict::Fail, "data folder", dataDirectory + owned + ": " + closed};
    }
    if (!CounterUsersMay(status, S_IROTH, S_IRUSR)) {
        return {Verdict::Warning, "data folder",
                dataDirectory + owned +
                    ": counter users may enter it but not list it (a counter works; "
                    "chmod a+r \"" +
                    dataDirectory + "\" lets them look)"};
    }
    return {Verdict::Ok, "data folder",
            dataDirectory + owned + ": counter users may read and enter it"};
}

std::string WhyCounterUsersCannotRead(const std::string& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return "it cannot be found";
        // Run as a counter user: the folder on the way that may not be entered.
        const std::string closed = ClosedFolderOnTheWay(file);
        return closed.empty() ? std::string("it cannot be examined: ") + std::strerror(error)
                              : closed;
    }
    if (!CounterUsersMay(status, S_IROTH, S_IRUSR)) {
        return "counter users may not read it (owner " + UserName(status.st_uid) + ", mode " +
               Mode(status.st_mode) + "): chmod a+r \"" + file + "\"";
    }
    return ClosedFolderOnTheWay(file);
}

Check CheckLockPlace() {
    const std::string user = UserName(geteuid());
    // The folder follows from the user id and the user database alone, as the counter's
    // does: run as root with another user's HOME (sudo -E), it is still root's own.
    const QString folder = InstanceLockFolder();
    if (folder.isEmpty()) {
        // The program then starts without the lock: it works, but a second copy may start.
        return {Verdict::Warning, "one-copy lock",
                "no folder of " + user + "'s alone for it: neither /run/user/" +
                    std::to_string(geteuid()) +
                    " nor a folder dishmere in the cache folder of the home (~/.cache) can be "
                    "used; a counter of " +
                    user + " would start without it, so a second copy could start as well"};
    }
    return {Verdict::Ok, "one-copy lock",
            "in " + folder.toStdString() + ", a folder of " + user + "'s alone (for counters " +
                "started by " + user + ")"};
}

std::string AsAdministrator() { return "as root"; }

std::string OthersThanAdministrators() { return "users other than root"; }

std::string TrustMend(const TrustFault& fault) {
    const std::string path = "\"" + fault.at.toStdString() + "\"";
    std::string mend;
    if (fault.owner) mend = std::string(fault.link ? "chown -h root " : "chown root ") + path;
    if (fault.writable) mend += (mend.empty() ? "" : " && ") + std::string("chmod go-w ") + path;
    return mend;
}

}  // namespace dishmere::installation
