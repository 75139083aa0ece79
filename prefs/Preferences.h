#pragma once

#include <optional>

#include <QString>

#include "app/host/ColorValue.h"
#include "app/host/HostServices.h"

namespace dishmere {

inline constexpr auto kPreferencesApplication = "RORUVEDUDUDI";
inline constexpr auto kPreferencesSection = "STARTUP";
inline constexpr auto kDateDisplayKey = "DateDisplay";
inline constexpr auto kBackColorKey = "BackColor";

// "True" or "False", in any letter case; nothing else.
std::optional<bool> ParseDateDisplay(const QString& text);
QString DateDisplayText(bool on);

// The signed decimal text of the colour's 32 bits ("-2147483633" is 0x8000000F): an optional
// minus and decimal digits within the signed 32-bit range; nothing else.
std::optional<ColorValue> ParseBackColor(const QString& text);
QString BackColorText(ColorValue color);

struct StoredPreferences {
    bool dateDisplay = false;
    ColorValue backColor = kButtonFace;
};

// Reads both keys; an absent key, or text that does not convert, gives that key's default.
StoredPreferences ReadStoredPreferences(HostServices& host);

// Each gives whether the value reached storage.
bool WriteDateDisplay(HostServices& host, bool on);
bool WriteBackColor(HostServices& host, ColorValue color);

}  // namespace dishmere
