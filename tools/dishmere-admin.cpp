// dishmere-admin: sets up and checks an installation of Dishmere.
//
//   dishmere-admin [--settings FILE] set-exit-code [--stdin]
//   dishmere-admin [--settings FILE] check-exit-code
//   dishmere-admin check-prices [FILE|DIRECTORY]
//   dishmere-admin publish FOLDER [--to DATA_DIR] [--dry-run]
//   dishmere-admin rollback [--to DATA_DIR]
//   dishmere-admin [--settings FILE] check-installation [--data DIRECTORY]
//   dishmere-admin export [--from FILE] [--to TABLE.csv]
//   dishmere-admin import TABLE --to FILE
//
// set-exit-code asks twice for the exit password without echo (or reads one line from standard
// input with --stdin) and stores only its salted hash in the installation settings file.
// check-prices reads a price list with the program's own reader and reports every problem.
// publish checks a new list and puts it and its pictures in place atomically; rollback puts
// the list it replaced back (Publish.h).
//
// Exit status: 0 done or all well, 1 refused or problems found, 2 a wrong command line or a
// report that could not be written.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include "BuildConfig.h"
#include "app/files/PictureFile.h"
#include "app/password/ExitPassword.h"
#include "tools/AdminConsole.h"
#include "tools/CheckProblems.h"
#include "tools/InstallationCheck.h"
#include "tools/PriceListCheck.h"
#include "tools/Publish.h"
#include "tools/SpreadsheetCommands.h"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// The help text, around the settings file's protection, which is the platform's.
constexpr std::string_view kUsageStart =
    "Usage: dishmere-admin [--settings FILE] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  set-exit-code [--stdin]\n"
    "      Sets the code that File > Exit asks for. Only a salted hash of the code is\n"
    "      stored, in the installation settings file. The code is asked for twice and\n"
    "      not shown; with --stdin it is the first line of standard input (for\n"
    "      scripts).\n"
    "      The file is ";
constexpr std::string_view kUsageEnd =
    ".\n"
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
    "  publish FOLDER [--to DATA_DIR] [--dry-run]\n"
    "      Puts the Prices.txt and brand pictures of FOLDER in place in the data folder,\n"
    "      the way to change prices. The list is checked as check-prices does; it is\n"
    "      refused on an error or a brand picture found neither in FOLDER nor in the data\n"
    "      folder. Prints what changes (brands, prices old -> new, pictures), then puts\n"
    "      each file in place atomically, Prices.txt last, so that a counter starting\n"
    "      meanwhile reads the old list or the new one. Counters read the new list at\n"
    "      their next start. The list replaced is kept in DATA_DIR/.dishmere/previous/.\n"
    "      --dry-run stops after printing what would change.\n"
    "  rollback [--to DATA_DIR]\n"
    "      Puts back the list (and pictures) that the last publish replaced, the same\n"
    "      way, and prints what changes back. Rollback again to undo it.\n"
    "      Default DATA_DIR: " DISHMERE_DATA_DIR
    "\n"
    "  check-installation [--data DIRECTORY]\n"
    "      Checks what a counter on this machine needs, one line a check: the program's\n"
    "      files, the data folder, the price list and its pictures, the exit code and\n"
    "      the place of the one-copy lock. Exit status 0 when a counter would start and\n"
    "      could be left with the exit code, 1 otherwise.\n"
    "  export [--from FILE] [--to TABLE.csv]\n"
    "      Writes the price list FILE (default: " DISHMERE_DATA_DIR
    "Prices.txt) as a\n"
    "      table for a spreadsheet, one row per brand, to TABLE.csv or to standard\n"
    "      output. Says what becomes of records that do not fit a plain row.\n"
    "  import TABLE --to FILE\n"
    "      Turns a table saved by a spreadsheet (CSV or Unicode text) back into a\n"
    "      price list FILE. Refuses, naming the row and column, any cell it cannot\n"
    "      read for certain; FILE is then left as it was.\n"
    "\n"
    "Options:\n"
    "  --settings FILE  Another installation settings file (default:\n"
    "                   " DISHMERE_INSTALL_SETTINGS
    ").\n"
    "  --stdin          set-exit-code reads the code from standard input.\n"
    "  --to DATA_DIR    The data folder that publish and rollback change, such as a\n"
    "                   mounted share of another counter; for export and import, the\n"
    "                   file they write.\n"
    "  --dry-run        publish only shows what would change.\n"
    "  --data DIRECTORY Another data directory for check-installation (default:\n"
    "                   " DISHMERE_DATA_DIR
    ").\n"
    "  --from FILE      The price list that export reads.\n"
    "  -h, --help       Shows this text.\n"
    "  -v, --version    Shows the version.\n"
    "\n"
    "Exit status 2: a wrong command line, or output that could not be written.\n";

// Output.

// Standard output is written at the end, whole, so that a failed write is known and said:
// a report lost on a full disk or a closed output must not pass for one delivered.
std::string output;

void Say(std::string_view text) { output += text; }

std::string UsageText() {
    return std::string(kUsageStart) + std::string(dishmere::console::SettingsFileProtection()) +
           std::string(kUsageEnd);
}

void Complain(std::string_view text) {
    std::cerr << "dishmere-admin: " << text << '\n' << std::flush;
}

// A command's messages for standard error, one a line, each under the program's name.
void ComplainOfEach(std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        Complain(lines.substr(0, end));
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
}

int Finish(int status) {
    int error = 0;
    if (!dishmere::console::WriteAllToOutput(output, error)) {
        Complain(std::string("cannot write to standard output: ") + std::strerror(error));
        return kUsage;
    }
    return status;
}

// A wrong command line is said in one line, with where to read the usage, as GNU tools do.
int UsageError(const std::string& problem) {
    Complain(problem);
    std::cerr << "Try 'dishmere-admin --help'.\n" << std::flush;
    return kUsage;
}

// Reading the code.

enum class LineRead { Read, End, TooLong };

// One line of standard input without its line end (LF or CR LF). A line longer than any code
// the prompt could take is not read to its end.
LineRead ReadLine(QByteArray& line) {
    // Each UTF-16 unit of the prompt's field is at most 3 bytes of UTF-8.
    constexpr qsizetype kMaxBytes = dishmere::kExitPasswordMaxLength * 3 + 1;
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

// The folder that may not be written by this user where set-exit-code must write: the
// settings file's own, or the nearest one above it that exists when it is to be made. Empty
// when the write may go ahead (what is no folder is left for the writer to report).
QString FolderNotWritable(const QString& settingsFile) {
    QString folder = QFileInfo(settingsFile).absolutePath();
    for (;;) {
        const QFileInfo info(folder);
        if (info.exists()) return info.isDir() && !info.isWritable() ? folder : QString();
        const QString up = info.absolutePath();
        if (up == folder) return QString();
        folder = up;
    }
}

int SetExitPassword(bool fromStdin, const QString& settingsFile, bool settingsGiven) {
    const std::string file = settingsFile.toStdString();
    // Said before the code is asked for, so that nobody types it twice for nothing.
    if (const QString folder = FolderNotWritable(settingsFile); !folder.isEmpty()) {
        std::string again = "dishmere-admin";
        if (settingsGiven) again += " --settings '" + file + "'";
        again += fromStdin ? " set-exit-code --stdin" : " set-exit-code";
        Complain("you may not write " + file + " (the folder " + folder.toStdString() +
                 " is not writable by you); nothing was changed. " +
                 dishmere::console::AsAdministrator(again));
        return kRefused;
    }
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
        Complain("the code is longer than the " + std::to_string(dishmere::kExitPasswordMaxLength) +
                 " characters that the exit prompt takes; nothing was changed.");
        return kRefused;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString code = utf8(bytes);
    if (utf8.hasError()) {
        Complain("the code is not valid UTF-8 text; nothing was changed.");
        return kRefused;
    }
    const dishmere::NewExitPasswordCheck check = dishmere::CheckNewExitPassword(code);
    if (!check.refusal.isEmpty()) {
        Complain(check.refusal.toStdString() + "; nothing was changed.");
        return kRefused;
    }
    if (!check.warning.isEmpty()) Complain("warning: " + check.warning.toStdString() + ".");

    const auto hash = dishmere::HashExitPassword(code);
    if (!hash) {
        Complain("the code could not be hashed (out of memory?); nothing was changed.");
        return kRefused;
    }
    const dishmere::ExitPasswordWrite written =
        dishmere::WriteExitPasswordHash(settingsFile, *hash);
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

int CheckExitPassword(const QString& settingsFile) {
    const std::string file = settingsFile.toStdString();
    dishmere::ExitPasswordStatus status;
    if (dishmere::ReadExitPasswordHash(settingsFile, &status)) {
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
    using Problem = dishmere::ExitPasswordProblem;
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
// Paths are the system's own (C:\StoreData\China\ on Windows), taken apart by its rules.
std::string PriceListPath(const std::string& given) {
    const QFileInfo info(QString::fromStdString(given));
    if (!info.isDir() || info.fileName() == QLatin1String("Prices.txt")) return given;
    return dishmere::pricecheck::Utf8Of(dishmere::pricecheck::PathOf(given) / "Prices.txt");
}

int CheckPrices(const std::string& file) {
    // The price list's folder, with the system's separator at its end.
    const std::filesystem::path parent = dishmere::pricecheck::PathOf(file).parent_path();
    const std::string folder =
        parent.empty() ? std::string("./") : dishmere::pricecheck::Utf8Of(parent / "");
    const dishmere::PriceListReport report = dishmere::CheckPriceList(
        file, folder,
        [](const std::string& path) {
            using Kind = dishmere::PictureOutcome::Kind;
            dishmere::PictureFault fault = dishmere::PictureFault::None;
            if (dishmere::ReadPictureFile(QString::fromStdString(path),
                                          dishmere::kPictureAllocationLimitMiB, &fault)) {
                return dishmere::PictureOutcome(Kind::Loads);
            }
            return dishmere::PictureOutcome(
                fault == dishmere::PictureFault::CutShort ? Kind::CutShort : Kind::Unreadable);
        },
        dishmere::console::RunsAsRoot());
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
    const bool unpriceable =
        std::any_of(report.problems.begin(), report.problems.end(), [](const auto& problem) {
            return problem.severity == dishmere::PriceListProblem::Severity::Unpriceable;
        });
    if (report.WouldStart() && !unpriceable) {
        Say("The program would start, but the counter user could not see some pictures.\n");
    } else if (report.WouldStart()) {
        Say("The program would start, but some brands cannot be priced.\n");
    } else if (report.fileMissing) {
        Say("The program would not start: it would say that a file it needs is missing.\n");
    } else {
        Say("The program would not start with this price list: it would say \"Unexpected "
            "error has occurred\". Correct the errors above.\n");
    }
    return kRefused;
}

int CheckInstallation(const QString& dataDirectory, const QString& settingsFile) {
    std::string data =
        dataDirectory.isEmpty() ? std::string(DISHMERE_DATA_DIR) : dataDirectory.toStdString();
    if (!data.ends_with('/') && !data.ends_with('\\')) data += '/';
    const auto checks = dishmere::installation::CheckInstallation(
        {QCoreApplication::applicationDirPath().toStdString(), data, settingsFile});
    Say(dishmere::installation::Report(checks));
    return dishmere::installation::CounterWouldWork(checks) ? kDone : kRefused;
}

int Run(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});
    const QCommandLineOption settings("settings", {}, "FILE");
    const QCommandLineOption fromStdin("stdin");
    const QCommandLineOption to("to", {}, "PATH");
    const QCommandLineOption dryRun("dry-run");
    const QCommandLineOption data("data", {}, "DIRECTORY");
    const QCommandLineOption from("from", {}, "FILE");
    parser.addOptions({help, version, settings, fromStdin, to, dryRun, data, from});
    if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());

    if (parser.isSet(help)) {
        Say(UsageText());
        return Finish(kDone);
    }
    if (parser.isSet(version)) {
        Say("dishmere-admin " DISHMERE_VERSION "\n");
        return Finish(kDone);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return UsageError("no command given.");
    const QString& command = positional.front();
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

    if (command != QLatin1String("publish") && command != QLatin1String("rollback") &&
        command != QLatin1String("export") && command != QLatin1String("import") &&
        onlyFor(to, "publish, rollback, export and import")) {
        return kUsage;
    }
    if (command != QLatin1String("publish") && onlyFor(dryRun, "publish")) {
        return kUsage;
    }
    if (command != QLatin1String("export") && onlyFor(from, "export")) {
        return kUsage;
    }
    if (command != QLatin1String("check-installation") && onlyFor(data, "check-installation")) {
        return kUsage;
    }
    if (parser.isSet(data) && parser.value(data).isEmpty()) {
        return UsageError("--data needs a folder name.");
    }
    if (command == QLatin1String("check-installation")) {
        if (tooMany(0) || onlyFor(fromStdin, "set-exit-code")) return kUsage;
        return Finish(
            CheckInstallation(parser.isSet(data) ? parser.value(data) : QString(), settingsFile));
    }
    if (command == QLatin1String("set-exit-code")) {
        if (tooMany(0)) return kUsage;
        return Finish(
            SetExitPassword(parser.isSet(fromStdin), settingsFile, parser.isSet(settings)));
    }
    if (command == QLatin1String("check-exit-code")) {
        if (tooMany(0) || onlyFor(fromStdin, "set-exit-code")) return kUsage;
        return Finish(CheckExitPassword(settingsFile));
    }
    if (command == QLatin1String("check-prices")) {
        if (tooMany(1) || onlyFor(fromStdin, "set-exit-code") ||
            onlyFor(settings, "set-exit-code, check-exit-code and check-installation")) {
            return kUsage;
        }
        const std::string given = operands.isEmpty() ? std::string(DISHMERE_DATA_DIR) + "Prices.txt"
                                                     : operands.front().toStdString();
        return Finish(CheckPrices(PriceListPath(given)));
    }
    if (command == QLatin1String("publish") || command == QLatin1String("rollback")) {
        const bool publish = command == QLatin1String("publish");
        if (tooMany(publish ? 1 : 0) || onlyFor(fromStdin, "set-exit-code") ||
            onlyFor(settings, "set-exit-code, check-exit-code and check-installation") ||
            (!publish && onlyFor(dryRun, "publish"))) {
            return kUsage;
        }
        if (publish && operands.isEmpty())
            return UsageError("publish needs the FOLDER to publish.");
        std::string target = DISHMERE_DATA_DIR;
        if (parser.isSet(to)) {
            target = parser.value(to).toStdString();
            if (target.empty()) return UsageError("--to needs a data folder.");
        }
        const dishmere::CommandOutcome outcome =
            publish
                ? dishmere::Publish({operands.front().toStdString(), target, parser.isSet(dryRun)})
                : dishmere::Rollback(target);
        Say(outcome.output);
        ComplainOfEach(outcome.errors);
        return Finish(outcome.status);
    }
    if (command == QLatin1String("export") || command == QLatin1String("import")) {
        const bool exporting = command == QLatin1String("export");
        if (tooMany(exporting ? 0 : 1) || onlyFor(fromStdin, "set-exit-code") ||
            onlyFor(settings, "set-exit-code, check-exit-code and check-installation") ||
            (!exporting && onlyFor(from, "export"))) {
            return kUsage;
        }
        if (!exporting && operands.isEmpty()) return UsageError("import needs the table to read.");
        if (!exporting && !parser.isSet(to)) {
            return UsageError("import needs --to FILE, the price list to write.");
        }
        if ((parser.isSet(to) && parser.value(to).isEmpty()) ||
            (parser.isSet(from) && parser.value(from).isEmpty())) {
            return UsageError("--from and --to need a file name.");
        }
        const std::string target = parser.value(to).toStdString();
        const dishmere::CommandOutcome outcome =
            exporting ? dishmere::admin::ExportCommand(
                            parser.isSet(from) ? parser.value(from).toStdString()
                                               : std::string(DISHMERE_DATA_DIR) + "Prices.txt",
                            target)
                      : dishmere::admin::ImportCommand(operands.front().toStdString(), target);
        ComplainOfEach(outcome.errors);
        Say(outcome.output);
        return Finish(outcome.status);
    }
    return UsageError("unknown command \"" + command.toStdString() + "\".");
}

}  // namespace

int main(int argc, char* argv[]) {
    dishmere::console::KeepStandardStreamsTaken();
    QCoreApplication application(argc, argv);
    return Run(QCoreApplication::arguments());
}
