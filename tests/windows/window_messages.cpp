// Does to a window what any other Windows program can do to it, from a process of its own, and
// tells the window's state: the end-to-end test of the installed program (test_installed.py)
// uses it to check that the kiosk window, and each box it shows, holds against other programs.
//
//   window_messages.exe TITLE state        the window's state, on one line:
//       visible=1 iconic=0 zoomed=0 topmost=0 fixed=1 toplevel=1 owner=0 region=0 exstyle=0
//       enabled=1 client=X,Y,WIDTH,HEIGHT
//       (fixed: the styles hold a caption and no window menu, sizing border, minimise or
//       maximise box; toplevel: a window of the desktop's own, not WS_CHILD; owner: its owner
//       window's handle, 0 for none; region: a window region is set; exstyle: those of
//       WS_EX_LAYERED, WS_EX_TOOLWINDOW, WS_EX_TRANSPARENT and WS_EX_NOACTIVATE it has, in
//       hex; client: the client area in screen coordinates). "gone" when no top-level window
//       has that title (a window made a child or message-only window is no top-level one).
//   window_messages.exe TITLE ACTION       does one thing to it and prints "result=N", or
//       "result=no-answer" when a message sent got no answer within 5 seconds:
//       query-end-session, end-session-no, end-session-yes (WM_QUERYENDSESSION, WM_ENDSESSION),
//       close (WM_CLOSE), sc-close, sc-minimize, sc-maximize, sc-move, sc-size, sc-size-left,
//       sc-size-bottom-right (WM_SYSCOMMAND: 0xF060, 0xF020, 0xF030, 0xF010, 0xF000, 0xF001,
//       0xF008), hide, minimize, maximize (ShowWindow), move, move-off-screen, size, topmost
//       (SetWindowPos, MoveWindow), style (the window menu, the sizing border and both boxes
//       added), child (WS_CHILD added), disable and enable (EnableWindow), disabled-style
//       (WS_DISABLED added), layered (WS_EX_LAYERED with alpha 0), tool-window, transparent,
//       no-activate (the extended styles added), empty-region (SetWindowRgn to an empty
//       region), title (SetWindowTextW), message-only (SetParent to HWND_MESSAGE), adopt and
//       own (SetParent, or GWLP_HWNDPARENT, to a window of this program's, which it keeps for
//       3 seconds and then destroys as it ends), adopt-and-exit (SetParent to a window of this
//       program's, then the end of this program at once), close-hidden (WM_CLOSE sent to every
//       window of the window's thread that is not visible, message-only windows included:
//       prints "closed=N" and, on standard error, their classes);
//       of the system's colour dialog: color=R,G,B (its red, green and blue fields typed
//       into, then OK) and cancel
//   window_messages.exe texts              every visible top-level window's title and the
//       texts of its controls: "window<TAB>TITLE", then "text<TAB>TEXT" lines
//   window_messages.exe run COMMAND-LINE   runs the command line as it is (no quoting added
//       or taken away: an uninstaller's "_?=C:\Program Files\..." must come unquoted) and
//       ends with its exit status
//
// Exit status 0 when done, 1 when no window has that title, 2 for a wrong command.

#include <windows.h>

#include <colordlg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    }
    return narrow;
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

constexpr LONG_PTR kOddExStyles =
    WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE;

void PrintState(HWND window) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    const LONG_PTR taken = WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const bool fixed = (style & taken) == 0 && (style & WS_CAPTION) == WS_CAPTION;
    const bool toplevel =
        GetAncestor(window, GA_PARENT) == GetDesktopWindow() && (style & WS_CHILD) == 0;
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const bool hasRegion = GetWindowRgn(window, region) != ERROR;
    DeleteObject(region);
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    std::printf(
        "visible=%d iconic=%d zoomed=%d topmost=%d fixed=%d toplevel=%d owner=%llx region=%d "
        "exstyle=%llx enabled=%d client=%ld,%ld,%ld,%ld\n",
        IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsZoomed(window) ? 1 : 0,
        (exStyle & WS_EX_TOPMOST) != 0 ? 1 : 0, fixed ? 1 : 0, toplevel ? 1 : 0,
        static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(GetWindow(window, GW_OWNER))),
        hasRegion ? 1 : 0, static_cast<unsigned long long>(exStyle & kOddExStyles),
        IsWindowEnabled(window) ? 1 : 0, origin.x, origin.y, client.right - client.left,
        client.bottom - client.top);
}

// Sends as another program would, waiting at most a few seconds for the answer.
bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &answer) == 0) {
        return false;
    }
    result = static_cast<LRESULT>(answer);
    return true;
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// A visible window of this program's, for the window to be put inside or under.
HWND MakeHostWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"WindowMessagesHost";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"Another program",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

// Handles this program's own window's messages for a while.
void KeepFor(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
}

struct ThreadWindows {
    DWORD thread = 0;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectHidden(HWND window, LPARAM context) {
    auto* windows = reinterpret_cast<ThreadWindows*>(context);
    if (GetWindowThreadProcessId(window, nullptr) == windows->thread && !IsWindowVisible(window)) {
        windows->found.push_back(window);
    }
    return TRUE;
}

// Every window of the window's thread that is not visible: the hidden top-level ones and the
// message-only ones (which EnumWindows does not list).
std::vector<HWND> HiddenWindowsOfThread(HWND window) {
    ThreadWindows windows;
    windows.thread = GetWindowThreadProcessId(window, nullptr);
    EnumWindows(CollectHidden, reinterpret_cast<LPARAM>(&windows));
    for (HWND other = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); other != nullptr;
         other = FindWindowExW(HWND_MESSAGE, other, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(other, nullptr) == windows.thread) {
            windows.found.push_back(other);
        }
    }
    return windows.found;
}

void AddStyle(HWND window, int which, LONG_PTR bits) {
    SetWindowLongPtrW(window, which, GetWindowLongPtrW(window, which) | bits);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The actions; false for an unknown one. `answered` is false when a message sent got no answer.
bool Act(HWND window, const char* action, LRESULT& result, bool& answered) {
    const auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
    const auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        answered = Send(window, message, wParam, lParam, result);
    };
    if (is("query-end-session")) {
        send(WM_QUERYENDSESSION, 0, 0);
    } else if (is("end-session-no")) {
        send(WM_ENDSESSION, FALSE, 0);
    } else if (is("end-session-yes")) {
        send(WM_ENDSESSION, TRUE, 0);
    } else if (is("close")) {
        send(WM_CLOSE, 0, 0);
    } else if (is("sc-close")) {
        send(WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (is("sc-minimize")) {
        send(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (is("sc-maximize")) {
        send(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (is("sc-move")) {
        send(WM_SYSCOMMAND, SC_MOVE, 0);
    } else if (is("sc-size")) {
        send(WM_SYSCOMMAND, SC_SIZE, 0);
    } else if (is("sc-size-left")) {
        send(WM_SYSCOMMAND, SC_SIZE | WMSZ_LEFT, 0);
    } else if (is("sc-size-bottom-right")) {
        send(WM_SYSCOMMAND, SC_SIZE | WMSZ_BOTTOMRIGHT, 0);
    } else if (is("hide")) {
        result = ShowWindow(window, SW_HIDE);
    } else if (is("minimize")) {
        result = ShowWindow(window, SW_MINIMIZE);
    } else if (is("maximize")) {
        result = ShowWindow(window, SW_MAXIMIZE);
    } else if (is("move")) {
        result = SetWindowPos(window, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else if (is("move-off-screen")) {
        RECT place = {};
        GetWindowRect(window, &place);
        result = MoveWindow(window, -3000, -3000, place.right - place.left,
                            place.bottom - place.top, TRUE);
    } else if (is("size")) {
        result = SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
    } else if (is("topmost")) {
        result = SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (is("style")) {
        AddStyle(window, GWL_STYLE, WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    } else if (is("child")) {
        AddStyle(window, GWL_STYLE, WS_CHILD);
    } else if (is("disable")) {
        result = EnableWindow(window, FALSE);
    } else if (is("enable")) {
        result = EnableWindow(window, TRUE);
    } else if (is("disabled-style")) {
        AddStyle(window, GWL_STYLE, WS_DISABLED);
    } else if (is("layered")) {
        AddStyle(window, GWL_EXSTYLE, WS_EX_LAYERED);
        result = SetLayeredWindowAttributes(window, 0, 0, LWA_ALPHA);
    } else if (is("tool-window")) {
        AddStyle(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    } else if (is("transparent")) {
        AddStyle(window, GWL_EXSTYLE, WS_EX_TRANSPARENT);
    } else if (is("no-activate")) {
        AddStyle(window, GWL_EXSTYLE, WS_EX_NOACTIVATE);
    } else if (is("empty-region")) {
        result = SetWindowRgn(window, CreateRectRgn(0, 0, 0, 0), TRUE);
    } else if (is("title")) {
        result = SetWindowTextW(window, L"Another title");
    } else if (is("message-only")) {
        result = SetParent(window, HWND_MESSAGE) != nullptr;
    } else if (is("adopt") || is("own") || is("adopt-and-exit") || is("own-and-exit")) {
        HWND host = MakeHostWindow();
        if (is("own") || is("own-and-exit")) {
            SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(host));
            result = GetWindow(window, GW_OWNER) == host;
        } else {
            result = SetParent(window, host) != nullptr;
        }
        if (is("adopt-and-exit") || is("own-and-exit")) {
            std::printf("result=%lld\n", static_cast<long long>(result));
            std::fflush(stdout);
            ExitProcess(0);  // the host window goes with this program
        }
        KeepFor(3000);
        DestroyWindow(host);
    } else if (is("close-hidden")) {
        result = 0;
        answered = true;
        for (HWND hidden : HiddenWindowsOfThread(window)) {
            LRESULT ignored = 0;
            std::fprintf(stderr, "WM_CLOSE to %s\n", Narrow(ClassOf(hidden)).c_str());
            answered = Send(hidden, WM_CLOSE, 0, 0, ignored) && answered;
            ++result;
        }
        std::printf("closed=%lld\n", static_cast<long long>(result));
    } else if (int red = 0, green = 0, blue = 0;
               std::sscanf(action, "color=%d,%d,%d", &red, &green, &blue) == 3) {
        SetDlgItemInt(window, COLOR_RED, static_cast<UINT>(red), FALSE);
        SetDlgItemInt(window, COLOR_GREEN, static_cast<UINT>(green), FALSE);
        SetDlgItemInt(window, COLOR_BLUE, static_cast<UINT>(blue), FALSE);
        result = PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                              reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    } else if (is("cancel")) {
        result = PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                              reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
    } else {
        return false;
    }
    return true;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM /*unused*/) {
    const std::wstring text = TextOf(control);
    if (!text.empty()) std::printf("text\t%s\n", Narrow(text).c_str());
    return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM /*unused*/) {
    if (!IsWindowVisible(window)) return TRUE;
    std::printf("window\t%s\n", Narrow(TextOf(window)).c_str());
    EnumChildWindows(window, PrintControl, 0);
    return TRUE;
}

}  // namespace

int Run(const char* commandLine) {
    std::wstring line = Wide(commandLine);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE) {
        std::fprintf(stderr, "cannot start: %s\n", commandLine);
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "texts") == 0) {
        EnumWindows(PrintWindow, 0);
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: window_messages TITLE state|ACTION, or window_messages texts\n", stderr);
        return 2;
    }
    HWND window = FindWindowW(nullptr, Wide(argv[1]).c_str());
    if (window == nullptr || !IsWindow(window)) {
        std::puts("gone");
        return 1;
    }
    if (std::strcmp(argv[2], "state") == 0) {
        PrintState(window);
        return 0;
    }
    LRESULT result = 0;
    bool answered = true;
    if (!Act(window, argv[2], result, answered)) {
        std::fprintf(stderr, "unknown action: %s\n", argv[2]);
        return 2;
    }
    if (!answered) {
        std::puts("result=no-answer");
    } else if (std::strcmp(argv[2], "close-hidden") != 0) {
        std::printf("result=%lld\n", static_cast<long long>(result));
    }
    return 0;
}
