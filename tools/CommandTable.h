#pragma once

// dishmere-admin's commands as one table: each command's name, its operands, its options, its
// help and the function that runs it. The command line is checked against the table (which
// options a command takes, how many operands, which are required), and the help is made from
// it; the manual page and bash's completion list the same commands and options, and a test
// holds them to this table.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "tools/CommandOutcome.h"

namespace dishmere::admin {

// What an operand or an option's value names: for the help's and the errors' words, and for
// the completion of file names.
enum class ArgumentKind {
    None,          // an option without a value
    File,          // a file name
    Folder,        // a folder name
    FileOrFolder,  // either
    Number,        // a number, such as a version's
};

// An operand or an option of one command.
struct Argument {
    std::string name{};       // an operand's "FOLDER"; an option's "to", without the dashes
    std::string valueName{};  // an option's value in the help ("DATA_DIR"); empty for a flag
    ArgumentKind kind = ArgumentKind::None;
    bool required = false;
    std::string help{};      // a sentence or two, for this command
    std::string fallback{};  // the value when it is not given; empty for none
    std::string letter{};    // a one-letter name besides ("h" for --help); empty for none
};

struct Invocation;

struct Command {
    std::string name{};
    std::vector<Argument> operands{};  // in order; the required ones first
    std::vector<Argument> options{};
    std::string help{};  // one paragraph
    CommandOutcome (*run)(const Invocation&) = nullptr;
};

// A command line that the table let through.
struct Invocation {
    const Command* command = nullptr;
    std::vector<std::string> operands;                        // as given, UTF-8
    std::map<std::string, std::string, std::less<>> options;  // as given, by name
    // The same command line, written to be run again (for "run it as root").
    std::string again;

    bool Has(std::string_view option) const { return options.contains(option); }
    // The option's value as given, else the table's fallback, else empty.
    std::string Value(std::string_view option) const;
    // The operand as given, else the table's fallback, else empty.
    std::string Operand(std::size_t index) const;
};

// The commands, in the order of the help.
const std::vector<Command>& Commands();

// The options of no command: --help and --version (each has a one-letter name too).
const std::vector<Argument>& GeneralOptions();

// The whole help text, made from the table.
std::string HelpText();

// Runs the command line (the program's name first, as QCoreApplication gives it) and gives the
// exit status: 0 done, 1 refused, 2 a wrong command line or output that could not be written.
int RunCommandLine(const QStringList& arguments);

}  // namespace dishmere::admin
