/*
 * Reads and writes whole files in one call; a short write counts as a failure, as a failed open
 * does.
 */
#include "tests/support/Files.h"

#include <QFile>

namespace dishmere::testing {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace dishmere::testing
