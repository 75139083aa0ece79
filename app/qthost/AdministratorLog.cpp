#include "app/qthost/AdministratorLog.h"

#include <cstdio>

#include <QByteArray>

namespace dishmere {

void WriteAdministratorLine(const QString& line) {
    // One write of the whole line, so that lines of two copies never run into each other.
    QString oneLine = line;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray text = QByteArrayLiteral("dishmere: ") + oneLine.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
}

}  // namespace dishmere
