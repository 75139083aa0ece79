// The user's own settings store: one INI file per application in the user's configuration
// folder, written by QSettings.

#include <unistd.h>

#include <atomic>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include "app/files/Files.h"
#include "app/qthost/AdministratorLog.h"
#include "app/qthost/SettingsStore.h"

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

// A writer killed while the good file had its second name leaves that name behind. While this
// copy holds the one-copy lock no other copy writes the store, so every such name is left over.
void RemoveLeftOverNames(const QString& file) {
    const QFileInfo info(file);
    const QDir folder = info.dir();
    const QRegularExpression made(QStringLiteral("^%1\\.(good|check)-\\d+-\\d+$")
                                      .arg(QRegularExpression::escape(info.fileName())));
    for (const QString& name :
         folder.entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::System)) {
        if (made.match(name).hasMatch()) QFile::remove(folder.filePath(name));
    }
}

using Values = QMap<QString, QVariant>;

// The values of the store that must come back from a whole file: every key with a plain name.
// (A key made of noise, read from a damaged file, is not written back under the same name.)
Values PlainValues(QSettings& settings) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_ ./-]+$"));
    Values values;
    for (const QString& key : settings.allKeys()) {
        if (plain.match(key).hasMatch()) values.insert(key, settings.value(key));
    }
    return values;
}

// Whether the file read back holds every value it should; QSettings ends a whole file with a
// line end, which a file cut short at a page boundary may also lack.
bool HoldsAll(const QString& path, const Values& expected) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
    if (!file.seek(file.size() - 1) || file.read(1) != "\n") return false;
    file.close();
    QSettings reread(path, QSettings::IniFormat);
    if (reread.status() != QSettings::NoError) return false;
    for (auto value = expected.begin(); value != expected.end(); ++value) {
        if (reread.value(value.key()) != value.value()) return false;
    }
    return true;
}

// Whether the store already holds `text` under `key` as a write would leave it: read from the
// disk under another name (QSettings' cache may hold a value whose write failed), a whole file
// of plain UTF-8 that reads without error, every key of it one that a write keeps.
bool HoldsAlready(const QString& file, const QString& key, const QString& text) {
    if (KindAt(file) != PathKind::RegularFile) return false;
    const OtherName stored(file, "check");
    if (!stored.Made() || !HoldsAll(stored.Path(), Values{{key, text}})) return false;
    QFile bytes(stored.Path());
    if (!bytes.open(QIODevice::ReadOnly)) return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    static_cast<void>(QString(utf8(bytes.readAll())));
    if (utf8.hasError()) return false;
    QSettings settings(stored.Path(), QSettings::IniFormat);
    return PlainValues(settings).size() == settings.allKeys().size();
}

}  // namespace

QString ReadUserSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) {
    // Only a regular file is read: a FIFO would hold the start for ever, and a link or a
    // device is no store of the user's.
    const QString file = UserSettingsFile(application);
    if (file.isEmpty() || KindAt(file) != PathKind::RegularFile) {
        // Named once, not for each key read.
        static bool reported = false;
        if (!file.isEmpty() && KindAt(file) == PathKind::Other && !reported) {
            reported = true;
            WriteAdministratorLine(
                file + QStringLiteral(": not a regular file: the preferences are not read"));
        }
        return defaultText;
    }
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
    if (file.isEmpty()) {
        WriteAdministratorLine(QStringLiteral(
            "the user has no configuration folder: the preferences cannot be written"));
        return false;
    }
    if (KindAt(file) == PathKind::Other) {
        WriteAdministratorLine(
            file + QStringLiteral(": not a regular file: the preferences cannot be written"));
        return false;
    }
    const QFileInfo folder(QFileInfo(file).path());
    if (folder.exists() && !folder.isDir()) {
        WriteAdministratorLine(folder.filePath() +
                               QStringLiteral(": not a folder: the preferences cannot be written"));
        return false;
    }
    if (!RemoveLeftOverSettingsLock(file, holdsOneCopyLock)) {
        WriteAdministratorLine(file + QStringLiteral(".lock: stands in the way and cannot be "
                                                     "removed: the preferences cannot be written"));
        return false;
    }
    if (holdsOneCopyLock) RemoveLeftOverNames(file);
    // The start writes the date display back every time, most often as it was stored: a store
    // that holds the text already is left as it is, without the two syncs to the disk of a
    // write.
    if (HoldsAlready(file, section + QLatin1Char('/') + key, text)) return true;
    // QSettings writes through a temporary file and a rename, so a crash never leaves half a
    // file. But it does not see a failed flush (a full disk): it renames a short file, or an
    // empty one, over the good one and reports success. So the good file keeps a second name
    // until the new one has been read back whole, and is put back when it is not.
    const bool existed = KindAt(file) == PathKind::RegularFile;
    OtherName good(file, "good");
    QSettings settings(file, QSettings::IniFormat);
    Values expected = PlainValues(settings);
    expected.insert(section + QLatin1Char('/') + key, text);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    settings.sync();
    // (A FormatError is the old file's, a damaged store that this write replaces.)
    bool written = settings.status() != QSettings::AccessError;
    if (!written) {
        WriteAdministratorLine(file + QStringLiteral(": cannot be written (access denied)"));
    } else {
        // Read under a name QSettings has never seen, so from the disk, not from its cache.
        const OtherName check(file, "check");
        written = check.Made() && HoldsAll(check.Path(), expected);
        if (!written) {
            WriteAdministratorLine(file + QStringLiteral(": cannot be written whole (is the "
                                                         "disk full?); it was left as it was"));
        }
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
