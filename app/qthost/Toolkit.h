#pragma once

namespace dishmere {

// Sends the toolkit's own settings nowhere: Qt's dialogs keep state of their own (the colour
// dialog's custom colours) in a file of the toolkit's in the user's configuration folder, and
// read it back in every later run. Besides its two preferences the program reads and writes
// no settings, so that store gets a path where nothing can be read or made. Process-wide;
// call it before the first dialog.
void DisableToolkitSettings();

}  // namespace dishmere
