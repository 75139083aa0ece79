// One copy per user: a lock file in a folder of the user's alone, held with the system's own
// file lock (flock) for as long as the copy runs, so that it goes with its holder however the
// holder ends.
//
// The file is taken by locking it, never by making it: a copy opens whatever regular file
// stands at the name (making it when there is none) and holds the lock once its flock is
// granted on the file that the name still leads to. No copy ever removes a file that another
// could still lock as its own, so a copy stalled at any step (a loaded or swapping PC) either
// holds the lock or finds it held, and every other copy finds the same.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include "app/files/Files.h"
#include "app/files/LockFolder.h"
#include "app/qthost/AdministratorLog.h"
#include "app/qthost/SessionLock.h"

namespace dishmere {

namespace {

// A lock file that this user may not even read, so that its native lock cannot be tested,
// is left over once it is this old.
constexpr int kUnreadableLockLeftOverSeconds = 5;

// How often the name may turn out to lead to another file than the one just locked (a copy
// ending and removing its file meanwhile) before this copy counts the lock as taken.
constexpr int kTries = 8;

// The lock file in that folder. Anything else in its place (a FIFO, a folder, a link) is
// removed; what cannot be removed is passed over for the next name, so every copy of the
// user's comes to the same name and a stale object never locks the shop out.
QString InstanceLockFile(const QString& folder) {
    for (const QString& name : InstanceLockFileNames()) {
        QString path = folder + QLatin1Char('/') + name;
        if (RemoveUnlessRegular(path)) return path;
    }
    return QString();
}

// Whether the name still leads to the regular file open at fd.
bool NamesThisFile(const QByteArray& name, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
           ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Who holds the lock, in the form of Qt's lock files, for a person (or an older copy) to
// read: process id, program, host, machine and boot. Only the native lock decides.
QByteArray HolderText() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QCoreApplication::applicationName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

// Whether a lock file names a copy on another machine (a home shared between machines): its
// native lock may not reach this one, so such a file is honoured as it stands.
bool NamesAnotherMachine(int fd) {
    char text[1024];
    const ssize_t size = ::pread(fd, text, sizeof text, 0);
    if (size <= 0) return false;
    const QList<QByteArray> lines = QByteArray(text, static_cast<qsizetype>(size)).split('\n');
    if (lines.size() < 4 || lines[2].isEmpty()) return false;
    if (!lines[3].isEmpty()) return lines[3] != QSysInfo::machineUniqueId();
    return lines[2] != QSysInfo::machineHostName().toUtf8();
}

// The lock while this copy holds it. A copy that ends normally removes its file while it
// still holds it; a copy that starts meanwhile finds the file held, or, once it gets the
// lock, that the name no longer leads to it.
class HeldLock final {
  public:
    HeldLock(QByteArray name, int fd) : name_(std::move(name)), fd_(fd) {}
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() {
        if (NamesThisFile(name_, fd_)) ::unlink(name_.constData());
        ::close(fd_);
    }

  private:
    QByteArray name_;
    int fd_;
};

enum class Attempt { Taken, HeldByAnother, NameMoved, CannotOpen };

// One try at the file at the name: opened (made when missing) and locked. Taken gives the
// open file in `fd`; CannotOpen leaves the reason in errno.
Attempt LockFileAt(const QByteArray& name, int& fd) {
    fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A link, a folder or a socket put at the name since it was looked at: taken away on
        // the next try.
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? Attempt::NameMoved
                                                                   : Attempt::CannotOpen;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Attempt::HeldByAnother : Attempt::CannotOpen;
    }
    // The file may have been removed, or something else put in its place, between the open
    // and the lock: only the file that the name leads to is the lock.
    if (!NamesThisFile(name, fd)) {
        ::close(fd);
        return Attempt::NameMoved;
    }
    return Attempt::Taken;
}

// Moves a file that no copy can be holding aside in one step and removes it, when it is still
// the one judged; one that took the name meanwhile is put back. True when it was removed.
bool RemoveJudgedFile(const QByteArray& name, const struct stat& judged) {
    const QByteArray aside = name + ".stale-" + QByteArray::number(::getpid());
    if (::rename(name.constData(), aside.constData()) != 0) return false;
    struct stat moved {};
    if (::lstat(aside.constData(), &moved) == 0 && moved.st_dev == judged.st_dev &&
        moved.st_ino == judged.st_ino) {
        return ::unlink(aside.constData()) == 0;
    }
    if (::link(aside.constData(), name.constData()) != 0 && errno != EEXIST) return false;
    ::unlink(aside.constData());
    return false;
}

// A lock file that this user may not open for writing (left by a copy run by root, or with
// its mode taken away) cannot be taken over in place. It is judged by its native lock when it
// can be read, and removed while this copy holds that lock, since the folder is the user's;
// one that cannot be read at all is left over once it has been there a while. True when it
// was removed, so that the lock may be tried again.
bool RemoveUnwritableLock(const QByteArray& name) {
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const bool removed = NamesThisFile(name, fd) && ::unlink(name.constData()) == 0;
            ::close(fd);
            return removed;
        }
        const int error = errno;
        ::close(fd);
        // Held by a live copy; otherwise (a file system that locks only files open for
        // writing) its age decides, as for one that cannot be read.
        if (error == EWOULDBLOCK) return false;
    } else if (errno != EACCES) {
        return false;
    }
    struct stat judged {};
    if (::lstat(name.constData(), &judged) != 0 || !S_ISREG(judged.st_mode)) return false;
    const QDateTime written = QFileInfo(QFile::decodeName(name)).lastModified();
    if (!written.isValid() ||
        qAbs(written.secsTo(QDateTime::currentDateTime())) < kUnreadableLockLeftOverSeconds) {
        return false;
    }
    return RemoveJudgedFile(name, judged);
}

void ReportNoLock(const QString& what) {
    WriteAdministratorLine(what + QStringLiteral(": a second copy would not be stopped"));
}

}  // namespace

bool TakeSessionLock(std::shared_ptr<void>& held) {
    held.reset();
    const QString folder = InstanceLockFolder();
    // With no folder of the user's own, or every name taken by something that cannot be
    // removed, nothing says another copy runs, so this one may.
    if (folder.isEmpty()) {
        ReportNoLock(
            QStringLiteral("no folder of the user's own for the one-copy lock (/run/user/<uid>, "
                           "or ~/.cache/dishmere of the user's home)"));
        return true;
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const QString lockPath = InstanceLockFile(folder);
        if (lockPath.isEmpty()) {
            ReportNoLock(folder +
                         QStringLiteral("/dishmere.lock: stands in the way and cannot be removed"));
            return true;
        }
        const QByteArray name = QFile::encodeName(lockPath);
        int fd = -1;
        switch (LockFileAt(name, fd)) {
            case Attempt::Taken:
                if (NamesAnotherMachine(fd)) {
                    ::close(fd);
                    return false;
                }
                // Who holds it now; the lock holds whether or not this can be written.
                if (::ftruncate(fd, 0) == 0) {
                    const QByteArray text = HolderText();
                    [[maybe_unused]] const ssize_t written =
                        ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
                }
                held = std::make_shared<HeldLock>(name, fd);
                return true;
            case Attempt::HeldByAnother:
                return false;
            case Attempt::NameMoved:
                continue;
            case Attempt::CannotOpen:
                break;
        }
        const int error = errno;
        struct stat standing {};
        if (error == EACCES && ::lstat(name.constData(), &standing) == 0) {
            if (RemoveUnwritableLock(name)) continue;
            return false;
        }
        QString reason = QString::fromLocal8Bit(std::strerror(error));
        if (!reason.isEmpty()) reason[0] = reason[0].toLower();
        ReportNoLock(lockPath + QStringLiteral(": cannot be made (") + reason + QLatin1Char(')'));
        return true;
    }
    // The name kept leading to other files: other copies are starting and ending meanwhile.
    return false;
}

}  // namespace dishmere
