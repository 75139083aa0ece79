// The frame functions on Windows: the window styles without the window menu (and with it the
// close box), the minimise and maximise boxes and the sizing border, and a native event
// filter that refuses moving by the caption, the system commands that move, size, close,
// minimise or maximise, and so Alt+F4. Ending the session goes through Qt's commitDataRequest.

#include "ui/platform/WindowFrame.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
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
        const MSG* msg = static_cast<const MSG*>(message);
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
                    *result = HTBORDER;
                    return true;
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
                        *result = 0;
                        return true;
                    default:
                        return false;
                }
            case WM_NCLBUTTONDBLCLK:  // a double click on the caption would maximise
                *result = 0;
                return true;
            default:
                return false;
        }
    }
};

FixedFrameFilter& Filter() {
    static FixedFrameFilter* filter = [] {
        auto* made = new FixedFrameFilter;  // lives as long as the application
        QCoreApplication::instance()->installNativeEventFilter(made);
        return made;
    }();
    return *filter;
}

}  // namespace

void RemoveFrameFunctions(QWidget& window) {
    HWND handle = reinterpret_cast<HWND>(window.winId());
    if (handle == nullptr) return;
    Filter().windows.insert(handle);
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    const LONG_PTR fixed = (style & ~static_cast<LONG_PTR>(WS_SYSMENU | WS_MINIMIZEBOX |
                                                           WS_MAXIMIZEBOX | WS_THICKFRAME)) |
                           WS_CAPTION;
    if (fixed != style) {
        SetWindowLongPtrW(handle, GWL_STYLE, fixed);
        // The frame is drawn again with the new styles, the window where it was.
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
}

// Windows has no rolled-up windows.
bool IsWindowStateChange(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

bool IsShaded(QWidget& /*window*/) { return false; }

void Unshade(QWidget& /*window*/) {}

}  // namespace dishmere::platform
