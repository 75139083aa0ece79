#include <cstdlib>

#include <xcb/xcb.h>
#include <QIcon>
#include <QString>

#include "app/Desktop.h"

namespace dishmere {

std::optional<std::string> DisplayProblem() {
    // The window's fixed frame is X11's: the program always runs on the X server that DISPLAY
    // names (XWayland under Wayland), opened as the toolkit's X11 platform opens it.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (opened) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    const std::string which = display != nullptr && *display != '\0'
                                  ? std::string(display)
                                  : std::string("(DISPLAY is not set)");
    return "cannot open the display " + which + ": it needs an X11 or XWayland session";
}

std::vector<char*> ToolkitArguments(char* programName) {
    // The X11 platform is chosen on the toolkit's command line, which outranks whatever the
    // session asks for (QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG_SESSION_TYPE).
    static char platformOption[] = "-platform";
    static char platform[] = "xcb";
    return {programName, platformOption, platform, nullptr};
}

QIcon ProgramIcon() {
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/dishmere-32.png"));
    icon.addFile(QStringLiteral(":/icons/dishmere-16.png"));
    return icon;
}

}  // namespace dishmere
