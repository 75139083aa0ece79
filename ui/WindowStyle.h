#pragma once

// How the window's menus and brand list are drawn beyond the desktop's style: an unchecked
// menu item that can be checked shows nothing in front of it (no empty box); a separator has
// room above and below its line, so that one at the top of a menu does not read as the menu's
// border; and the list's chosen row is drawn as chosen with and without the focus (some
// styles give an unfocused selection a very light grey). It also says where the window's check
// boxes and option buttons take a click: anywhere in their fixed rectangle, as a button does,
// not only over the box and the caption.

#include <QProxyStyle>

namespace dishmere {

class WindowStyle final : public QProxyStyle {
  public:
    // The lowest height of a separator, in logical pixels: its line lies in the middle.
    static constexpr int kSeparatorHeight = 11;
    // The room left and right of a separator's line.
    static constexpr int kSeparatorInset = 2;

    // Over the application's style as it stands.
    WindowStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
};

}  // namespace dishmere
