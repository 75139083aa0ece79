#pragma once

// What the program needs of the desktop it starts on, before and while the toolkit starts:
// one file per platform (DesktopPosix.cpp, DesktopWindows.cpp), picked by the build.

#include <optional>
#include <string>
#include <vector>

class QIcon;

namespace dishmere {

// Why the program's window could not be shown on this desktop ("cannot open the display :1:
// it needs an X11 or XWayland session"), or nothing when it can be. Asked before the toolkit
// starts, which would otherwise end the program with its own abort and a misleading text.
// The display stays open until EndDisplayCheck(), called once the toolkit has its own
// connection: an X server whose last client leaves resets, and would be resetting just when
// the toolkit connects (a kiosk's server with the program as its only client).
std::optional<std::string> DisplayProblem();
void EndDisplayCheck();

// The toolkit's command line: the program's name and this platform's own options, ended by a
// null pointer. The texts last as long as the program.
std::vector<char*> ToolkitArguments(char* programName);

// The window's icon: the same images as the program's icon on this platform.
QIcon ProgramIcon();

}  // namespace dishmere
