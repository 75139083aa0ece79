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

#include "app/qthost/PictureFile.h"

namespace dishmere {

namespace {

// The organisation folder that holds the per-user settings files of the applications.
constexpr auto kSettingsOrganization = "Dishmere";

QSettings UserSettings(const QString& application) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsOrganization,
                     application);
}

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
    QSettings settings = UserSettings(application);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
}

bool QtHostServices::WriteSetting(const QString& application, const QString& section,
                                  const QString& key, const QString& text) {
    QSettings settings = UserSettings(application);
    RemoveLeftOverSettingsLock(settings.fileName());
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    // QSettings writes through a temporary file and a rename, so a crash never leaves
    // half a file; sync() makes the write happen now and reports whether it did.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void QtHostServices::RemoveLeftOverSettingsLock(const QString& settingsFile) {
    // A writer killed between creating QSettings' own lock file and writing its process id
    // into it leaves a file that names no holder, and QSettings would wait 30 s for it, the
    // window frozen. While this copy holds the one-copy lock no other copy writes the
    // settings, so such a file is left over. (One that names a dead holder QSettings clears.)
    if (!instanceLock_ || !instanceLock_->isLocked()) return;
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    if (!QFileInfo::exists(lockPath)) return;
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString hostName, applicationName;
    if (!lock.getLockInfo(&pid, &hostName, &applicationName)) lock.removeStaleLockFile();
}

bool QtHostServices::IsAnotherInstanceRunning() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    const QString lockPath = folder + QStringLiteral("/dishmere.lock");
    instanceLock_ = std::make_unique<QLockFile>(lockPath);
    // The lock lasts as long as its holder: never stale by age, only when the holder is gone.
    instanceLock_->setStaleLockTime(0);
    if (instanceLock_->tryLock(0)) return false;
    // Only a lock held by a live copy counts; when the lock cannot be made at all (no
    // writable runtime folder) nothing says another copy runs, so this one may.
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
}

QString QtHostServices::CurrentDateTimeText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), QLocale::LongFormat);
}

}  // namespace dishmere
