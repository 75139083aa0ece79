// The admin command's console on Windows: echo through the console input mode, the code
// typed read as UTF-8 whatever the console's own code page, and the reports (UTF-8 text)
// written to a console as UTF-16, so that accents and "→" show as they are whatever its
// output code page. Into a file or a pipe they go as UTF-8 bytes, as on Linux.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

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

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// How many bytes at the start of `text` are whole UTF-8 sequences: a sequence cut by the end
// of a write waits for the next one.
std::size_t WholeSequences(std::string_view text) {
    std::size_t end = text.size();
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) end = text.size() - back;
        break;
    }
    return end;
}

// Writes UTF-8 text to a console as UTF-16. Bytes that are no UTF-8 show as U+FFFD.
bool WriteToConsole(HANDLE console, std::string_view text) {
    while (!text.empty()) {
        std::size_t chunk = text.size() > 8192 ? 8192 : text.size();
        chunk = WholeSequences(text.substr(0, chunk));
        if (chunk == 0) chunk = text.size() > 8192 ? 8192 : text.size();
        const int size =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(chunk), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(chunk), wide.data(), size);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            if (WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                              &written, nullptr) == 0 ||
                written == 0) {
                return false;
            }
            done += written;
        }
        text.remove_prefix(chunk);
    }
    return true;
}

// Standard error when it is a console: what std::cerr is given goes to WriteToConsole at each
// flush (std::cerr flushes after every output), a cut sequence kept for the next one.
class ConsoleErrors : public std::streambuf {
  public:
    explicit ConsoleErrors(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        pending_.append(text, static_cast<std::size_t>(size));
        return size;
    }
    int sync() override {
        const std::size_t whole = WholeSequences(pending_);
        const bool written = WriteToConsole(console_, std::string_view(pending_).substr(0, whole));
        pending_.erase(0, whole);
        return written ? 0 : -1;
    }

  private:
    HANDLE console_;
    std::string pending_;
};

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
    _setmode(2, _O_BINARY);
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(errors)) {
        // Never destroyed: std::cerr may be flushed after every static object is gone.
        static auto* const buffer = new ConsoleErrors(errors);
        std::cerr.rdbuf(buffer);
    }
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
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsConsole(console)) {
        if (WriteToConsole(console, text)) return true;
        error = EIO;
        return false;
    }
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

std::string QuotedArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"&|<>^%()") == std::string_view::npos) {
        return std::string(argument);
    }
    // As the C runtime reads a command line back: a quote inside is escaped by a backslash,
    // and so are the backslashes just before a quote (the closing one too).
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, '\\');
    return quoted + "\"";
}

std::string AsAdministrator(std::string_view commandLine) {
    return "Run it from a command prompt opened with \"Run as administrator\": " +
           std::string(commandLine);
}

std::string_view SettingsFileProtection() {
    return "kept in a folder that every user may read and only Administrators may change (run "
           "the command from an elevated prompt)";
}

bool RunsAsRoot() { return false; }

std::string WhoRunsThis() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size) == 0 || size == 0) return std::string();
    const std::wstring wide(name, size - 1);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                        nullptr, nullptr);
    return text;
}

}  // namespace dishmere::console
