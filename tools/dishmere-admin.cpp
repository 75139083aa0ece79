// dishmere-admin: sets up an installation of Dishmere.
//
//   dishmere-admin set-exit-code [--stdin] [--settings FILE]
//
// Asks twice for the exit code without echo (or reads one line from standard input with
// --stdin) and stores only its salted hash in the installation settings file.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QString>

#include "BuildConfig.h"
#include "ExitCode.h"

namespace {

void Usage(std::ostream& out) {
    out << "Usage: dishmere-admin set-exit-code [--stdin] [--settings FILE]\n"
           "\n"
           "  set-exit-code   Sets the code that File > Exit asks for. Only a salted hash of\n"
           "                  the code is stored, in the installation settings file\n"
           "                  (default: " DISHMERE_INSTALL_SETTINGS ").\n"
           "  --stdin         Read the code from the first line of standard input instead of\n"
           "                  asking for it twice (for scripts).\n"
           "  --settings FILE Use another installation settings file.\n";
}

bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Reads a line from the terminal without showing it.
bool ReadHidden(const char* prompt, std::string& line) {
    std::cerr << prompt << std::flush;
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    const bool ok = ReadLine(line);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    return ok;
}

int SetExitCode(bool fromStdin, const QString& settingsFile) {
    std::string code;
    if (fromStdin) {
        if (!ReadLine(code)) {
            std::cerr << "dishmere-admin: no code on standard input; nothing was changed.\n";
            return 1;
        }
    } else {
        std::string again;
        if (!ReadHidden("New exit code: ", code) || !ReadHidden("Type it again: ", again)) {
            std::cerr << "dishmere-admin: no code given; nothing was changed.\n";
            return 1;
        }
        if (code != again) {
            std::cerr << "dishmere-admin: the two codes differ; nothing was changed. "
                         "Run the command again.\n";
            return 1;
        }
    }
    if (code.empty()) {
        std::cerr << "dishmere-admin: an empty exit code is not allowed; nothing was changed.\n";
        return 1;
    }
    const auto hash = dishmere::HashExitCode(QString::fromStdString(code));
    if (!hash) {
        std::cerr << "dishmere-admin: the code could not be hashed (out of memory?); "
                     "nothing was changed.\n";
        return 1;
    }
    if (!dishmere::WriteExitCodeHash(settingsFile, *hash)) {
        std::cerr << "dishmere-admin: cannot write " << settingsFile.toStdString()
                  << "; check that its folder exists and that you may write there "
                     "(run as the administrator).\n";
        return 1;
    }
    std::cerr << "The exit code is set in " << settingsFile.toStdString() << ".\n";
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QString settingsFile = QString::fromUtf8(DISHMERE_INSTALL_SETTINGS);
    bool fromStdin = false;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            Usage(std::cout);
            return 0;
        } else if (argument == "--stdin") {
            fromStdin = true;
        } else if (argument == "--settings" && i + 1 < argc) {
            settingsFile = QString::fromLocal8Bit(argv[++i]);
        } else if (command.empty() && argument[0] != '-') {
            command = argument;
        } else {
            std::cerr << "dishmere-admin: unknown argument \"" << argument << "\".\n\n";
            Usage(std::cerr);
            return 2;
        }
    }
    if (command == "set-exit-code") return SetExitCode(fromStdin, settingsFile);
    Usage(command.empty() ? std::cout : std::cerr);
    return command.empty() ? 0 : 2;
}
