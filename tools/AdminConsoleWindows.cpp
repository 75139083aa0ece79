// The admin command's console on Windows: echo through the console input mode, and the
// code typed read as UTF-8 whatever the console's own code page.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "tools/AdminConsole.h"

namespace dishmere::console {

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;
UINT savedCodePage = 0;
volatile LONG inputHidden = 0;

void Restore() {
    if (InterlockedExchange(&inputHidden, 0) == 0) return;
    SetConsoleMode(input, savedMode);
    if (savedCodePage != 0) SetConsoleCP(savedCodePage);
}

// Ctrl+C, Ctrl+Break or a closed console while the code is typed must not leave the console
// without echo; the default handler then ends the command.
BOOL WINAPI RestoreOnInterrupt(DWORD /*event*/) {
    Restore();
    return FALSE;
}

}  // namespace

void KeepStandardStreamsTaken() {
    for (const int fd : {0, 1, 2}) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
        const int opened = _open("NUL", _O_RDONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
    // The code and the reports are bytes: no CR added before LF, none taken away.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

bool InputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool HideInputEcho() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(input, &savedMode) == 0) return false;
    savedCodePage = GetConsoleCP();
    inputHidden = 1;
    SetConsoleCtrlHandler(RestoreOnInterrupt, TRUE);
    SetConsoleMode(input, savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // The hash is of the code's UTF-8 text, as on Linux, whatever the console's code page.
    SetConsoleCP(CP_UTF8);
    return true;
}

void RestoreInputEcho() {
    Restore();
    SetConsoleCtrlHandler(RestoreOnInterrupt, FALSE);
}

bool WriteAllToOutput(std::string_view text, int& error) {
    while (!text.empty()) {
        const unsigned chunk = text.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(text.size());
        const int n = _write(1, text.data(), chunk);
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RunsAsRoot() { return false; }

}  // namespace dishmere::console
