// dishmere-admin: sets up and checks an installation of Dishmere.
//
//   dishmere-admin [--settings FILE] set-exit-code [--stdin]
//   dishmere-admin [--settings FILE] check-exit-code
//   dishmere-admin check-prices [FILE|DIRECTORY]
//
// set-exit-code asks twice for the exit code without echo (or reads one line from standard
// input with --stdin) and stores only its salted hash in the installation settings file.
// check-prices reads a price list with the program's own reader and reports every problem.
//
// Exit status: 0 done or all well, 1 refused or problems found, 2 a wrong command line or a
// report that could not be written.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include "BuildConfig.h"
#include "app/exitcode/ExitCode.h"
#include "app/files/PictureFile.h"
#include "tools/AdminConsole.h"
#include "tools/PriceListCheck.h"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "Usage: dishmere-admin [--settings FILE] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  set-exit-code [--stdin]\n"
    "      Sets the code that File > Exit asks for. Only a salted hash of the code is\n"
    "      stored, in the installation settings file (mode 0644). The code is asked for\n"
    "      twice and not shown; with --stdin it is the first line of standard input\n"
    "      (for scripts).\n"
    "  check-exit-code\n"
    "      Tells whether an exit code is set up (exit status 0) or not (1), and why not.\n"
    "      Never shows the code or its hash.\n"
    "  check-prices [FILE|DIRECTORY]\n"
    "      Reads a price list as the program does and reports every problem, one a\n"
    "      line with its line number, then a summary. Pictures are looked for in the\n"
    "      price list's folder; given a directory, its Prices.txt is checked. Exit\n"
    "      status 0 when the program would start and could price every brand, 1\n"
    "      otherwise.\n"
    "      Default FILE: " DISHMERE_DATA_DIR
    "Prices.txt\n"
    "\n"
    "Options:\n"
    "  --settings FILE  Another installation settings file (default:\n"
    "                   " DISHMERE_INSTALL_SETTINGS
    ").\n"
    "  --stdin          set-exit-code reads the code from standard input.\n"
    "  -h, --help       Shows this text.\n"
    "  -v, --version    Shows the version.\n"
    "\n"
    "Exit status 2: a wrong command line, or output that could not be written.\n";

// ---- Output ----

// Standard output is written at the end, whole, so that a failed write is known and said:
// a report lost on a full disk or a closed output must not pass for one delivered.
std::string output;

void Say(std::string_view text) { output += text; }

void Complain(std::string_view text) {
    std::cerr << "dishmere-admin: " << text << '\n' << std::flush;
}

int Finish(int status) {
    int error = 0;
    if (!dishmere::console::WriteAllToOutput(output, error)) {
        Complain(std::string("cannot write to standard output: ") + std::strerror(error));
        return kUsage;
    }
    return status;
}

int UsageError(const std::string& problem) {
    Complain(problem);
    std::cerr << '\n' << kUsageText << std::flush;
    return kUsage;
}

// ---- Reading the code ----

enum class LineRead { Read, End, TooLong };

// One line of standard input without its line end (LF or CR LF). A line longer than any code
// the prompt could take is not read to its end.
LineRead ReadLine(QByteArray& line) {
    // Each UTF-16 unit of the prompt's field is at most 3 bytes of UTF-8.
    constexpr qsizetype kMaxBytes = dishmere::kExitCodeMaxLength * 3 + 1;
    line.clear();
    for (;;) {
        const int c = std::cin.get();
        if (c == std::char_traits<char>::eof()) {
            if (line.isEmpty()) return LineRead::End;
            break;
        }
        if (c == '\n') break;
        if (line.size() >= kMaxBytes) return LineRead::TooLong;
        line.append(static_cast<char>(c));
    }
    if (line.endsWith('\r')) line.chop(1);
    return LineRead::Read;
}

// Reads a line from the terminal without showing it.
LineRead ReadHidden(const char* prompt, QByteArray& line) {
    std::cerr << prompt << std::flush;
    const bool hidden = dishmere::console::HideInputEcho();
    const LineRead read = ReadLine(line);
    if (hidden) dishmere::console::RestoreInputEcho();
    std::cerr << '\n';
    return read;
}

int SetExitCode(bool fromStdin, const QString& settingsFile) {
    const std::string file = settingsFile.toStdString();
    QByteArray bytes;
    LineRead read = LineRead::Read;
    if (fromStdin) {
        read = dishmere::console::InputIsTerminal() ? ReadHidden("Exit code: ", bytes)
                                                    : ReadLine(bytes);
        if (read == LineRead::End) {
            Complain("no code on standard input; nothing was changed.");
            return kRefused;
        }
    } else {
        if (!dishmere::console::InputIsTerminal()) {
            return UsageError("standard input is not a terminal: give the code with --stdin.");
        }
        QByteArray again;
        read = ReadHidden("New exit code: ", bytes);
        if (read == LineRead::Read) {
            const LineRead second = ReadHidden("Type it again: ", again);
            if (second == LineRead::End) {
                Complain("no code given; nothing was changed.");
                return kRefused;
            }
            if (second == LineRead::Read && bytes != again) {
                Complain("the two codes differ; nothing was changed. Run the command again.");
                return kRefused;
            }
        }
        if (read == LineRead::End) {
            Complain("no code given; nothing was changed.");
            return kRefused;
        }
    }
    if (read == LineRead::TooLong) {
        Complain("the code is longer than the " + std::to_string(dishmere::kExitCodeMaxLength) +
                 " characters that the exit prompt takes; nothing was changed.");
        return kRefused;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString code = utf8(bytes);
    if (utf8.hasError()) {
        Complain("the code is not valid UTF-8 text; nothing was changed.");
        return kRefused;
    }
    const dishmere::NewExitCodeCheck check = dishmere::CheckNewExitCode(code);
    if (!check.refusal.isEmpty()) {
        Complain(check.refusal.toStdString() + "; nothing was changed.");
        return kRefused;
    }
    if (!check.warning.isEmpty()) Complain("warning: " + check.warning.toStdString() + ".");

    const auto hash = dishmere::HashExitCode(code);
    if (!hash) {
        Complain("the code could not be hashed (out of memory?); nothing was changed.");
        return kRefused;
    }
    const dishmere::ExitCodeWrite written = dishmere::WriteExitCodeHash(settingsFile, *hash);
    if (!written) {
        Complain(written.error.toStdString() + " The exit code was not changed.");
        return kRefused;
    }
    std::cerr << "The exit code is set in " << file << ".\n";
    for (const QString& warning : written.warnings) {
        Complain("warning: " + warning.toStdString() + ".");
    }
    return kDone;
}

int CheckExitCode(const QString& settingsFile) {
    const std::string file = settingsFile.toStdString();
    dishmere::ExitCodeStatus status;
    if (dishmere::ReadExitCodeHash(settingsFile, &status)) {
        Say("An exit code is set up in " + file + ".\n");
        const QFileInfo info(settingsFile);
        if (!info.permissions().testFlag(QFileDevice::ReadOther)) {
            Say("Note: " + file +
                " is not readable by all users. The program runs as the counter user, who "
                "must be able to read it (for example: chmod a+r " +
                file + ").\n");
        }
        return kDone;
    }
    using Problem = dishmere::ExitCodeProblem;
    const std::string reason = status.reason.toStdString();
    switch (status.problem) {
        case Problem::NoFile:
        case Problem::NotSet:
            Say("No exit code is set up: " + reason +
                " File > Exit lets nobody out. Set one with: dishmere-admin set-exit-code\n");
            break;
        case Problem::Untrusted:
        case Problem::Unreadable:
            Say("No exit code can be used from " + file + ": " + reason +
                " File > Exit lets nobody out until this is put right.\n");
            break;
        default:
            Say("No exit code can be used from " + file + ": " + reason +
                " File > Exit lets nobody out. Set the code again with: dishmere-admin "
                "set-exit-code\n");
            break;
    }
    return kRefused;
}

// The price list named on the command line: a directory stands for its Prices.txt, unless it
// is itself named Prices.txt, the fault of a directory in the file's place.
std::string PriceListPath(const std::string& given) {
    const QFileInfo info(QString::fromStdString(given));
    if (!info.isDir() || info.fileName() == QLatin1String("Prices.txt")) return given;
    return given + (given.ends_with('/') ? "" : "/") + "Prices.txt";
}

int CheckPrices(const std::string& file) {
    std::string folder = file.substr(0, file.find_last_of('/') + 1);
    if (folder.empty()) folder = "./";
    const dishmere::PriceListReport report =
        dishmere::CheckPriceList(file, folder, [](const std::string& path) {
            using Kind = dishmere::PictureOutcome::Kind;
            dishmere::PictureFault fault = dishmere::PictureFault::None;
            if (dishmere::ReadPictureFile(QString::fromStdString(path),
                                          dishmere::kPictureAllocationLimitMiB, &fault)) {
                return dishmere::PictureOutcome(Kind::Loads);
            }
            return dishmere::PictureOutcome(
                fault == dishmere::PictureFault::CutShort ? Kind::CutShort : Kind::Unreadable);
        });
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& problem : report.problems) {
        const bool error = problem.severity != dishmere::PriceListProblem::Severity::Warning;
        // An entry that sums up the problems of one kind past the first hundred counts all.
        (error ? errors : warnings) += problem.count;
        Say(file);
        if (problem.line != 0) Say(":" + std::to_string(problem.line));
        Say(error ? ": error: " : ": warning: ");
        Say(problem.text);
        Say("\n");
    }
    const auto count = [](std::size_t n, const char* thing) {
        return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
    };
    Say(file + ": " + count(report.records, "record") + ", " + count(report.brands, "brand") +
        "; " + count(errors, "error") + ", " + count(warnings, "warning") + ".\n");
    if (!report.complete) {
        Say("The check could not finish, so whether the program would start with this price "
            "list is not known.\n");
        return kRefused;
    }
    if (report.Passes()) {
        Say("The program would start and could price every brand.\n");
        return kDone;
    }
    if (report.WouldStart()) {
        Say("The program would start, but some brands cannot be priced.\n");
    } else if (report.fileMissing) {
        Say("The program would not start: it would say that a file it needs is missing.\n");
    } else {
        Say("The program would not start with this price list: it would say \"Unexpected "
            "error has occurred\". Correct the errors above.\n");
    }
    return kRefused;
}

int Run(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});
    const QCommandLineOption settings("settings", {}, "FILE");
    const QCommandLineOption fromStdin("stdin");
    parser.addOptions({help, version, settings, fromStdin});
    if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());

    if (parser.isSet(help)) {
        Say(kUsageText);
        return Finish(kDone);
    }
    if (parser.isSet(version)) {
        Say("dishmere-admin " DISHMERE_VERSION "\n");
        return Finish(kDone);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return UsageError("no command given.");
    const QString command = positional.front();
    const QStringList operands = positional.mid(1);

    const auto onlyFor = [&](const QCommandLineOption& option, const char* commands) {
        if (!parser.isSet(option)) return false;
        UsageError("--" + option.names().back().toStdString() + " is an option of " + commands +
                   " only.");
        return true;
    };
    const auto tooMany = [&](qsizetype allowed) {
        if (operands.size() <= allowed) return false;
        UsageError("unexpected argument \"" + operands[allowed].toStdString() + "\".");
        return true;
    };
    QString settingsFile = QString::fromUtf8(DISHMERE_INSTALL_SETTINGS);
    if (parser.isSet(settings)) {
        settingsFile = parser.value(settings);
        if (settingsFile.isEmpty()) return UsageError("--settings needs a file name.");
    }

    if (command == QLatin1String("set-exit-code")) {
        if (tooMany(0)) return kUsage;
        return Finish(SetExitCode(parser.isSet(fromStdin), settingsFile));
    }
    if (command == QLatin1String("check-exit-code")) {
        if (tooMany(0) || onlyFor(fromStdin, "set-exit-code")) return kUsage;
        return Finish(CheckExitCode(settingsFile));
    }
    if (command == QLatin1String("check-prices")) {
        if (tooMany(1) || onlyFor(fromStdin, "set-exit-code") ||
            onlyFor(settings, "set-exit-code and check-exit-code")) {
            return kUsage;
        }
        const std::string given = operands.isEmpty() ? std::string(DISHMERE_DATA_DIR) + "Prices.txt"
                                                     : operands.front().toStdString();
        return Finish(CheckPrices(PriceListPath(given)));
    }
    return UsageError("unknown command \"" + command.toStdString() + "\".");
}

}  // namespace

int main(int argc, char* argv[]) {
    dishmere::console::KeepStandardStreamsTaken();
    QCoreApplication application(argc, argv);
    return Run(QCoreApplication::arguments());
}
