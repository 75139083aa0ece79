/*
 * Converts the two startup preferences between their stored text and typed values, and passes them
 * to and from the host's settings. Reading goes through Read and a strict parser, and text the
 * parser refuses leaves the member's initial value in place. Writing formats the value first, in a
 * form the matching parser accepts.
 */
#include "prefs/Preferences.h"

#include <charconv>
#include <cstdint>

namespace dishmere {

namespace {

// These texts go to the host as the defaults of the read, and what comes back is parsed like
// stored text.
const QString kDefaultDateDisplayText = QStringLiteral("False");
const QString kDefaultBackColorText = QStringLiteral("-2147483633");

QString Read(HostServices& host, const char* key, const QString& defaultText) {
    return host.ReadSetting(QString::fromLatin1(kPreferencesApplication),
                            QString::fromLatin1(kPreferencesSection), QString::fromLatin1(key),
                            defaultText);
}

bool Write(HostServices& host, const char* key, const QString& text) {
    return host.WriteSetting(QString::fromLatin1(kPreferencesApplication),
                             QString::fromLatin1(kPreferencesSection), QString::fromLatin1(key),
                             text);
}

}  // namespace

std::optional<bool> ParseDateDisplay(const QString& text) {
    // Letter case is free, but only in plain ASCII: Unicode case folding would let odd
    // look-alikes through.
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) return std::nullopt;
    }
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    return std::nullopt;
}

QString DateDisplayText(bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); }

std::optional<ColorValue> ParseBackColor(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty()) return std::nullopt;
    const char* const first = bytes.constData();
    const char* const last = first + bytes.size();
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // from_chars takes no leading blank or plus sign, reports a value out of range as an error,
    // and stops at the first character that is no digit. "12a" therefore fails because `end` is
    // not `last`.
    if (error != std::errc() || end != last) return std::nullopt;
    // The cast keeps the bit pattern, so -1 becomes 0xFFFFFFFF. BackColorText casts back the same
    // way.
    return ColorValue{static_cast<std::uint32_t>(value)};
}

QString BackColorText(ColorValue color) {
    return QString::number(static_cast<std::int32_t>(color.value));
}

StoredPreferences ReadStoredPreferences(HostServices& host) {
    StoredPreferences stored;
    stored.dateDisplay = ParseDateDisplay(Read(host, kDateDisplayKey, kDefaultDateDisplayText))
                             .value_or(stored.dateDisplay);
    stored.backColor =
        ParseBackColor(Read(host, kBackColorKey, kDefaultBackColorText)).value_or(stored.backColor);
    return stored;
}

bool WriteDateDisplay(HostServices& host, bool on) {
    return Write(host, kDateDisplayKey, DateDisplayText(on));
}

bool WriteBackColor(HostServices& host, ColorValue color) {
    return Write(host, kBackColorKey, BackColorText(color));
}

}  // namespace dishmere
