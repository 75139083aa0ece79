#include "app/qthost/Toolkit.h"

#include <QSettings>
#include <QString>

namespace dishmere {

void DisableToolkitSettings() {
    // Qt's dialogs use QSettings(UserScope, "QtProject"), always in the native format: on
    // Unix a .conf file, with the system folders behind it. A resource folder that the
    // program does not hold can neither give nor take a file. (On Windows the native format
    // is the registry, which paths do not reach.)
    const QString nowhere = QStringLiteral(":/no-toolkit-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, nowhere);
}

}  // namespace dishmere
