// The frame functions on Windows. Any program of the user's may call the window functions on
// another program's windows (SetParent, SetWindowLongPtr, SetWindowRgn, EnableWindow,
// SetWindowText, ShowWindow, SetWindowPos...) or send them messages, and nothing in Windows
// keeps the program's own windows as they were made. So the frame keeps them itself: the
// window, and each box and prompt it shows, keeps the styles and extended styles it was
// shown with (a caption and no window menu, close box, minimise or maximise box or sizing
// border), a window of the desktop's own with the owner it was shown with, no window region,
// its title, its place on the screen, shown and neither minimised nor maximised, and the
// enabled state that its boxes give it (the window is disabled while a box of its own is
// open, and only then). A window procedure of the frame's own (SetWindowSubclass) sees every
// message sent or posted to these windows before Qt does: it refuses moving by the caption,
// the system commands that move, size, minimise, maximise or restore (and, for the window,
// close, so Alt+F4), and a double click on the caption, and answers each at once; after any
// message that tells of a change it looks again on the next pass of the event loop, and a
// timer looks every quarter of a second, since some changes (a layered window's alpha, an
// owner, a region set without redrawing) send the window no message at all.
//
// The program's hidden windows (Qt's event dispatcher and screen observer, the input method's
// and the like, which hold the program's timers and notifications) ignore WM_CLOSE: the
// default window procedure would destroy them, and Qt's clock would stop with its timer window.
//
// Only the thread that made a window can destroy it, so no other program can destroy the
// window itself; but a window made a child or an owned window of another program's window is
// destroyed with that window. The frame puts such a window back at once; if it is destroyed
// all the same, IsWindowDestroyed tells so.
//
// The session's end: WM_QUERYENDSESSION is only a question, which any program can send and
// which another program's answer can still turn down, so it is answered "yes" and nothing
// more (Qt's own handling would ask the window to close then); only WM_ENDSESSION with wParam
// TRUE ends the program.

#include "ui/platform/WindowFrame.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace dishmere::platform {

namespace {

constexpr std::chrono::milliseconds kLookEvery{250};

// The styles that tell a window's state rather than its frame, which the frame keeps by their
// own rules (shown, not minimised or maximised, enabled as its boxes say).
constexpr LONG_PTR kStateStyles = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED;

// The ids of the frame's window procedures on a window (SetWindowSubclass).
constexpr UINT_PTR kKeptProcedure = 1;
constexpr UINT_PTR kShieldProcedure = 2;

// The styles of the fixed frame, from the styles the window has.
LONG_PTR FixedStyle(LONG_PTR style) {
    return (style &
            ~static_cast<LONG_PTR>(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) |
           WS_CAPTION;
}

HWND HandleOf(const QWidget& widget) { return reinterpret_cast<HWND>(widget.internalWinId()); }

std::wstring TitleOf(HWND handle) {
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(handle, title.data(), static_cast<int>(title.size()))));
    return title;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A shown window with a caption that `owner` owns: one of its boxes (Qt's or the system's
// colour dialog), while which the owner is rightly disabled. Menus and tooltips have none.
bool HasBoxOpen(HWND owner) {
    struct Search {
        HWND owner;
        bool found;
    } search{owner, false};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* looking = reinterpret_cast<Search*>(context);
            if (GetWindow(window, GW_OWNER) == looking->owner && IsWindowVisible(window) &&
                (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
                looking->found = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What the frame keeps of one window, taken when it is first seen shown.
struct Kept {
    QPointer<QWidget> widget;
    bool isWindow = false;  // the program's window (else one of its boxes)
    bool taken = false;     // the rest is known
    LONG_PTR style = 0;     // without kStateStyles
    LONG_PTR exStyle = 0;   // without WS_EX_TOPMOST, which the window never has
    HWND owner = nullptr;
    std::wstring title;
    RECT place{};
};

class FrameKeeper final : public QObject, public QAbstractNativeEventFilter {
  public:
    FrameKeeper() {
        look_.setInterval(kLookEvery);
        connect(&look_, &QTimer::timeout, this, [this] { LookNow(); });
        look_.start();
        qApp->installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
        ShieldHiddenWindows();
    }

    void Keep(QWidget& widget, bool isWindow) {
        HWND handle = reinterpret_cast<HWND>(widget.winId());
        if (handle == nullptr) return;
        const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
        if (FixedStyle(style) != style) {
            SetWindowLongPtrW(handle, GWL_STYLE, FixedStyle(style));
            SetWindowPos(
                handle, nullptr, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        Kept& kept = kept_[handle];
        const bool known = kept.widget == &widget;
        kept.widget = &widget;
        kept.isWindow = isWindow;
        if (!known) {
            kept.taken = false;
            SetWindowSubclass(handle, KeptProcedure, kKeptProcedure,
                              reinterpret_cast<DWORD_PTR>(this));
        }
        // The rest is taken once Qt has shown it: its owner, for one, is set as it shows.
        LookSoon();
    }

    void LookNow() {
        looking_ = true;
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (!IsWindow(it.key()) || it->widget.isNull()) {
                it = kept_.erase(it);
                continue;
            }
            // In place already, it stays as it is (a WM_NCDESTROY only sent took it away).
            SetWindowSubclass(it.key(), KeptProcedure, kKeptProcedure,
                              reinterpret_cast<DWORD_PTR>(this));
            PutBack(it.key(), *it);
            ++it;
        }
        ShieldHiddenWindows();
        looking_ = false;
    }

    void LookAgain(QWidget& widget) {
        const auto found = kept_.find(HandleOf(widget));
        if (found == kept_.end()) return;
        looking_ = true;
        PutBack(found.key(), *found);
        looking_ = false;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The boxes and prompts are Qt's dialogs; they are made as they show.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowType() == Qt::Dialog) Keep(*widget, false);
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG") return false;
        // Whichever of the program's windows is asked (Qt's hidden ones too).
        if (static_cast<const MSG*>(message)->message != WM_QUERYENDSESSION) return false;
        if (result != nullptr) *result = TRUE;
        return true;
    }

  private:
    static LRESULT CALLBACK KeptProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR /*id*/, DWORD_PTR self) {
        auto* keeper = reinterpret_cast<FrameKeeper*>(self);
        switch (message) {
            case WM_SYSCOMMAND:
                switch (wParam & 0xFFF0) {
                    case SC_MOVE:
                    case SC_SIZE:  // DefWindowProc would wait in its sizing loop for input
                    case SC_MINIMIZE:
                    case SC_MAXIMIZE:
                    case SC_RESTORE:
                        return 0;
                    case SC_CLOSE:  // Alt+F4 and the window menu's Close; a box's is its Esc
                        if (keeper->IsProgramWindow(handle)) return 0;
                        break;
                    default:
                        break;
                }
                break;
            case WM_NCHITTEST: {
                // The caption and the border are shown but hold no handle: a drag there
                // neither moves nor sizes the window.
                const LRESULT hit = DefSubclassProc(handle, message, wParam, lParam);
                if (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) ||
                    hit == HTSYSMENU || hit == HTMINBUTTON || hit == HTMAXBUTTON ||
                    hit == HTCLOSE) {
                    return HTBORDER;
                }
                return hit;
            }
            case WM_NCLBUTTONDBLCLK:  // a double click on the caption would maximise
                return 0;
            case WM_WINDOWPOSCHANGED:
            case WM_STYLECHANGED:
            case WM_SETTEXT:
            case WM_ENABLE:
            case WM_SHOWWINDOW:
                // Put back what changed, once this message is through.
                if (!keeper->looking_) keeper->LookSoon();
                break;
            case WM_NCDESTROY:
                // Also when another program only sent the message: then the next look puts
                // the procedure back (a window destroyed is no longer kept).
                RemoveWindowSubclass(handle, KeptProcedure, kKeptProcedure);
                break;
            default:
                break;
        }
        return DefSubclassProc(handle, message, wParam, lParam);
    }

    static LRESULT CALLBACK ShieldProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR /*id*/, DWORD_PTR self) {
        auto* keeper = reinterpret_cast<FrameKeeper*>(self);
        if (message == WM_CLOSE || (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)) {
            return 0;
        }
        if (message == WM_NCDESTROY) {  // or only the message: the next look shields it again
            RemoveWindowSubclass(handle, ShieldProcedure, kShieldProcedure);
            keeper->shielded_.remove(handle);
        }
        return DefSubclassProc(handle, message, wParam, lParam);
    }

    bool IsProgramWindow(HWND handle) const {
        const auto found = kept_.find(handle);
        return found != kept_.end() && found->isWindow;
    }

    void LookSoon() {
        if (lookPending_) return;
        lookPending_ = true;
        QTimer::singleShot(0, this, [this] {
            lookPending_ = false;
            LookNow();
        });
    }

    // Every window of the program's thread that is neither kept nor shown: the hidden top-level
    // windows and the message-only ones (which EnumThreadWindows does not list), as they come.
    void ShieldHiddenWindows() {
        const DWORD thread = GetCurrentThreadId();
        const auto shield = [&](HWND window) {
            if (kept_.contains(window) || shielded_.contains(window) || IsWindowVisible(window) ||
                GetWindowThreadProcessId(window, nullptr) != thread) {
                return;
            }
            if (SetWindowSubclass(window, ShieldProcedure, kShieldProcedure,
                                  reinterpret_cast<DWORD_PTR>(this)) != FALSE) {
                shielded_.insert(window);
            }
        };
        for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr);
             window != nullptr; window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
            shield(window);
        }
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM context) -> BOOL {
                (*reinterpret_cast<decltype(shield)*>(context))(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&shield));
    }

    void Take(HWND handle, Kept& kept) {
        kept.style = GetWindowLongPtrW(handle, GWL_STYLE) & ~kStateStyles;
        kept.exStyle =
            GetWindowLongPtrW(handle, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        kept.owner = GetWindow(handle, GW_OWNER);
        kept.title = TitleOf(handle);
        GetWindowRect(handle, &kept.place);
        kept.taken = true;
    }

    // Undoes whatever another program changed of a kept window that the program shows.
    void PutBack(HWND handle, Kept& kept) {
        // Hidden by the program itself (closing, or not shown yet): nothing to keep.
        if (kept.widget.isNull() || !kept.widget->isVisible()) return;
        if (!kept.taken) {
            if (IsWindowVisible(handle) && !IsIconic(handle)) Take(handle, kept);
            return;
        }
        bool redraw = false;
        // A window of the desktop's own again (SetParent to another program's window or to
        // HWND_MESSAGE, WS_CHILD), with the owner it was shown with (GWLP_HWNDPARENT).
        const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
        if ((style & ~kStateStyles) != kept.style) {
            SetWindowLongPtrW(handle, GWL_STYLE, kept.style | (style & kStateStyles));
            redraw = true;
        }
        if (GetAncestor(handle, GA_PARENT) != GetDesktopWindow()) {
            SetParent(handle, nullptr);
            redraw = true;
        }
        if (GetWindow(handle, GW_OWNER) != kept.owner) {
            SetWindowLongPtrW(handle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(kept.owner));
        }
        // Layered (with its alpha), a tool window, transparent to the mouse, never activated:
        // the extended styles it was shown with, and never topmost.
        const LONG_PTR exStyle = GetWindowLongPtrW(handle, GWL_EXSTYLE);
        const bool topmost = (exStyle & WS_EX_TOPMOST) != 0;
        if ((exStyle & ~static_cast<LONG_PTR>(WS_EX_TOPMOST)) != kept.exStyle) {
            SetWindowLongPtrW(handle, GWL_EXSTYLE, kept.exStyle | (exStyle & WS_EX_TOPMOST));
            redraw = true;
        }
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        if (region != nullptr) {
            if (GetWindowRgn(handle, region) != ERROR) SetWindowRgn(handle, nullptr, TRUE);
            DeleteObject(region);
        }
        if (TitleOf(handle) != kept.title) SetWindowTextW(handle, kept.title.c_str());
        // Disabled while a box of its own is open, and only then.
        QWidget* modal = QApplication::activeModalWidget();
        const bool enabled =
            !(modal != nullptr && modal->window() != kept.widget) && !HasBoxOpen(handle);
        if ((IsWindowEnabled(handle) != FALSE) != enabled) EnableWindow(handle, enabled);
        if (IsIconic(handle) || IsZoomed(handle)) ShowWindow(handle, SW_RESTORE);
        RECT place{};
        GetWindowRect(handle, &place);
        if (!SameRect(place, kept.place)) {
            SetWindowPos(handle, nullptr, kept.place.left, kept.place.top,
                         kept.place.right - kept.place.left, kept.place.bottom - kept.place.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (redraw || topmost) {
            // The frame drawn again with its styles, where it is, out of the topmost band.
            SetWindowPos(handle, topmost ? HWND_NOTOPMOST : nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                             (topmost ? 0 : SWP_NOZORDER));
        }
        if (!IsWindowVisible(handle)) {
            // Hidden: shown again, and the keyboard given back to the box it waits in.
            ShowWindow(handle, SW_SHOWNORMAL);
            (modal != nullptr ? modal : kept.widget.data())->activateWindow();
        }
    }

    QHash<HWND, Kept> kept_;
    QSet<HWND> shielded_;
    QTimer look_;
    bool lookPending_ = false;
    bool looking_ = false;  // the frame's own changes tell of no change to put back
};

// Only on Qt's Windows platform, where the widgets have windows of the system's own (not on
// the offscreen platform of the window's tests).
FrameKeeper* Keeper() {
    if (QGuiApplication::platformName() != QLatin1String("windows")) return nullptr;
    static FrameKeeper* const keeper = new FrameKeeper;  // lives as long as the application
    return keeper;
}

}  // namespace

void SetUpFrame(QWidget& window) {
    if (FrameKeeper* keeper = Keeper()) keeper->Keep(window, true);
}

void KeepBoxesInPlace() { Keeper(); }

// The frame's own window procedure sees each change first and puts it back itself.
bool IsFrameChange(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

void RestoreFrame(QWidget& window) {
    if (FrameKeeper* keeper = Keeper()) keeper->LookAgain(window);
}

bool IsSessionEnd(const QByteArray& eventType, const void* message) {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    return msg->message == WM_ENDSESSION && msg->wParam != FALSE;
}

bool IsWindowDestroyed(QWidget& window, const QByteArray& eventType, const void* message) {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if ((msg->message != WM_DESTROY && msg->message != WM_NCDESTROY) ||
        msg->hwnd != HandleOf(window) || !window.isVisible()) {
        return false;
    }
    // Destroyed with another program's window, as its child or its owned window (Wine sends
    // such a child WM_NCDESTROY alone). Any program can send the messages themselves to a
    // window of the desktop's own without an owner, as the window is kept: they tell nothing.
    return GetAncestor(msg->hwnd, GA_PARENT) != GetDesktopWindow() ||
           GetWindow(msg->hwnd, GW_OWNER) != nullptr;
}

}  // namespace dishmere::platform
