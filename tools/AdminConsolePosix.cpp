// The admin command's terminal on POSIX systems: echo through termios.

#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "tools/AdminConsole.h"

namespace dishmere::console {

namespace {

termios savedTerminal{};
volatile std::sig_atomic_t terminalHidden = 0;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// An interrupt while the code is typed must not leave the terminal without echo.
extern "C" void RestoreTerminalAndDie(int signal) {
    if (terminalHidden) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void KeepStandardStreamsTaken() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool HideInputEcho() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
    termios hidden = savedTerminal;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    terminalHidden = 1;
    for (const int signal : kInterrupts) std::signal(signal, RestoreTerminalAndDie);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    return true;
}

void RestoreInputEcho() {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    terminalHidden = 0;
    for (const int signal : kInterrupts) std::signal(signal, SIG_DFL);
}

bool WriteAllToOutput(std::string_view text, int& error) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string QuotedArgument(std::string_view argument) {
    constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:=@%+,";
    if (!argument.empty() && argument.find_first_not_of(kPlain) == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string AsAdministrator(std::string_view commandLine) {
    return "Run it as root: sudo " + std::string(commandLine);
}

std::string_view SettingsFileProtection() {
    return "written with mode 0644: any user may read it, only root may change it";
}

bool RunsAsRoot() { return geteuid() == 0; }

std::string WhoRunsThis() {
    const passwd* entry = getpwuid(geteuid());
    std::string user =
        entry != nullptr ? std::string(entry->pw_name) : "user " + std::to_string(geteuid());
    // The login of the session (its audit login id, kept across sudo), where it has one.
    char login[256] = {};
    if (getlogin_r(login, sizeof login) == 0 && login[0] != '\0' && user != login) {
        return std::string(login) + " as " + user;
    }
    return user;
}

}  // namespace dishmere::console
