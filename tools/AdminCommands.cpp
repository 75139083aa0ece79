#include "tools/AdminCommands.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string_view>

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include "app/files/DurableFile.h"
#include "app/files/PictureFile.h"
#include "app/password/ExitPassword.h"
#include "tools/AdminConsole.h"
#include "tools/CheckProblems.h"
#include "tools/InstallationCheck.h"
#include "tools/PriceListCheck.h"

namespace dishmere::admin {

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// Reading the code.

enum class LineRead { Read, End, TooLong };

// One line of standard input without its line end (LF or CR LF). A line longer than any code
// the prompt could take is not read to its end.
LineRead ReadLine(QByteArray& line) {
    // Each UTF-16 unit of the prompt's field is at most 3 bytes of UTF-8.
    constexpr qsizetype kMaxBytes = kExitPasswordMaxLength * 3 + 1;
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
    const bool hidden = console::HideInputEcho();
    const LineRead read = ReadLine(line);
    if (hidden) console::RestoreInputEcho();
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

CommandOutcome Refused(const std::string& why) { return {kRefused, std::string(), why + "\n"}; }

}  // namespace

CommandOutcome SetExitPassword(bool fromStdin, const std::string& file, const std::string& again) {
    const QString settingsFile = QString::fromStdString(file);
    // Said before the code is asked for, so that nobody types it twice for nothing.
    if (const QString folder = FolderNotWritable(settingsFile); !folder.isEmpty()) {
        return Refused("you may not write " + file + " (the folder " + folder.toStdString() +
                       " is not writable by you); nothing was changed. " +
                       console::AsAdministrator(again));
    }
    QByteArray bytes;
    LineRead read = LineRead::Read;
    if (fromStdin) {
        read = console::InputIsTerminal() ? ReadHidden("Exit code: ", bytes) : ReadLine(bytes);
        if (read == LineRead::End) {
            return Refused("no code on standard input; nothing was changed.");
        }
    } else {
        if (!console::InputIsTerminal()) {
            return {kUsage, std::string(),
                    "standard input is not a terminal: give the code with --stdin.\n"};
        }
        QByteArray repeated;
        read = ReadHidden("New exit code: ", bytes);
        if (read == LineRead::Read) {
            const LineRead second = ReadHidden("Type it again: ", repeated);
            if (second == LineRead::End) return Refused("no code given; nothing was changed.");
            if (second == LineRead::Read && bytes != repeated) {
                return Refused("the two codes differ; nothing was changed. Run the command again.");
            }
        }
        if (read == LineRead::End) return Refused("no code given; nothing was changed.");
    }
    if (read == LineRead::TooLong) {
        return Refused("the code is longer than the " + std::to_string(kExitPasswordMaxLength) +
                       " characters that the exit prompt takes; nothing was changed.");
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString code = utf8(bytes);
    if (utf8.hasError()) return Refused("the code is not valid UTF-8 text; nothing was changed.");
    const NewExitPasswordCheck check = CheckNewExitPassword(code);
    if (!check.refusal.isEmpty()) {
        return Refused(check.refusal.toStdString() + "; nothing was changed.");
    }
    CommandOutcome outcome;
    if (!check.warning.isEmpty()) {
        outcome.errors += "warning: " + check.warning.toStdString() + ".\n";
    }

    const auto hash = HashExitPassword(code);
    if (!hash) {
        return Refused("the code could not be hashed (out of memory?); nothing was changed.");
    }
    const ExitPasswordWrite written = WriteExitPasswordHash(settingsFile, *hash);
    if (!written) {
        outcome.status = kRefused;
        outcome.errors += written.error.toStdString() + " The exit code was not changed.\n";
        return outcome;
    }
    // The command's result, on standard output as every command's is; the prompts and the
    // warnings stay on standard error.
    outcome.output = "The exit code is set in " + file + ".\n";
    for (const QString& warning : written.warnings) {
        outcome.errors += "warning: " + warning.toStdString() + ".\n";
    }
    return outcome;
}

CommandOutcome CheckExitPassword(const std::string& file) {
    const QString settingsFile = QString::fromStdString(file);
    CommandOutcome outcome;
    ExitPasswordStatus status;
    if (ReadExitPasswordHash(settingsFile, &status)) {
        outcome.output = "An exit code is set up in " + file + ".\n";
        const QFileInfo info(settingsFile);
        if (!info.permissions().testFlag(QFileDevice::ReadOther)) {
            outcome.output += "Note: " + file +
                              " is not readable by all users. The program runs as the counter "
                              "user, who must be able to read it (for example: chmod a+r " +
                              file + ").\n";
        }
        return outcome;
    }
    outcome.status = kRefused;
    using Problem = ExitPasswordProblem;
    const std::string reason = status.reason.toStdString();
    switch (status.problem) {
        case Problem::NoFile:
        case Problem::NotSet:
            outcome.output = "No exit code is set up: " + reason +
                             " File > Exit lets nobody out. Set one with: dishmere-admin "
                             "set-exit-code\n";
            break;
        case Problem::Untrusted:
        case Problem::Unreadable:
            outcome.output = "No exit code can be used from " + file + ": " + reason +
                             " File > Exit lets nobody out until this is put right.\n";
            break;
        default:
            outcome.output = "No exit code can be used from " + file + ": " + reason +
                             " File > Exit lets nobody out. Set the code again with: "
                             "dishmere-admin set-exit-code\n";
            break;
    }
    return outcome;
}

namespace {

// The price list named on the command line: a directory stands for its Prices.txt, unless it
// is itself named Prices.txt, the fault of a directory in the file's place.
// Paths are the system's own (C:\StoreData\China\ on Windows), taken apart by its rules.
std::string PriceListPath(const std::string& given) {
    const QFileInfo info(QString::fromStdString(given));
    if (!info.isDir() || info.fileName() == QLatin1String("Prices.txt")) return given;
    return durable::Utf8Name(pricecheck::PathOf(given) / "Prices.txt");
}

std::string Count(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Whether `folder` is the data folder `dataFolder`: the same folder, or the same name when it
// cannot be looked at (run by a user who may not enter a folder on the way).
bool IsFolder(const std::string& folder, const std::string& dataFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto normal = [&error](const std::string& name) {
        return pricecheck::WithoutTrailingSeparator(
            fs::absolute(pricecheck::PathOf(name), error).lexically_normal());
    };
    const fs::path a = normal(folder), b = normal(dataFolder);
    return a == b || fs::equivalent(a, b, error);
}

}  // namespace

CommandOutcome CheckPrices(const std::string& given, const std::string& dataFolder) {
    const std::string file = PriceListPath(given);
    // The price list's folder, with the system's separator at its end.
    const std::filesystem::path parent = pricecheck::PathOf(file).parent_path();
    const std::string folder = parent.empty() ? std::string("./") : durable::Utf8Name(parent / "");
    PriceListCheckOptions options;
    options.othersMustRead = console::RunsAsRoot();
    if (IsFolder(folder, dataFolder)) {
        options.changeableByOthers = [](const std::string& path) {
            const std::string why = installation::ChangeableByOthers(path);
            return why.empty() ? why
                               : installation::OthersThanAdministrators() +
                                     " could change what the counter reads: " + why;
        };
    } else {
        // A list prepared for publish: judged as publish would judge it there.
        options.publishedTo = dataFolder;
    }
    const PriceListReport report = CheckPriceList(file, folder, installation::LoadPicture, options);
    CommandOutcome outcome;
    std::string& out = outcome.output;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    using Severity = PriceListProblem::Severity;
    for (const auto& problem : report.problems) {
        // An entry that sums up the problems of one kind past the first hundred counts all.
        if (problem.severity != Severity::Note)
            (problem.IsError() ? errors : warnings) += problem.count;
        out += file;
        if (problem.line != 0) out += ":" + std::to_string(problem.line);
        out += problem.IsError()                    ? ": error: "
               : problem.severity == Severity::Note ? ": note: "
                                                    : ": warning: ";
        out += problem.text + "\n";
    }
    out += file + ": " + Count(report.records, "record") + ", " + Count(report.brands, "brand") +
           "; " + Count(errors, "error") + ", " + Count(warnings, "warning") + ".\n";
    outcome.status = kRefused;
    if (!report.complete) {
        out +=
            "The check could not finish, so whether the program would start with this price "
            "list is not known.\n";
        return outcome;
    }
    if (report.Passes()) {
        out += "The program would start and could price every brand.\n";
        outcome.status = kDone;
        return outcome;
    }
    const auto has = [&report](Severity severity) {
        return std::any_of(
            report.problems.begin(), report.problems.end(),
            [severity](const auto& problem) { return problem.severity == severity; });
    };
    if (report.fileMissing) {
        out += "The program would not start: it would say that a file it needs is missing.\n";
    } else if (!report.WouldStart()) {
        out +=
            "The program would not start with this price list: it would say \"Unexpected "
            "error has occurred\". Correct the errors above.\n";
    } else if (has(Severity::Unpriceable)) {
        out += "The program would start, but some brands cannot be priced.\n";
    } else if (has(Severity::Unseen)) {
        out += "The program would start, but the counter user could not see some pictures.\n";
    } else if (has(Severity::Changeable)) {
        out += "The program would start and could price every brand, but " +
               installation::OthersThanAdministrators() +
               " could change its prices: put right the errors above.\n";
    } else {
        out +=
            "The program would start and could price every brand, but publish refuses this "
            "list: put right the errors above.\n";
    }
    return outcome;
}

CommandOutcome CheckInstallation(const std::string& dataDirectory,
                                 const std::string& settingsFile) {
    std::string data = dataDirectory;
    if (!data.ends_with('/') && !data.ends_with('\\')) data += '/';
    const auto checks = installation::CheckInstallation(
        {QCoreApplication::applicationDirPath().toStdString(), data,
         QString::fromStdString(settingsFile), console::RunsAsRoot()});
    return {installation::CounterWouldWork(checks) ? kDone : kRefused, installation::Report(checks),
            std::string()};
}

}  // namespace dishmere::admin
