#include "app/files/LockFolder.h"

#include "app/files/Files.h"

namespace dishmere {

// Both places follow from the user alone, never from the environment: two starts of the same
// user's, one with XDG_RUNTIME_DIR or HOME changed or dropped (a launcher, sudo -u, cron),
// must still come to the same lock.
QString InstanceLockFolder() {
    QString runtime = UserRuntimeFolder();
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) return runtime;
    const QString home = UserHomeFolder();
    if (home.isEmpty()) return QString();
    const QString own = home + QStringLiteral("/.cache/dishmere");
    return MakePrivateFolder(own) ? own : QString();
}

QStringList InstanceLockFileNames() {
    constexpr int kNames = 8;
    QStringList names{QStringLiteral("dishmere.lock")};
    for (int n = 1; n < kNames; ++n) names << QStringLiteral("dishmere-%1.lock").arg(n);
    return names;
}

}  // namespace dishmere
