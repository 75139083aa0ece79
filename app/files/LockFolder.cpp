#include "app/files/LockFolder.h"

#include <QDir>
#include <QStandardPaths>

#include "app/files/Files.h"

namespace dishmere {

QString InstanceLockFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return QString();
    const QString own = cache + QStringLiteral("/dishmere");
    return MakePrivateFolder(own) ? own : QString();
}

}  // namespace dishmere
