#include "ui/SystemColors.h"

#include <array>

namespace dishmere {

namespace {

struct SystemColor {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

constexpr QPalette::ColorGroup kActive = QPalette::Active;
constexpr QPalette::ColorGroup kInactive = QPalette::Inactive;
constexpr QPalette::ColorGroup kDisabled = QPalette::Disabled;

// The standard system colour indexes 0 to 30 and the palette role closest to each.
// Index 25 has no system colour.
constexpr std::array<std::optional<SystemColor>, 31> kSystemColors = {{
    SystemColor{kActive, QPalette::Button},             // 0 scroll bar
    SystemColor{kActive, QPalette::Dark},               // 1 desktop
    SystemColor{kActive, QPalette::Highlight},          // 2 active caption
    SystemColor{kInactive, QPalette::Highlight},        // 3 inactive caption
    SystemColor{kActive, QPalette::Window},             // 4 menu
    SystemColor{kActive, QPalette::Base},               // 5 window
    SystemColor{kActive, QPalette::Shadow},             // 6 window frame
    SystemColor{kActive, QPalette::WindowText},         // 7 menu text
    SystemColor{kActive, QPalette::Text},               // 8 window text
    SystemColor{kActive, QPalette::HighlightedText},    // 9 caption text
    SystemColor{kActive, QPalette::Button},             // 10 active border
    SystemColor{kInactive, QPalette::Button},           // 11 inactive border
    SystemColor{kActive, QPalette::Mid},                // 12 application workspace
    SystemColor{kActive, QPalette::Highlight},          // 13 highlight
    SystemColor{kActive, QPalette::HighlightedText},    // 14 highlighted text
    SystemColor{kActive, QPalette::Button},             // 15 button face
    SystemColor{kActive, QPalette::Dark},               // 16 button shadow
    SystemColor{kDisabled, QPalette::Text},             // 17 grey text
    SystemColor{kActive, QPalette::ButtonText},         // 18 button text
    SystemColor{kInactive, QPalette::HighlightedText},  // 19 inactive caption text
    SystemColor{kActive, QPalette::Light},              // 20 button highlight
    SystemColor{kActive, QPalette::Shadow},             // 21 3-D dark shadow
    SystemColor{kActive, QPalette::Midlight},           // 22 3-D light
    SystemColor{kActive, QPalette::ToolTipText},        // 23 tool tip text
    SystemColor{kActive, QPalette::ToolTipBase},        // 24 tool tip background
    std::nullopt,                                       // 25 unused
    SystemColor{kActive, QPalette::Link},               // 26 hot-tracked item
    SystemColor{kActive, QPalette::Highlight},          // 27 active caption gradient
    SystemColor{kInactive, QPalette::Highlight},        // 28 inactive caption gradient
    SystemColor{kActive, QPalette::Highlight},          // 29 highlighted menu item
    SystemColor{kActive, QPalette::Window},             // 30 menu bar
}};

}  // namespace

std::optional<QColor> ScreenColor(ColorValue color, const QPalette& palette) {
    if (color.IsPlainRgb()) return QColor(color.Red(), color.Green(), color.Blue());
    if (!color.IsSystemColor() || (color.value & 0x7FFFFF00u) != 0) return std::nullopt;
    const unsigned index = color.SystemColorIndex();
    if (index >= kSystemColors.size() || !kSystemColors[index]) return std::nullopt;
    return palette.color(kSystemColors[index]->group, kSystemColors[index]->role);
}

}  // namespace dishmere
