#pragma once

// Readable failure messages for Qt texts (and so for QStringList) in GoogleTest assertions.

#include <ostream>

#include <QString>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
