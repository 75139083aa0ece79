#pragma once

#include <optional>

#include <QColor>
#include <QPalette>

#include "app/host/ColorValue.h"

namespace dishmere {

// What a colour stands for on screen: a plain RGB value as it is, a system colour as the
// palette shows the role it names (index 15, the button face, is QPalette::Button). No value
// for a colour that is neither: another top byte, or an index with no system colour.
std::optional<QColor> ScreenColor(ColorValue color, const QPalette& palette);

}  // namespace dishmere
