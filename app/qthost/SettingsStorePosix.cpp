// The user's own settings store: one INI file per application in the user's configuration
// folder, written by QSettings.

#include <unistd.h>

#include <atomic>

#include <QFile>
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

// Another name for the file (a hard link beside it, made without taking any space), so that
// the file can be read past QSettings' cache of what it wrote or put back after a failed
// write. Removed when this goes, unless Keep() took it.
class OtherName {
  public:
    OtherName(const QString& file, const char* what) {
        static std::atomic<unsigned> counter{0};
        path_ = QStringLiteral("%1.%2-%3-%4")
                    .arg(file, QLatin1String(what))
                    .arg(::getpid())
                    .arg(counter.fetch_add(1));
        made_ = ::link(QFile::encodeName(file).constData(), Name().constData()) == 0;
    }
    ~OtherName() {
        if (made_) ::unlink(Name().constData());
    }
    OtherName(const OtherName&) = delete;
    OtherName& operator=(const OtherName&) = delete;

    bool Made() const { return made_; }
    const QString& Path() const { return path_; }
    // Puts the file this name stands for back at `file`, replacing what is there now.
    bool PutBackAt(const QString& file) {
        if (!made_ || ::rename(Name().constData(), QFile::encodeName(file).constData()) != 0)
            return false;
        // When the file was never replaced both names stand for it, and rename does nothing.
        ::unlink(Name().constData());
        made_ = false;
        return true;
    }

  private:
    QByteArray Name() const { return QFile::encodeName(path_); }
    QString path_;
    bool made_ = false;
};

using Values = QMap<QString, QVariant>;

Values AllValues(QSettings& settings) {
    Values values;
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return values;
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
    // QSettings writes through a temporary file and a rename, so a crash never leaves half a
    // file. But it does not see a failed flush (a full disk): it renames a short file, or an
    // empty one, over the good one and reports success. So the good file keeps a second name
    // until the new one has been read back whole, and is put back when it is not.
    const bool existed = KindAt(file) == PathKind::RegularFile;
    OtherName good(file, "good");
    QSettings settings(file, QSettings::IniFormat);
    Values expected = AllValues(settings);
    expected.insert(section + QLatin1Char('/') + key, text);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    settings.sync();
    bool written = settings.status() == QSettings::NoError;
    if (written) {
        // Read under a name QSettings has never seen, so from the disk, not from its cache.
        const OtherName check(file, "check");
        QSettings reread(check.Path(), QSettings::IniFormat);
        written =
            check.Made() && reread.status() == QSettings::NoError && AllValues(reread) == expected;
    }
    if (!written) {
        // With no file before, what was written holds nothing worth keeping either.
        if (existed) {
            good.PutBackAt(file);
        } else if (KindAt(file) == PathKind::RegularFile) {
            QFile::remove(file);
        }
    }
    return written;
}

}  // namespace dishmere
