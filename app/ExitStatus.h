#pragma once

// The program's exit statuses, as dishmere(1) lists them. SIGTERM ends the program with the
// system's default action (a shell reports 143).

namespace dishmere {

enum class ExitStatus : int {
    Left = 0,                 // File > Exit with the code, or the end of the desktop session
    NoDisplay = 1,            // no X11 display could be opened; the window was never shown
    PriceListUnreadable = 2,  // the price list is missing or cannot be read
    AnotherCopyRunning = 3,   // another copy of the user's runs
    WindowDestroyed = 4,      // another program destroyed the window
};

}  // namespace dishmere
