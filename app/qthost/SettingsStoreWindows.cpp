// The user's own settings store on Windows: the user's registry, under
// HKEY_CURRENT_USER\Software\Dishmere\<application>, a section a subkey, values as text.

#include <windows.h>

#include <string>

#include <QSettings>

#include "app/qthost/AdministratorLog.h"
#include "app/qthost/SettingsStore.h"

namespace dishmere {

namespace {

// The organisation key that holds the applications' keys.
constexpr auto kSettingsOrganization = "Dishmere";

QSettings UserRegistry(const QString& application) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QLatin1String(kSettingsOrganization), application);
}

// Whether the application's key exists, asked for reading only. QSettings opens its key for
// writing, making it (and the organisation's key) when it is missing, even to read: a start
// that writes nothing (a second copy, a missing price list) must leave no empty key behind.
bool ApplicationKeyExists(const QString& application) {
    const std::wstring path = QStringLiteral("Software\\%1\\%2")
                                  .arg(QLatin1String(kSettingsOrganization), application)
                                  .toStdWString();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

QString ReadUserSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) {
    // With no key, nothing is stored, and QSettings is not let near it.
    if (!ApplicationKeyExists(application)) return defaultText;
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
}

bool WriteUserSetting(const QString& application, const QString& section, const QString& key,
                      const QString& text, bool /*holdsOneCopyLock*/) {
    // The key is made here, at the first write. The registry writes each value whole; sync()
    // makes the write happen now and reports whether it did.
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    settings.sync();
    if (settings.status() == QSettings::NoError) return true;
    WriteAdministratorLine(settings.fileName() +
                           QStringLiteral(": the preferences cannot be written there"));
    return false;
}

}  // namespace dishmere
