// Does to a window what any other Windows program can do to it, from a process of its own, and
// tells the window's state: the end-to-end test of the installed program (test_installed.py)
// uses it to check that the kiosk window holds against other programs.
//
//   window_messages.exe TITLE state        the window's state, on one line:
//       visible=1 iconic=0 zoomed=0 topmost=0 fixed=1 client=X,Y,WIDTH,HEIGHT
//       (fixed: the styles hold a caption and no window menu, sizing border, minimise or
//       maximise box; client: the client area in screen coordinates)
//   window_messages.exe TITLE ACTION       does one thing to it and prints "result=N":
//       query-end-session, end-session-no, end-session-yes (WM_QUERYENDSESSION, WM_ENDSESSION),
//       close (WM_CLOSE), sc-close, sc-minimize, sc-maximize (WM_SYSCOMMAND),
//       hide, minimize, maximize (ShowWindow), move, size, topmost (SetWindowPos),
//       style (the window menu, the sizing border and both boxes added);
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

void PrintState(HWND window) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    const LONG_PTR taken = WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const bool fixed = (style & taken) == 0 && (style & WS_CAPTION) == WS_CAPTION;
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    std::printf("visible=%d iconic=%d zoomed=%d topmost=%d fixed=%d client=%ld,%ld,%ld,%ld\n",
                IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsZoomed(window) ? 1 : 0,
                (exStyle & WS_EX_TOPMOST) != 0 ? 1 : 0, fixed ? 1 : 0, origin.x, origin.y,
                client.right - client.left, client.bottom - client.top);
}

// Sends as another program would, waiting at most a few seconds for the answer.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result) == 0) {
        std::fprintf(stderr, "no answer to message 0x%x\n", message);
    }
    return static_cast<LRESULT>(result);
}

bool Act(HWND window, const char* action, LRESULT& result) {
    const auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
    if (is("query-end-session")) {
        result = Send(window, WM_QUERYENDSESSION, 0, 0);
    } else if (is("end-session-no")) {
        result = Send(window, WM_ENDSESSION, FALSE, 0);
    } else if (is("end-session-yes")) {
        result = Send(window, WM_ENDSESSION, TRUE, 0);
    } else if (is("close")) {
        result = Send(window, WM_CLOSE, 0, 0);
    } else if (is("sc-close")) {
        result = Send(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (is("sc-minimize")) {
        result = Send(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (is("sc-maximize")) {
        result = Send(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (is("hide")) {
        result = ShowWindow(window, SW_HIDE);
    } else if (is("minimize")) {
        result = ShowWindow(window, SW_MINIMIZE);
    } else if (is("maximize")) {
        result = ShowWindow(window, SW_MAXIMIZE);
    } else if (is("move")) {
        result = SetWindowPos(window, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else if (is("size")) {
        result = SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
    } else if (is("topmost")) {
        result = SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (is("style")) {
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        SetWindowLongPtrW(window, GWL_STYLE,
                          style | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
        result = SetWindowPos(window, nullptr, 0, 0, 0, 0,
                              SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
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
    if (!Act(window, argv[2], result)) {
        std::fprintf(stderr, "unknown action: %s\n", argv[2]);
        return 2;
    }
    std::printf("result=%lld\n", static_cast<long long>(result));
    return 0;
}
