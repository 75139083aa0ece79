// dishmere-admin: sets up and checks an installation of Dishmere.
//
//   dishmere-admin set-exit-code [--stdin] [--settings FILE]
//   dishmere-admin check-exit-code [--settings FILE]
//   dishmere-admin check-prices [FILE]
//
// set-exit-code asks twice for the exit code without echo (or reads one line from standard
// input with --stdin) and stores only its salted hash in the installation settings file.
// check-prices reads a price list with the program's own reader and reports every problem.

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include "BuildConfig.h"
#include "app/exitcode/ExitCode.h"
#include "app/qthost/PictureFile.h"
#include "tools/PriceListCheck.h"

namespace {

void Usage(std::ostream& out) {
    out << "Usage: dishmere-admin COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  set-exit-code [--stdin] [--settings FILE]\n"
           "      Sets the code that File > Exit asks for. Only a salted hash of the code is\n"
           "      stored, in the installation settings file. The code is asked for twice and\n"
           "      not shown; with --stdin it is the first line of standard input (for scripts).\n"
           "  check-exit-code [--settings FILE]\n"
           "      Tells whether an exit code is set up (exit status 0) or not (1). Never shows\n"
           "      the code or its hash.\n"
           "  check-prices [FILE]\n"
           "      Reads a price list as the program does and reports every problem, one a\n"
           "      line with its line number, then a summary. Pictures are looked for in the\n"
           "      price list's folder. Exit status 0 when the program would start and could\n"
           "      price every brand, 1 otherwise.\n"
           "      Default FILE: " DISHMERE_DATA_DIR
           "Prices.txt\n"
           "\n"
           "Options:\n"
           "  --settings FILE  Another installation settings file (default:\n"
           "                   " DISHMERE_INSTALL_SETTINGS
           ").\n"
           "  -h, --help       Shows this text.\n";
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

int CheckExitCode(const QString& settingsFile) {
    const std::string file = settingsFile.toStdString();
    if (dishmere::ReadExitCodeHash(settingsFile)) {
        std::cout << "An exit code is set up in " << file << ".\n";
        const QFileInfo info(settingsFile);
        if (!info.permissions().testFlag(QFileDevice::ReadOther)) {
            std::cout << "Note: " << file
                      << " is not readable by all users. The program runs "
                         "as the counter user, who must be able to read it (for example: "
                         "chmod a+r "
                      << file << ").\n";
        }
        return 0;
    }
    if (QFileInfo(settingsFile).isFile() &&
        QSettings(settingsFile, QSettings::IniFormat).contains(dishmere::kExitPasswordKey)) {
        std::cout << "The exit code in " << file
                  << " is not one that dishmere-admin set (was "
                     "it typed in by hand, or cut short?): File > Exit lets nobody out. Set "
                     "it again with: dishmere-admin set-exit-code\n";
        return 1;
    }
    std::cout << "No exit code is set up in " << file
              << ": File > Exit lets nobody out. Set one with: dishmere-admin set-exit-code\n";
    return 1;
}

int CheckPrices(const std::string& file) {
    std::string folder = file.substr(0, file.find_last_of('/') + 1);
    if (folder.empty()) folder = "./";
    const dishmere::PriceListReport report =
        dishmere::CheckPriceList(file, folder, [](const std::string& path) {
            return dishmere::ReadPictureFile(QString::fromStdString(path)).has_value();
        });
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& problem : report.problems) {
        const bool error = problem.severity != dishmere::PriceListProblem::Severity::Warning;
        (error ? errors : warnings) += 1;
        std::cout << file;
        if (problem.line != 0) std::cout << ':' << problem.line;
        std::cout << (error ? ": error: " : ": warning: ") << problem.text << '\n';
    }
    const auto count = [](std::size_t n, const char* thing) {
        return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
    };
    std::cout << file << ": " << count(report.records, "record") << ", "
              << count(report.brands, "brand") << "; " << count(errors, "error") << ", "
              << count(warnings, "warning") << ".\n";
    if (report.Passes()) {
        std::cout << "The program would start and could price every brand.\n";
        return 0;
    }
    if (report.WouldStart()) {
        std::cout << "The program would start, but some brands cannot be priced.\n";
    } else if (report.fileMissing) {
        std::cout << "The program would not start: it would say that a file it needs is "
                     "missing.\n";
    } else {
        std::cout << "The program would not start with this price list: it would say "
                     "\"Unexpected error has occurred\". Correct the errors above.\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QString settingsFile = QString::fromUtf8(DISHMERE_INSTALL_SETTINGS);
    bool fromStdin = false;
    std::string command;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            Usage(std::cout);
            return 0;
        } else if (argument == "--stdin") {
            fromStdin = true;
        } else if (argument == "--settings" && i + 1 < argc) {
            settingsFile = QString::fromLocal8Bit(argv[++i]);
        } else if (command.empty() && !argument.empty() && argument[0] != '-') {
            command = argument;
        } else if (!command.empty() && !argument.empty() && argument[0] != '-') {
            operands.push_back(argument);
        } else {
            std::cerr << "dishmere-admin: unknown argument \"" << argument << "\".\n\n";
            Usage(std::cerr);
            return 2;
        }
    }
    const auto tooMany = [&](std::size_t allowed) {
        if (operands.size() <= allowed) return false;
        std::cerr << "dishmere-admin: unexpected argument \"" << operands[allowed] << "\".\n\n";
        Usage(std::cerr);
        return true;
    };
    if (command == "set-exit-code") return tooMany(0) ? 2 : SetExitCode(fromStdin, settingsFile);
    if (command == "check-exit-code") return tooMany(0) ? 2 : CheckExitCode(settingsFile);
    if (command == "check-prices") {
        if (tooMany(1)) return 2;
        return CheckPrices(operands.empty() ? std::string(DISHMERE_DATA_DIR) + "Prices.txt"
                                            : operands.front());
    }
    if (!command.empty()) {
        std::cerr << "dishmere-admin: unknown command \"" << command << "\".\n\n";
    }
    Usage(command.empty() ? std::cout : std::cerr);
    return command.empty() ? 0 : 2;
}
