// The copies running on a POSIX system: the lock files of every user's lock folder that a live
// process holds, read from the kernel's table of file locks (/proc/locks) so that no lock is
// tried, which could make a copy starting at that moment find its lock taken.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <QFile>

#include "app/files/LockFolder.h"

namespace dishmere {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The files on which a process holds a flock now (not those it waits for). False when the
// table cannot be read.
bool HeldFileLocks(std::set<FileId>& held) {
    std::ifstream table("/proc/locks");
    if (!table) return false;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        fields >> number >> kind;
        if (kind != "FLOCK") continue;  // a POSIX lock, or "->": a process waiting for one
        std::string mode;
        std::string access;
        std::string pid;
        std::string file;
        fields >> mode >> access >> pid >> file;
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3) {
            held.emplace(makedev(major, minor), static_cast<ino_t>(inode));
        }
    }
    return true;
}

// The process a lock file names, still alive: where the table of locks cannot be read.
bool NamedHolderLives(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool number = false;
    const long long pid = file.readLine(32).trimmed().toLongLong(&number);
    return number && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A folder of this user's alone, as InstanceLockFolder takes it: a real folder (not a link)
// of the user's that no one else may enter or write.
bool IsFolderOf(const QByteArray& path, uid_t uid) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == uid && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

std::vector<QDateTime> RunningCopies() {
    std::set<FileId> held;
    const bool table = HeldFileLocks(held);
    std::set<QByteArray> folders;
    ::setpwent();
    while (const passwd* user = ::getpwent()) {
        const QByteArray runtime = "/run/user/" + QByteArray::number(user->pw_uid);
        if (IsFolderOf(runtime, user->pw_uid)) {
            folders.insert(runtime);
        } else if (user->pw_dir != nullptr && user->pw_dir[0] == '/') {
            const QByteArray own = QByteArray(user->pw_dir) + "/.cache/dishmere";
            if (IsFolderOf(own, user->pw_uid)) folders.insert(own);
        }
    }
    ::endpwent();
    std::vector<QDateTime> copies;
    std::set<FileId> counted;
    for (const QByteArray& folder : folders) {
        for (const QString& name : InstanceLockFileNames()) {
            const QByteArray path = folder + '/' + QFile::encodeName(name);
            struct stat status {};
            if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            const FileId id{status.st_dev, status.st_ino};
            const bool locked = table ? held.contains(id) : NamedHolderLives(path);
            if (!locked || !counted.insert(id).second) continue;
            copies.push_back(QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec)
                                 .addMSecs(status.st_mtim.tv_nsec / 1000000));
        }
    }
    return copies;
}

}  // namespace dishmere
