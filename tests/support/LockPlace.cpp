/*
 * Moves the process into a mount namespace of its own and covers the lock's possible folders with
 * empty tmpfs mounts. Root needs only the mount namespace; another user first needs a user
 * namespace that grants the right to mount. The steps build on each other, and the first that
 * fails ends the work with its reason.
 */
#include "tests/support/LockPlace.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dishmere::testing {

namespace {

// Reads errno, so it is called right after the step that failed.
QString Failed(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The text goes out in a single write, because the kernel takes an id map only whole and only
// once.
bool WriteProcFile(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

bool MountTmpfs(const QString& where, const char* options) {
    return ::mount("dishmere-test", QFile::encodeName(where).constData(), "tmpfs",
                   MS_NOSUID | MS_NODEV, options) == 0;
}

}  // namespace

QString RuntimeFolderOf(unsigned uid) { return QStringLiteral("/run/user/%1").arg(uid); }

QString HomeFolder() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? QFile::decodeName(entry->pw_dir)
                                                        : QString();
}

QString IsolateLockPlace(Cache cache, bool allowUserNamespace) {
    // The ids are read before unshare: in a new user namespace without maps they would show as the
    // overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return Failed("a private mount namespace");
    } else {
        if (!allowUserNamespace) return QStringLiteral("needs root, for a private mount namespace");
        // A user namespace in which this user is itself, with the right to mount.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Failed("a private user namespace");
        // An unprivileged process may write gid_map only after setgroups is denied. A map such as
        // "1000 1000 1" gives the id inside, the id outside and a count of one.
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map",
                           QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map",
                           QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            return Failed("the user namespace's id maps");
        }
    }
    // Without this, mounts made below could spread to the namespace the process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("private mount propagation");
    }
    // A mount needs an existing folder, so where /run/user is absent the tmpfs covers /run and the
    // folder is made inside it.
    if (QFileInfo::exists(QStringLiteral("/run/user"))) {
        if (!MountTmpfs(QStringLiteral("/run/user"), "mode=0755,size=4m"))
            return Failed("a tmpfs on /run/user");
    } else if (!MountTmpfs(QStringLiteral("/run"), "mode=0755,size=4m") ||
               ::mkdir("/run/user", 0755) != 0) {
        return Failed("a tmpfs on /run with a folder user");
    }
    const QString home = HomeFolder();
    if (home.isEmpty() || !QFileInfo(home).isDir()) return QString();  // no cache folder to hide
    const QString folder = home + (cache == Cache::Whole ? QStringLiteral("/.cache")
                                                         : QStringLiteral("/.cache/dishmere"));
    if (!QDir().mkpath(folder) || !MountTmpfs(folder, "mode=0700,size=4m")) {
        return Failed("a tmpfs on the cache folder");
    }
    return QString();
}

}  // namespace dishmere::testing
