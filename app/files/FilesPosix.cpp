/*
 * Tells what stands at a path, opens or removes it according to its type, and makes folders that
 * only the user can enter. KindAt and IsPrivateFolder judge the name by lstat, while
 * OpenRegularFile and MakePrivateFolder open first and judge the descriptor, so swapping the name
 * afterwards does not change what was checked. Ownership and the user's folders go by the
 * effective user id.
 */
#include "app/files/Files.h"

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dishmere {

namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;

bool Lstat(const QString& path, struct stat& status) {
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace

PathKind KindAt(const QString& path) {
    struct stat status {};
    if (!Lstat(path, status)) {
        // ENOTDIR means a parent in the path is no folder. Other errors, such as a denied search,
        // give Other, so an unknown state is not reported as missing.
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    }
    return S_ISREG(status.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

bool OpenRegularFile(const QString& path, QFile& file) {
    if (path.isEmpty()) return false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer, and a device may wait too.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is dropped once the type is known. After a successful open the QFile owns the
    // descriptor and closes it.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool RemoveUnlessRegular(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0) return errno == ENOENT;
    if (S_ISREG(status.st_mode)) return true;
    // rmdir refuses a folder with entries, so contents are not deleted and the result is false.
    return (S_ISDIR(status.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData())) == 0;
}

bool IsPrivateFolder(const QString& path) {
    struct stat status {};
    return Lstat(path, status) && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & kOthersAccess) == 0;
}

bool MakePrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Folders above get the default mode; only the last one is made private.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST) return false;
    // Made just now or long ago, it is checked on the folder opened, never through a link.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool mine =
        ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    // Only group and other bits trigger the change: 0755 becomes 0700, while 0500 stays as it is.
    if (mine && (status.st_mode & kOthersAccess) != 0) mine = ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return mine;
}

QString UserHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? static_cast<int>(size) : 16384, Qt::Uninitialized);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach the 1 MiB limit;
    // if that is still too small, found stays null and the result is empty.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), static_cast<size_t>(buffer.size()),
                        &found) == ERANGE &&
           buffer.size() < (1 << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return QString();
    return QDir::cleanPath(QFile::decodeName(found->pw_dir));
}

QString UserRuntimeFolder() { return QStringLiteral("/run/user/%1").arg(::geteuid()); }

}  // namespace dishmere
