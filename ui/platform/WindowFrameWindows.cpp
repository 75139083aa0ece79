// The frame functions on Windows: the window styles without the window menu (and with it the
// close box), the minimise and maximise boxes and the sizing border, and a native event
// filter that refuses moving by the caption, the system commands that move, size, close,
// minimise or maximise, and so Alt+F4. Another program may change a window's styles, its
// place in the Z order, its size and whether it is shown; those changes are undone. The
// session's end: WM_QUERYENDSESSION is only a question, which any program can send and which
// another program's answer can still turn down, so it is answered "yes" and nothing more
// (Qt's own handling would ask the window to close then); only WM_ENDSESSION with wParam TRUE
// ends the program.

#include "ui/platform/WindowFrame.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QSet>
#include <QWidget>

namespace dishmere::platform {

namespace {

class FixedFrameFilter final : public QAbstractNativeEventFilter {
  public:
    QSet<HWND> windows;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG") return false;
        // Posted messages (a window manager's close request arrives as a posted
        // WM_SYSCOMMAND) reach the filter from the event loop with no result to set.
        const auto answer = [result](qintptr value) {
            if (result != nullptr) *result = value;
            return true;
        };
        const MSG* msg = static_cast<const MSG*>(message);
        // Whichever of the program's windows is asked (Qt's hidden ones too).
        if (msg->message == WM_QUERYENDSESSION) return answer(TRUE);
        if (!windows.contains(msg->hwnd)) return false;
        switch (msg->message) {
            case WM_NCHITTEST: {
                // The caption and the border are shown but hold no handle: a drag there
                // neither moves nor sizes the window.
                const LRESULT hit =
                    DefWindowProcW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
                if (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) ||
                    hit == HTSYSMENU || hit == HTMINBUTTON || hit == HTMAXBUTTON ||
                    hit == HTCLOSE) {
                    return answer(HTBORDER);
                }
                return false;
            }
            case WM_SYSCOMMAND:
                switch (msg->wParam & 0xFFF0) {
                    case SC_MOVE:
                    case SC_SIZE:
                    case SC_CLOSE:  // Alt+F4 and the window menu's Close
                    case SC_MINIMIZE:
                    case SC_MAXIMIZE:
                    case SC_RESTORE:
                        return answer(0);
                    default:
                        return false;
                }
            case WM_NCLBUTTONDBLCLK:  // a double click on the caption would maximise
                return answer(0);
            default:
                return false;
        }
    }
};

// The styles of the fixed frame, from the styles the window has.
LONG_PTR FixedStyle(LONG_PTR style) {
    return (style &
            ~static_cast<LONG_PTR>(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) |
           WS_CAPTION;
}

HWND Handle(QWidget& window) { return reinterpret_cast<HWND>(window.winId()); }

// Gives the window the fixed frame's styles and takes it out of the topmost band, when it is
// not so already.
void ApplyFixedFrame(HWND handle) {
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    const bool restyled = FixedStyle(style) != style;
    if (restyled) SetWindowLongPtrW(handle, GWL_STYLE, FixedStyle(style));
    const bool topmost = (GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (!restyled && !topmost) return;
    // The frame is drawn again with the new styles, the window where it was.
    SetWindowPos(
        handle, topmost ? HWND_NOTOPMOST : nullptr, 0, 0, 0, 0,
        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED | (topmost ? 0 : SWP_NOZORDER));
}

FixedFrameFilter& Filter() {
    static FixedFrameFilter* filter = [] {
        auto* made = new FixedFrameFilter;  // lives as long as the application
        QCoreApplication::instance()->installNativeEventFilter(made);
        return made;
    }();
    return *filter;
}

}  // namespace

void SetUpFrame(QWidget& window) {
    HWND handle = Handle(window);
    if (handle == nullptr) return;
    Filter().windows.insert(handle);
    ApplyFixedFrame(handle);
}

bool IsFrameChange(const QByteArray& eventType, const void* message) {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    switch (msg->message) {
        case WM_STYLECHANGED:
            // SetWindowLongPtr from this program or another: the window's styles or extended
            // styles (topmost) are not what they were.
            return true;
        case WM_WINDOWPOSCHANGED: {
            // Hidden, put in the topmost band or resized, by ShowWindow or SetWindowPos.
            const auto* position = reinterpret_cast<const WINDOWPOS*>(msg->lParam);
            return position != nullptr && ((position->flags & SWP_HIDEWINDOW) != 0 ||
                                           (position->flags & SWP_NOSIZE) == 0 ||
                                           position->hwndInsertAfter == HWND_TOPMOST);
        }
        default:
            return false;
    }
}

void RestoreFrame(QWidget& window) {
    // Hidden by the program itself (closing, or not shown yet): nothing to keep.
    if (!window.isVisible()) return;
    HWND handle = Handle(window);
    if (handle == nullptr) return;
    ApplyFixedFrame(handle);
    // Resized by another program: the window's fixed size (its minimum and maximum) again.
    // A minimised window is left alone: the minimising is undone first, elsewhere.
    if (!IsIconic(handle) && window.minimumSize() == window.maximumSize() &&
        window.size() != window.minimumSize()) {
        window.resize(window.minimumSize());
    }
    if (!IsWindowVisible(handle)) {
        // Another program hid the window: show it again, and give it the keyboard back.
        ShowWindow(handle, SW_SHOWNORMAL);
        QWidget* modal = QApplication::activeModalWidget();
        (modal != nullptr ? modal : &window)->activateWindow();
    }
}

bool IsSessionEnd(const QByteArray& eventType, const void* message) {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    return msg->message == WM_ENDSESSION && msg->wParam != FALSE;
}

// Only the thread that made a window can destroy it on Windows, so no other program can take
// the window away: the window's end is always the program's own.
bool IsWindowDestroyed(QWidget& /*window*/, const QByteArray& /*eventType*/,
                       const void* /*message*/) {
    return false;
}

}  // namespace dishmere::platform
