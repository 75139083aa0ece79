#pragma once

// Whole files in and out, for tests that prepare or inspect the files a program uses.

#include <QByteArray>
#include <QString>

namespace dishmere::testing {

// The file's bytes, or none when it cannot be read.
QByteArray ReadAll(const QString& path);

// Makes the file hold exactly these bytes; false when it could not be written.
bool WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace dishmere::testing
