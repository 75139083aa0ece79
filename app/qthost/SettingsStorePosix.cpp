// The user's own settings store: one INI file per application in the user's configuration
// folder, written by QSettings.

#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>

#include "app/qthost/SettingsStore.h"
#include "app/qthost/platform/Files.h"

namespace dishmere {

namespace {

// The organisation folder that holds the per-user settings files of the applications.
constexpr auto kSettingsOrganization = "Dishmere";

// The user's own store of an application's settings; empty when the user has no
// configuration folder. QSettings made on the file alone reads that file and no other (not
// the organisation's file beside it, nor the system's configuration folders).
QString UserSettingsFile(const QString& application) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty()) return QString();
    return folder + QLatin1Char('/') + QLatin1String(kSettingsOrganization) + QLatin1Char('/') +
           application + QStringLiteral(".ini");
}

// False when something that is no lock file stands in the lock's place and stays there.
bool RemoveLeftOverSettingsLock(const QString& settingsFile, bool holdsOneCopyLock) {
    // QSettings' own lock file is always a regular file. Anything else in its place would
    // hold the write for ever (a FIFO blocks the read of its holder, a folder never goes
    // stale), so it goes, or the write fails.
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    if (!RemoveUnlessRegular(lockPath)) return false;
    // A writer killed between creating the lock file and writing its process id into it
    // leaves a file that names no holder, and QSettings would wait 30 s for it, the window
    // frozen. While this copy holds the one-copy lock no other copy writes the settings, so
    // such a file is left over. (One that names a dead holder QSettings clears.)
    if (!holdsOneCopyLock || !QFileInfo::exists(lockPath)) return true;
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString hostName, applicationName;
    if (!lock.getLockInfo(&pid, &hostName, &applicationName)) lock.removeStaleLockFile();
    return true;
}

}  // namespace

QString ReadUserSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) {
    // Only a regular file is read: a FIFO would hold the start for ever, and a link or a
    // device is no store of the user's.
    const QString file = UserSettingsFile(application);
    if (file.isEmpty() || KindAt(file) != PathKind::RegularFile) return defaultText;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
}

bool WriteUserSetting(const QString& application, const QString& section, const QString& key,
                      const QString& text, bool holdsOneCopyLock) {
    // Only a regular file, or none, is written: the new file replaces what stands at the
    // path, which for a link would be what it leads to. Anything else is a failed write.
    const QString file = UserSettingsFile(application);
    if (file.isEmpty() || KindAt(file) == PathKind::Other) return false;
    if (!RemoveLeftOverSettingsLock(file, holdsOneCopyLock)) return false;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    // QSettings writes through a temporary file and a rename, so a crash never leaves
    // half a file; sync() makes the write happen now and reports whether it did.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace dishmere
