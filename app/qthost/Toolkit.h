#pragma once

namespace dishmere {

// Sends the toolkit's own settings nowhere: Qt's dialogs keep state of their own (the colour
// dialog's custom colours) in a file of the toolkit's in the user's configuration folder, and
// read it back in every later run. Besides its two preferences the program reads and writes
// no settings, so that store gets a path where nothing can be read or made. Process-wide;
// call it before the first dialog.
void DisableToolkitSettings();

// A window manager can lose the request to show a window (openbox does while it takes in a
// monitor switched off): the box would never appear, and the program would wait in it for
// ever. Every top-level window and dialog the program shows that has not appeared a second
// later is asked for again (AskAgainToShow), each second until it appears, and at once when a
// monitor is added. A window that once appeared is left alone until it is shown again.
// Call it once, after the application object is made.
void AskAgainForWindowsNotShown();

}  // namespace dishmere
