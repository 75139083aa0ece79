#pragma once

class QWidget;

namespace dishmere {

// Asks the window manager once more to show a top-level window that the program has shown
// and that has not appeared: on X11 a new map request for the window's own X window (a
// window manager can lose one, as openbox does while it takes in a monitor switched off);
// nothing on Windows, whose shell loses no request to show a window (WindowMapWindows.cpp).
// Nothing either on a platform with no windows of the system's (offscreen). The window stays
// as Qt has it: shown, modal if it was, and given the keyboard once it is mapped.
void AskAgainToShow(QWidget& window);

}  // namespace dishmere
