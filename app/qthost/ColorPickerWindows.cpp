// The system's standard colour dialog on Windows, ChooseColor (Qt's Windows platform offers
// only Qt's own dialog). Its custom colours live in this call alone: nothing is read from or
// written to the registry or a file. The dialog runs its own modal loop, in which the thread's
// window messages (Qt's timers and repaints among them) go on being dispatched.

#include <windows.h>

#include <commdlg.h>

#include <QWidget>

#include "app/qthost/ColorPicker.h"

namespace dishmere {

ColorChoice PickColor(QWidget* owner) {
    COLORREF custom[16];
    for (COLORREF& color : custom) color = RGB(255, 255, 255);
    CHOOSECOLORW choose = {};
    choose.lStructSize = sizeof(choose);
    // The owner's native window; none where Qt's platform has no such windows (offscreen).
    HWND ownerWindow =
        owner != nullptr ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
    choose.hwndOwner = ownerWindow != nullptr && IsWindow(ownerWindow) ? ownerWindow : nullptr;
    choose.lpCustColors = custom;
    choose.Flags = CC_FULLOPEN | CC_ANYCOLOR;
    if (ChooseColorW(&choose) == FALSE) {
        // No error: the user cancelled or closed the dialog.
        return {CommDlgExtendedError() == 0 ? ColorChoice::Outcome::Cancelled
                                            : ColorChoice::Outcome::Failed,
                {}};
    }
    return {ColorChoice::Outcome::Chosen,
            ColorValue::FromRgb(GetRValue(choose.rgbResult), GetGValue(choose.rgbResult),
                                GetBValue(choose.rgbResult))};
}

}  // namespace dishmere
