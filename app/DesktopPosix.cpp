#include <cstdlib>

#include <xcb/xcb.h>
#include <QIcon>
#include <QString>

#include "app/Desktop.h"

namespace dishmere {

namespace {

xcb_connection_t* checkedDisplay = nullptr;  // open from DisplayProblem to EndDisplayCheck

}  // namespace

std::optional<std::string> DisplayProblem() {
    // The window's fixed frame is X11's: the program always runs on the X server that DISPLAY
    // names (XWayland under Wayland), opened as the toolkit's X11 platform opens it.
    EndDisplayCheck();
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        checkedDisplay = connection;
        return std::nullopt;
    }
    xcb_disconnect(connection);
    const char* display = std::getenv("DISPLAY");
    const std::string which = display != nullptr && *display != '\0'
                                  ? std::string(display)
                                  : std::string("(DISPLAY is not set)");
    return "cannot open the display " + which + ": it needs an X11 or XWayland session";
}

void EndDisplayCheck() {
    if (checkedDisplay != nullptr) xcb_disconnect(checkedDisplay);
    checkedDisplay = nullptr;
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
