#include "tools/CommandTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include "BuildConfig.h"
#include "tools/AdminCommands.h"
#include "tools/AdminConsole.h"
#include "tools/InstallationCheck.h"
#include "tools/Publish.h"
#include "tools/SpreadsheetCommands.h"
#include "tools/VersionStore.h"

namespace dishmere::admin {

namespace {

constexpr int kUsage = 2;

// The table's rows run these: each takes its operands and options from the invocation.

CommandOutcome RunSetExitCode(const Invocation& given) {
    return SetExitPassword(given.Has("stdin"), given.Value("settings"), given.again);
}

CommandOutcome RunCheckExitCode(const Invocation& given) {
    return CheckExitPassword(given.Value("settings"));
}

CommandOutcome RunCheckPrices(const Invocation& given) {
    return CheckPrices(given.Operand(0), DISHMERE_DATA_DIR);
}

CommandOutcome RunPublish(const Invocation& given) {
    return Publish({given.Operand(0), given.Value("to"), given.Has("dry-run"), given.again,
                    DISHMERE_DATA_DIR});
}

CommandOutcome RunRollback(const Invocation& given) {
    std::optional<std::uint64_t> version;
    if (const std::string number = given.Operand(0); !number.empty()) {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size() || value == 0) {
            return {kUsage, std::string(),
                    "rollback needs the number of a version, not '" + number +
                        "' (dishmere-admin history lists them)\n"};
        }
        version = value;
    }
    return Rollback(
        {given.Value("to"), version, given.Has("dry-run"), given.again, DISHMERE_DATA_DIR});
}

CommandOutcome RunHistory(const Invocation& given) { return History({given.Value("to")}); }

CommandOutcome RunCheckInstallation(const Invocation& given) {
    return CheckInstallation(given.Value("data"), given.Value("settings"));
}

CommandOutcome RunExport(const Invocation& given) {
    return ExportCommand(given.Value("from"), given.Value("to"));
}

CommandOutcome RunImport(const Invocation& given) {
    return ImportCommand(given.Operand(0), given.Value("to"));
}

Argument Settings(const std::string& help) {
    return {.name = "settings",
            .valueName = "FILE",
            .kind = ArgumentKind::File,
            .help = "The installation settings file " + help + ".",
            .fallback = DISHMERE_INSTALL_SETTINGS};
}

Argument DataFolder(const std::string& help) {
    return {.name = "to",
            .valueName = "DATA_DIR",
            .kind = ArgumentKind::Folder,
            .help = help,
            .fallback = DISHMERE_DATA_DIR};
}

const std::string kPriceList = std::string(DISHMERE_DATA_DIR) + "Prices.txt";

std::vector<Command> MakeCommands() {
    return {
        {.name = "set-exit-code",
         .options = {Settings("to write"),
                     {.name = "stdin",
                      .help = "Reads the code from the first line of standard input (for "
                              "scripts)."}},
         .help = "Sets the code that File > Exit asks for. Only a salted hash of the code is "
                 "stored, in the installation settings file. The code is asked for twice and "
                 "not shown. The file is " +
                 std::string(console::SettingsFileProtection()) + ".",
         .run = RunSetExitCode},
        {.name = "check-exit-code",
         .options = {Settings("to read")},
         .help = "Tells whether an exit code is set up (exit status 0) or not (1), and why not. "
                 "Never shows the code or its hash.",
         .run = RunCheckExitCode},
        {.name = "check-prices",
         .operands = {{.name = "FILE|DIRECTORY",
                       .kind = ArgumentKind::FileOrFolder,
                       .help = "The price list, or the folder that holds it as Prices.txt.",
                       .fallback = kPriceList}},
         .help = "Reads a price list as the program does and reports every problem, one a line "
                 "with its line number, then a summary. Pictures are looked for in the price "
                 "list's folder. Outside the data folder the list is one to publish, judged as "
                 "publish judges it: a picture the folder lacks is the data folder's, one in "
                 "neither and a last record without a line end are errors. In the data folder, "
                 "what " +
                 installation::OthersThanAdministrators() +
                 " could change is an error. Exit status 0 when the program would start and "
                 "could price every brand and nothing is an error, 1 otherwise.",
         .run = RunCheckPrices},
        {.name = "publish",
         .operands = {{.name = "FOLDER",
                       .kind = ArgumentKind::Folder,
                       .required = true,
                       .help = "The folder of the new Prices.txt and brand pictures."}},
         .options = {DataFolder("The data folder to change, such as a mounted share of another "
                                "counter."),
                     {.name = "dry-run",
                      .help = "Stops after printing what would change; changes nothing."}},
         .help = "Puts the Prices.txt and brand pictures of FOLDER in place in the data folder, "
                 "the way to change prices. The list is checked as check-prices checks FOLDER; "
                 "it is refused on an error: a price of zero or less, a last record without a "
                 "line end, a brand picture found neither in FOLDER nor in the data folder. "
                 "Prints what changes (brands, prices old -> new, pictures), then "
                 "puts each file in place atomically, Prices.txt last, so that a counter "
                 "starting meanwhile reads the old list or the new one. Counters read the new "
                 "list at their next start. Every version published is kept, with its pictures, "
                 "in DATA_DIR/.dishmere/ (see history).",
         .run = RunPublish},
        {.name = "rollback",
         .operands = {{.name = "VERSION",
                       .kind = ArgumentKind::Number,
                       .help = "The number of the version to put back, as history lists it."}},
         .options = {DataFolder("The data folder to change back."),
                     {.name = "dry-run",
                      .help = "Stops after printing what would change back; changes nothing."}},
         .help = "Puts back the list (and pictures) that the last publish replaced, or the "
                 "kept version VERSION, the same way as publish, once it is checked as "
                 "check-prices checks a list, and prints what changes back. The list it "
                 "replaces stays kept: rollback again to return to it.",
         .run = RunRollback},
        {.name = "history",
         .options = {DataFolder("The data folder whose versions are listed.")},
         .help = "Lists the versions of the price list kept in the data folder, oldest first, "
                 "one a line: its number, when it went live, who put it there and how, and how "
                 "many brands, prices and pictures it changed. Up to " +
                 std::to_string(store::kVersionsKept) +
                 " are kept, each with its pictures, in DATA_DIR/.dishmere/.",
         .run = RunHistory},
        {.name = "check-installation",
         .options = {Settings("whose exit code is checked"),
                     {.name = "data",
                      .valueName = "DIRECTORY",
                      .kind = ArgumentKind::Folder,
                      .help = "The data directory to check.",
                      .fallback = DISHMERE_DATA_DIR}},
         .help = "Checks what a counter on this machine needs, one line a check: the program's "
                 "files, the data folder, the price list and its pictures (as check-prices "
                 "checks them, and whether " +
                 installation::OthersThanAdministrators() +
                 " could change them), the exit code and the place of the one-copy lock. Exit "
                 "status 0 when a counter would start, "
                 "could price every brand and be left with the exit code, 1 otherwise.",
         .run = RunCheckInstallation},
        {.name = "export",
         .options = {{.name = "from",
                      .valueName = "FILE",
                      .kind = ArgumentKind::File,
                      .help = "The price list to read.",
                      .fallback = kPriceList},
                     {.name = "to",
                      .valueName = "TABLE.csv",
                      .kind = ArgumentKind::File,
                      .help = "The table to write (default: standard output)."}},
         .help = "Writes the price list as a table for a spreadsheet, one row per brand. Says "
                 "what becomes of records that do not fit a plain row.",
         .run = RunExport},
        {.name = "import",
         .operands = {{.name = "TABLE",
                       .kind = ArgumentKind::File,
                       .required = true,
                       .help = "The table saved by the spreadsheet (CSV or Unicode text)."}},
         .options = {{.name = "to",
                      .valueName = "FILE",
                      .kind = ArgumentKind::File,
                      .required = true,
                      .help = "The price list to write."}},
         .help = "Turns a table saved by a spreadsheet back into a price list. Refuses, naming "
                 "the row and column, any cell it cannot read for certain; FILE is then left as "
                 "it was.",
         .run = RunImport},
    };
}

// Writing out.

// Standard output is written at the end, whole, so that a failed write is known and said:
// a report lost on a full disk or a closed output must not pass for one delivered.
std::string output;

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

// Qt's own messages (a plug-in it cannot load, say) are this command's diagnostics too.
void QtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    ComplainOfEach(qFormatLogMessage(type, context, text).toStdString());
}

int Finish(int status) {
    int error = 0;
    if (!console::WriteAllToOutput(output, error)) {
        Complain(std::string("cannot write to standard output: ") + std::strerror(error));
        return kUsage;
    }
    return status;
}

constexpr std::string_view kTryHelp = "Try 'dishmere-admin --help' for more information.\n";

// A wrong command line is said in one line, with where to read the usage, as GNU tools do.
int UsageError(const std::string& problem) {
    Complain(problem);
    std::cerr << kTryHelp << std::flush;
    return kUsage;
}

// What is wrong with a command line that the parser refused, in the words of GNU's getopt.
std::string ParseError(const QCommandLineParser& parser, const QStringList& arguments,
                       const std::set<QString>& valued) {
    // The options, up to "--" (the program's name first).
    const qsizetype dashes = arguments.indexOf("--");
    const qsizetype end = dashes < 0 ? arguments.size() : dashes;
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        if (name.size() == 1) return "invalid option -- '" + name.toStdString() + "'";
        for (qsizetype i = 1; i < end; ++i) {
            const QString& argument = arguments[i];
            if (argument == "--" + name || argument.startsWith("--" + name + "=")) {
                return "unrecognized option '" + argument.toStdString() + "'";
            }
        }
        return "unrecognized option '--" + name.toStdString() + "'";
    }
    for (qsizetype i = 1; i < end; ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith("--")) continue;
        const QString name = argument.mid(2).section('=', 0, 0);
        const bool withValue = argument.contains('=');
        if (!valued.contains(name)) {
            if (withValue) return "option '--" + name.toStdString() + "' doesn't allow an argument";
        } else if (!withValue && ++i >= end) {
            return "option '--" + name.toStdString() + "' requires an argument";
        }
    }
    std::string text = parser.errorText().toStdString();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// The help.

constexpr std::size_t kWidth = 79;

// `text` in lines of at most kWidth characters (a longer word alone on its line): the first
// begun by `first`, the others by `indent`.
std::string Wrapped(std::string_view text, const std::string& first, const std::string& indent) {
    std::string wrapped;
    std::string line = first;
    bool blank = true;  // no word on the line yet
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (word.empty()) continue;
        if (!blank && line.size() + 1 + word.size() > kWidth) {
            wrapped += line + "\n";
            line = indent;
            blank = true;
        }
        if (!blank) line += ' ';
        line += word;
        blank = false;
    }
    return wrapped + line + "\n";
}

std::string OptionName(const Argument& option) {
    std::string name = "--" + option.name;
    if (!option.valueName.empty()) name += " " + option.valueName;
    return name;
}

std::string Usage(const Command& command) {
    std::string usage = command.name;
    for (const Argument& operand : command.operands) {
        usage += operand.required ? " " + operand.name : " [" + operand.name + "]";
    }
    for (const Argument& option : command.options) {
        usage += option.required ? " " + OptionName(option) : " [" + OptionName(option) + "]";
    }
    return usage;
}

// Lines of a name and what it is, the texts in one column after the longest name.
std::string ArgumentLines(const std::vector<std::pair<std::string, std::string>>& lines,
                          const std::string& indent) {
    std::size_t longest = 0;
    for (const auto& [name, text] : lines) longest = std::max(longest, name.size());
    std::string text;
    for (const auto& [name, help] : lines) {
        const std::string column(indent.size() + longest + 2, ' ');
        text += Wrapped(help, indent + name + std::string(longest + 2 - name.size(), ' '), column);
    }
    return text;
}

std::string WithFallback(const Argument& argument) {
    return argument.fallback.empty() ? argument.help
                                     : argument.help + " Default: " + argument.fallback;
}

// What a command wants that was not given: "publish needs FOLDER, the folder of ...".
std::string Needed(const Command& command, const std::string& name, const std::string& help) {
    std::string what = help;
    if (what.ends_with('.')) what.pop_back();
    if (!what.empty())
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return command.name + " needs " + name + ", " + what;
}

// "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

std::string EmptyValue(const Argument& option) {
    const char* what = option.kind == ArgumentKind::Folder         ? "a folder name"
                       : option.kind == ArgumentKind::FileOrFolder ? "a file or folder name"
                                                                   : "a file name";
    return "--" + option.name + " needs " + what;
}

// Every option of the table once, in the order of the help.
std::vector<const Argument*> AllOptions() {
    std::vector<const Argument*> all;
    std::set<std::string> seen;
    for (const Command& command : Commands()) {
        for (const Argument& option : command.options) {
            if (seen.insert(option.name).second) all.push_back(&option);
        }
    }
    return all;
}

const Argument* OptionOf(const Command& command, std::string_view name) {
    for (const Argument& option : command.options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The command line again, to be run as it was: the command, its operands and options (after
// "--" when an operand looks like an option).
std::string Again(const Invocation& given) {
    std::string line = "dishmere-admin " + given.command->name;
    const bool dashed =
        std::any_of(given.operands.begin(), given.operands.end(),
                    [](const std::string& operand) { return operand.starts_with('-'); });
    std::string operands;
    for (const std::string& operand : given.operands) {
        operands += " " + console::QuotedArgument(operand);
    }
    if (!dashed) line += operands;
    for (const Argument& option : given.command->options) {
        const auto value = given.options.find(option.name);
        if (value == given.options.end()) continue;
        line += " --" + option.name;
        if (!option.valueName.empty()) line += " " + console::QuotedArgument(value->second);
    }
    if (dashed) line += " --" + operands;
    return line;
}

}  // namespace

std::string Invocation::Value(std::string_view option) const {
    if (const auto given = options.find(option); given != options.end()) return given->second;
    const Argument* spec = command == nullptr ? nullptr : OptionOf(*command, option);
    return spec == nullptr ? std::string() : spec->fallback;
}

std::string Invocation::Operand(std::size_t index) const {
    if (index < operands.size()) return operands[index];
    if (command == nullptr || index >= command->operands.size()) return std::string();
    return command->operands[index].fallback;
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = MakeCommands();
    return commands;
}

const std::vector<Argument>& GeneralOptions() {
    static const std::vector<Argument> options = {
        {.name = "help", .help = "Shows this text.", .letter = "h"},
        {.name = "version", .help = "Shows the version.", .letter = "v"},
    };
    return options;
}

std::string HelpText() {
    std::string text =
        "Usage: dishmere-admin COMMAND [ARGUMENTS] [OPTIONS]\n" +
        Wrapped(
            "Sets up and checks an installation of Dishmere. Options may stand before or "
            "after the command, with their value after a blank or an equals sign (--to "
            "DATA_DIR, --to=DATA_DIR); -- ends the options.",
            "", "") +
        "\nCommands:\n";
    for (const Command& command : Commands()) {
        text += "\n" + Wrapped(Usage(command), "  ", "      ");
        text += Wrapped(command.help, "      ", "      ");
        std::vector<std::pair<std::string, std::string>> lines;
        for (const Argument& operand : command.operands) {
            lines.emplace_back(operand.name, WithFallback(operand));
        }
        for (const Argument& option : command.options) {
            lines.emplace_back(OptionName(option), WithFallback(option));
        }
        text += ArgumentLines(lines, "      ");
    }
    std::vector<std::pair<std::string, std::string>> general;
    for (const Argument& option : GeneralOptions()) {
        general.emplace_back("-" + option.letter + ", --" + option.name, option.help);
    }
    text += "\nOptions:\n" + ArgumentLines(general, "  ");
    text += "\n" + Wrapped(
                       "Exit status: 0 done or all well, 1 refused or problems found, 2 a "
                       "wrong command line, or output that could not be written.",
                       "", "");
    return text;
}

int RunCommandLine(const QStringList& arguments) {
    qInstallMessageHandler(QtMessage);
    QCommandLineParser parser;
    for (const Argument& option : GeneralOptions()) {
        parser.addOption(QCommandLineOption(QStringList{QString::fromStdString(option.letter),
                                                        QString::fromStdString(option.name)}));
    }
    const std::vector<const Argument*> all = AllOptions();
    std::set<QString> valued;
    for (const Argument* option : all) {
        parser.addOption(QCommandLineOption(QString::fromStdString(option->name), QString(),
                                            QString::fromStdString(option->valueName)));
        if (!option->valueName.empty()) valued.insert(QString::fromStdString(option->name));
    }
    if (!parser.parse(arguments)) return UsageError(ParseError(parser, arguments, valued));

    if (parser.isSet("help")) {
        output += HelpText();
        return Finish(0);
    }
    if (parser.isSet("version")) {
        output += "dishmere-admin " DISHMERE_VERSION "\n";
        return Finish(0);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return UsageError("no command given");
    const std::string name = positional.front().toStdString();
    const auto command = std::find_if(Commands().begin(), Commands().end(),
                                      [&](const Command& entry) { return entry.name == name; });
    if (command == Commands().end()) return UsageError("unknown command '" + name + "'");

    Invocation given;
    given.command = &*command;
    for (const Argument* option : all) {
        const QString optionName = QString::fromStdString(option->name);
        if (!parser.isSet(optionName)) continue;
        const Argument* own = OptionOf(*command, option->name);
        if (own == nullptr) {
            std::vector<std::string> takers;
            for (const Command& other : Commands()) {
                if (OptionOf(other, option->name) != nullptr) takers.push_back(other.name);
            }
            return UsageError("--" + option->name + " is an option of " + Listed(takers) + " only");
        }
        const std::string value = parser.value(optionName).toStdString();
        if (!own->valueName.empty() && value.empty()) return UsageError(EmptyValue(*own));
        given.options.emplace(option->name, value);
    }
    for (const QString& operand : positional.mid(1))
        given.operands.push_back(operand.toStdString());
    if (given.operands.size() > command->operands.size()) {
        return UsageError("unexpected argument '" + given.operands[command->operands.size()] + "'");
    }
    for (std::size_t i = given.operands.size(); i < command->operands.size(); ++i) {
        const Argument& operand = command->operands[i];
        if (operand.required) return UsageError(Needed(*command, operand.name, operand.help));
    }
    for (const Argument& option : command->options) {
        if (option.required && !given.Has(option.name)) {
            return UsageError(Needed(*command, OptionName(option), option.help));
        }
    }
    given.again = Again(given);

    const CommandOutcome outcome = command->run(given);
    ComplainOfEach(outcome.errors);
    if (outcome.status == kUsage) {
        std::cerr << kTryHelp << std::flush;
        return kUsage;
    }
    output += outcome.output;
    return Finish(outcome.status);
}

}  // namespace dishmere::admin
