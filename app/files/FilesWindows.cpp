#include "app/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dishmere {

// Windows has no FIFOs or devices that a plain path in a user's folder can name; links
// (symbolic links, junctions, shortcuts) are what stands in for something else there. Each
// user's profile folders are closed to other users by their access lists.

PathKind KindAt(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || info.isShortcut()) return PathKind::Other;
    if (!info.exists()) return PathKind::Missing;
    return info.isFile() ? PathKind::RegularFile : PathKind::Other;
}

bool OpenRegularFile(const QString& path, QFile& file) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

bool RemoveUnlessRegular(const QString& path) {
    switch (KindAt(path)) {
        case PathKind::Missing:
        case PathKind::RegularFile:
            return true;
        case PathKind::Other:
            break;
    }
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink() && !info.isJunction()) return QDir().rmdir(path);
    return QFile::remove(path);
}

bool IsPrivateFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

bool MakePrivateFolder(const QString& path) { return QDir().mkpath(path) && IsPrivateFolder(path); }

// The profile folder, which Windows gives from the user's account.
QString UserHomeFolder() { return QDir::homePath(); }

QString UserRuntimeFolder() { return QString(); }

}  // namespace dishmere
