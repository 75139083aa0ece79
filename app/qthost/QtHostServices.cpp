#include "app/qthost/QtHostServices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include "app/files/PictureFile.h"
#include "app/files/Files.h"
#ifdef Q_OS_WIN
#include "app/qthost/SessionLock.h"
#endif

namespace dishmere {

namespace {

// The organisation folder that holds the per-user settings files of the applications.
constexpr auto kSettingsOrganization = "Dishmere";

#ifdef Q_OS_WIN
// The user's own store on Windows: the user's registry, under
// HKEY_CURRENT_USER\Software\Dishmere\<application>, a section a subkey, values as text.
QSettings UserRegistry(const QString& application) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QLatin1String(kSettingsOrganization), application);
}
#else
// The user's own store of an application's settings; empty when the user has no
// configuration folder. QSettings made on the file alone reads that file and no other (not
// the organisation's file beside it, nor the system's configuration folders).
QString UserSettingsFile(const QString& application) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty()) return QString();
    return folder + QLatin1Char('/') + QLatin1String(kSettingsOrganization) + QLatin1Char('/') +
           application + QStringLiteral(".ini");
}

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
#endif

}  // namespace

QtHostServices::QtHostServices() = default;

QtHostServices::~QtHostServices() = default;

void QtHostServices::ShowMessage(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Dishmere"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages can carry brand names from the price list: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtHostServices::AskForText(const QString& prompt, const QString& title) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.textValue();
}

ColorChoice QtHostServices::ChooseColor() {
    QColorDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("dlgChina"));
    // Qt's own dialog: the same on every desktop, and a Cancel is always reported as one.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {ColorChoice::Outcome::Cancelled, {}};
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid()) return {ColorChoice::Outcome::Failed, {}};
    const QColor rgb = chosen.toRgb();
    return {ColorChoice::Outcome::Chosen,
            ColorValue::FromRgb(static_cast<std::uint8_t>(rgb.red()),
                                static_cast<std::uint8_t>(rgb.green()),
                                static_cast<std::uint8_t>(rgb.blue()))};
}

std::optional<QImage> QtHostServices::LoadPictureFile(const QString& path) {
    return ReadPictureFile(path);
}

QImage QtHostServices::ClearPicture() { return QImage(); }

QString QtHostServices::ReadSetting(const QString& application, const QString& section,
                                    const QString& key, const QString& defaultText) {
#ifdef Q_OS_WIN
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
#else
    // Only a regular file is read: a FIFO would hold the start for ever, and a link or a
    // device is no store of the user's.
    const QString file = UserSettingsFile(application);
    if (file.isEmpty() || KindAt(file) != PathKind::RegularFile) return defaultText;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
#endif
}

bool QtHostServices::WriteSetting(const QString& application, const QString& section,
                                  const QString& key, const QString& text) {
#ifdef Q_OS_WIN
    // The registry writes each value whole; sync() makes the write happen now and reports
    // whether it did.
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
#else
    // Only a regular file, or none, is written: the new file replaces what stands at the
    // path, which for a link would be what it leads to. Anything else is a failed write.
    const QString file = UserSettingsFile(application);
    if (file.isEmpty() || KindAt(file) == PathKind::Other) return false;
    if (!RemoveLeftOverSettingsLock(file)) return false;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    // QSettings writes through a temporary file and a rename, so a crash never leaves
    // half a file; sync() makes the write happen now and reports whether it did.
    settings.sync();
    return settings.status() == QSettings::NoError;
#endif
}

bool QtHostServices::RemoveLeftOverSettingsLock(const QString& settingsFile) {
    // QSettings' own lock file is always a regular file. Anything else in its place would
    // hold the write for ever (a FIFO blocks the read of its holder, a folder never goes
    // stale), so it goes, or the write fails.
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    if (!RemoveUnlessRegular(lockPath)) return false;
    // A writer killed between creating the lock file and writing its process id into it
    // leaves a file that names no holder, and QSettings would wait 30 s for it, the window
    // frozen. While this copy holds the one-copy lock no other copy writes the settings, so
    // such a file is left over. (One that names a dead holder QSettings clears.)
    if (!instanceLock_ || !instanceLock_->isLocked() || !QFileInfo::exists(lockPath)) return true;
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString hostName, applicationName;
    if (!lock.getLockInfo(&pid, &hostName, &applicationName)) lock.removeStaleLockFile();
    return true;
}

bool QtHostServices::IsAnotherInstanceRunning() {
#ifdef Q_OS_WIN
    return !TakeSessionLock(sessionLock_);
#else
    const QString folder = InstanceLockFolder();
    const QString lockPath = folder.isEmpty() ? QString() : InstanceLockFile(folder);
    // With no folder of the user's own, or every name taken by something that cannot be
    // removed, nothing says another copy runs, so this one may.
    if (lockPath.isEmpty()) return false;
    instanceLock_ = std::make_unique<QLockFile>(lockPath);
    // The lock lasts as long as its holder: never stale by age, only when the holder is gone.
    instanceLock_->setStaleLockTime(0);
    if (instanceLock_->tryLock(0)) return false;
    // Only a lock held by a live copy counts; when the lock cannot be made at all nothing
    // says another copy runs, so this one may.
    if (instanceLock_->error() != QLockFile::LockFailedError) return false;
    // A copy killed between creating the lock file and writing its process id into it
    // leaves a file that names no holder, which QLockFile never counts as stale with a stale
    // time of 0. A live copy fills the file in at once, so a nameless one that has been
    // there a while is left over: remove it (QLockFile refuses while a live copy holds it).
    qint64 pid = 0;
    QString hostName, applicationName;
    const QDateTime written = QFileInfo(lockPath).lastModified();
    if (!instanceLock_->getLockInfo(&pid, &hostName, &applicationName) && written.isValid() &&
        qAbs(written.secsTo(QDateTime::currentDateTime())) >= kNamelessLockLeftOverSeconds &&
        instanceLock_->removeStaleLockFile() && instanceLock_->tryLock(0)) {
        return false;
    }
    return true;
#endif
}

QString QtHostServices::CurrentDateTimeText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), QLocale::LongFormat);
}

}  // namespace dishmere
