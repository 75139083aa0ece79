// The user's own settings store on Windows: the user's registry, under
// HKEY_CURRENT_USER\Software\Dishmere\<application>, a section a subkey, values as text.

#include <QSettings>

#include "app/qthost/SettingsStore.h"

namespace dishmere {

namespace {

// The organisation key that holds the applications' keys.
constexpr auto kSettingsOrganization = "Dishmere";

QSettings UserRegistry(const QString& application) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QLatin1String(kSettingsOrganization), application);
}

}  // namespace

QString ReadUserSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) {
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultText;
    return settings.value(key).toString();
}

bool WriteUserSetting(const QString& application, const QString& section, const QString& key,
                      const QString& text, bool /*holdsOneCopyLock*/) {
    // The registry writes each value whole; sync() makes the write happen now and reports
    // whether it did.
    QSettings settings = UserRegistry(application);
    settings.beginGroup(section);
    settings.setValue(key, text);
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace dishmere
