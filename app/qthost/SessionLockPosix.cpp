// One copy per user: a lock file (QLockFile, which names its holder's process) in a folder of
// the user's alone. A lock whose holder is gone is taken over.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include "app/qthost/SessionLock.h"
#include "app/qthost/platform/Files.h"

namespace dishmere {

namespace {

// A lock file that names no holder and is at least this old was left by a copy that died
// while making it.
constexpr int kNamelessLockLeftOverSeconds = 5;

// The one-copy lock's folder: the session's runtime folder when it is the user's alone,
// else a folder of the program's own in the user's cache folder, made owner-only. Never a
// folder that other users can write or make first (such as one under /tmp). Empty when
// neither can be had.
QString InstanceLockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return QString();
    const QString own = cache + QStringLiteral("/dishmere");
    return MakePrivateFolder(own) ? own : QString();
}

// The lock file in that folder. Anything else in its place (a FIFO, a folder, a link) is
// removed; what cannot be removed is passed over for the next name, so every copy of the
// user's comes to the same name and a stale object never locks the shop out.
QString InstanceLockFile(const QString& folder) {
    constexpr int kNames = 8;
    for (int n = 0; n < kNames; ++n) {
        const QString path = folder + (n == 0 ? QStringLiteral("/dishmere.lock")
                                              : QStringLiteral("/dishmere-%1.lock").arg(n));
        if (RemoveUnlessRegular(path)) return path;
    }
    return QString();
}

}  // namespace

bool TakeSessionLock(std::shared_ptr<void>& held) {
    held.reset();
    const QString folder = InstanceLockFolder();
    const QString lockPath = folder.isEmpty() ? QString() : InstanceLockFile(folder);
    // With no folder of the user's own, or every name taken by something that cannot be
    // removed, nothing says another copy runs, so this one may.
    if (lockPath.isEmpty()) return true;
    auto lock = std::make_shared<QLockFile>(lockPath);
    // The lock lasts as long as its holder: never stale by age, only when the holder is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = lock;
        return true;
    }
    // Only a lock held by a live copy counts; when the lock cannot be made at all nothing
    // says another copy runs, so this one may.
    if (lock->error() != QLockFile::LockFailedError) return true;
    // A copy killed between creating the lock file and writing its process id into it
    // leaves a file that names no holder, which QLockFile never counts as stale with a stale
    // time of 0. A live copy fills the file in at once, so a nameless one that has been
    // there a while is left over: remove it (QLockFile refuses while a live copy holds it).
    qint64 pid = 0;
    QString hostName, applicationName;
    const QDateTime written = QFileInfo(lockPath).lastModified();
    if (!lock->getLockInfo(&pid, &hostName, &applicationName) && written.isValid() &&
        qAbs(written.secsTo(QDateTime::currentDateTime())) >= kNamelessLockLeftOverSeconds &&
        lock->removeStaleLockFile() && lock->tryLock(0)) {
        held = lock;
        return true;
    }
    return false;
}

}  // namespace dishmere
