// One copy per user: a lock file (QLockFile, which names its holder's process) in a folder of
// the user's alone. A lock whose holder is gone is taken over.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include "app/files/Files.h"
#include "app/files/LockFolder.h"
#include "app/qthost/AdministratorLog.h"
#include "app/qthost/SessionLock.h"

namespace dishmere {

namespace {

// A lock file of this user's that names no holder, that no copy holds and that is at least
// this old was left by a copy that died while making it. QLockFile locks its file natively
// (flock) right after making it, before it works out what to write, so a live copy's file is
// nameless and free only between those two calls.
constexpr std::chrono::milliseconds kNamelessLockLeftOver{250};
// A lock file this user may not even open, so that its native lock cannot be tested, is left
// over once it is this old.
constexpr int kNamelessLockLeftOverSeconds = 5;

// The lock file in that folder. Anything else in its place (a FIFO, a folder, a link) is
// removed; what cannot be removed is passed over for the next name, so every copy of the
// user's comes to the same name and a stale object never locks the shop out.
QString InstanceLockFile(const QString& folder) {
    constexpr int kNames = 8;
    for (int n = 0; n < kNames; ++n) {
        QString path = folder + (n == 0 ? QStringLiteral("/dishmere.lock")
                                        : QStringLiteral("/dishmere-%1.lock").arg(n));
        if (RemoveUnlessRegular(path)) return path;
    }
    return QString();
}

// Whether the process that a lock file names may still be its holder: anything but a process
// that is gone, or one that runs another program, counts as alive.
bool HolderMayLive(qint64 pid, const QString& applicationName) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    // The number may have been given to another program since (after a restart, say).
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return program.isEmpty() || applicationName.isEmpty() ||
           QFileInfo(program).fileName() == applicationName;
}

// A lock file that this user may not open for writing (left by a copy run by root, or with its
// mode taken away) is never a live copy's of this user's, and QLockFile cannot take it over,
// since it opens the file for writing first. Its staleness is decided here from what can be
// read, and a stale one is removed, which the user may do in a folder of the user's own. True
// when it was removed.
bool RemoveStaleUnwritableLock(const QString& lockPath) {
    const QByteArray name = QFile::encodeName(lockPath);
    struct stat judged {};
    if (::access(name.constData(), W_OK) == 0 || errno != EACCES ||
        ::lstat(name.constData(), &judged) != 0 || !S_ISREG(judged.st_mode)) {
        return false;
    }
    qint64 pid = 0;
    QString hostName, applicationName;
    QLockFile reader(lockPath);
    if (reader.getLockInfo(&pid, &hostName, &applicationName)) {
        if (hostName != QSysInfo::machineHostName() || HolderMayLive(pid, applicationName)) {
            return false;
        }
    } else {
        // Unreadable (a readable nameless one was judged by its native lock before): left
        // over once it has been there a while.
        const QDateTime written = QFileInfo(lockPath).lastModified();
        if (!written.isValid() ||
            qAbs(written.secsTo(QDateTime::currentDateTime())) < kNamelessLockLeftOverSeconds) {
            return false;
        }
    }
    // Another copy may take the name over at any moment: move the file aside in one step, and
    // remove it only when it is still the one judged, else put it back.
    const QByteArray aside = name + ".stale-" + QByteArray::number(::getpid());
    if (::rename(name.constData(), aside.constData()) != 0) return false;
    struct stat moved {};
    if (::lstat(aside.constData(), &moved) == 0 && moved.st_dev == judged.st_dev &&
        moved.st_ino == judged.st_ino) {
        return ::unlink(aside.constData()) == 0;
    }
    // (When yet another copy made a lock at the name meanwhile, that one stands.)
    if (::link(aside.constData(), name.constData()) != 0 && errno != EEXIST) return false;
    ::unlink(aside.constData());
    return false;
}

// A lock file that names no holder (empty, or not a lock file's text): a copy killed between
// making it and writing its process id into it left it, or a live copy is writing it now. One
// that no copy holds natively is given the rest of that first moment, and then removed while
// this copy holds it natively, so that no two copies remove each other's new lock files. True
// when the file is gone, so that the lock may be tried again.
bool RemoveNamelessLock(QLockFile& lock, const QString& lockPath) {
    const QByteArray name = QFile::encodeName(lockPath);
    for (int look = 0; look < 3; ++look) {
        qint64 pid = 0;
        QString hostName, applicationName;
        if (lock.getLockInfo(&pid, &hostName, &applicationName)) return false;
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT;
        struct stat opened {};
        struct stat named {};
        timespec now{};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 ||
            ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
            ::close(fd);
            return false;  // a live copy holds it
        }
        std::chrono::nanoseconds wait{0};
        bool gone = false;
        if (::lstat(name.constData(), &named) != 0) {
            gone = errno == ENOENT;
        } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            // Another file took the name meanwhile: look at that one.
        } else {
            const auto age =
                std::chrono::abs(std::chrono::seconds(now.tv_sec - opened.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(now.tv_nsec - opened.st_mtim.tv_nsec));
            if (age >= kNamelessLockLeftOver) {
                gone = ::unlink(name.constData()) == 0;
            } else {
                wait = kNamelessLockLeftOver - age;
            }
        }
        ::close(fd);
        if (gone) return true;
        QThread::usleep(
            static_cast<unsigned long>(std::chrono::ceil<std::chrono::microseconds>(wait).count()));
    }
    return false;
}

}  // namespace

bool TakeSessionLock(std::shared_ptr<void>& held) {
    held.reset();
    const QString folder = InstanceLockFolder();
    const QString lockPath = folder.isEmpty() ? QString() : InstanceLockFile(folder);
    // With no folder of the user's own, or every name taken by something that cannot be
    // removed, nothing says another copy runs, so this one may.
    if (folder.isEmpty()) {
        WriteAdministratorLine(QStringLiteral(
            "no folder of the user's own for the one-copy lock (/run/user/<uid>, or "
            "~/.cache/dishmere of the user's home): a second copy would not be stopped"));
        return true;
    }
    if (lockPath.isEmpty()) {
        WriteAdministratorLine(folder + QStringLiteral("/dishmere.lock: stands in the way and "
                                                       "cannot be removed: a second copy would "
                                                       "not be stopped"));
        return true;
    }
    auto lock = std::make_shared<QLockFile>(lockPath);
    // The lock lasts as long as its holder: never stale by age, only when the holder is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = lock;
        return true;
    }
    // Only a lock held by a live copy counts; when the lock cannot be made at all nothing
    // says another copy runs, so this one may.
    if (lock->error() != QLockFile::LockFailedError) {
        WriteAdministratorLine(lockPath +
                               (lock->error() == QLockFile::PermissionError
                                    ? QStringLiteral(": cannot be made (permission denied): ")
                                    : QStringLiteral(": cannot be made: ")) +
                               QStringLiteral("a second copy would not be stopped"));
        return true;
    }
    // A copy killed between creating the lock file and writing its process id into it
    // leaves a file that names no holder, which QLockFile never counts as stale with a stale
    // time of 0.
    if (RemoveNamelessLock(*lock, lockPath) && lock->tryLock(0)) {
        held = lock;
        return true;
    }
    if (RemoveStaleUnwritableLock(lockPath) && lock->tryLock(0)) {
        held = lock;
        return true;
    }
    return false;
}

}  // namespace dishmere
