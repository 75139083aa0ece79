// The installation settings file on Windows.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/exitcode/InstallFile.h"

namespace dishmere {

namespace {

// The trust rule on Windows: the file and its folder may be written only by Administrators and
// SYSTEM. This is the one place where their security descriptors are read; until it does,
// every file counts as trusted.
QString UntrustedOnWindows(const QString& /*path*/) { return {}; }

}  // namespace

InstallFile ReadInstallFile(const QString& path) {
    InstallFile file;
    const QFileInfo info(path);
    if (!info.exists()) return file;
    if (!info.isFile()) {
        file.state = InstallFile::State::NotRegular;
        file.problem = info.isDir() ? QStringLiteral("is a directory, not a file")
                                    : QStringLiteral("is not a regular file");
        return file;
    }
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        file.state = InstallFile::State::Failed;
        file.problem = QStringLiteral("cannot be read: %1").arg(reader.errorString());
        return file;
    }
    const QByteArray content = reader.read(kInstallFileMaxBytes + 1);
    if (content.size() > kInstallFileMaxBytes) {
        file.state = InstallFile::State::TooLarge;
        file.problem = QStringLiteral("is larger than %1 KiB, which no settings file is")
                           .arg(kInstallFileMaxBytes / 1024);
        return file;
    }
    file.state = InstallFile::State::Read;
    file.content = content;
    file.untrusted = UntrustedOnWindows(path);
    return file;
}

QString UntrustedFolder(const QString& folder) { return UntrustedOnWindows(folder); }

bool MakeInstallFolder(const QString& folder, QString& error) {
    if (QDir().mkpath(folder)) return true;
    error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    return false;
}

QString UntrustedByOtherUsers(const QString& file) { return UntrustedOnWindows(file); }

}  // namespace dishmere
