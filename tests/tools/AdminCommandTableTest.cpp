// dishmere-admin's table of commands against what an administrator reads and uses: the help
// (the program run as a process), the manual page as this build makes it and the table of
// bash's completion. A command or option added to the table and forgotten in one of them, or
// left in one of them after it went from the table, fails here.
//
// The test links the table itself (dishmere_admin_commands) rather than reading the commands
// back out of --help: the help is made from the table, so a list parsed from it could not
// show what the help leaves out.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"
#include "tests/support/QtPrinting.h"
#include "tools/AdminConsole.h"
#include "tools/CommandTable.h"

namespace dishmere {
namespace {

using admin::Argument;
using admin::ArgumentKind;
using admin::Command;
using admin::Commands;
using admin::GeneralOptions;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// What one command takes, as a document shows it: its operands in order (an optional one in
// brackets) and its options by name, each with its value's name ("" for a flag; in brackets
// when optional).
struct Shape {
    QStringList operands;
    std::map<QString, QString> options;
    bool operator==(const Shape&) const = default;
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << "operands {" << shape.operands.join(' ').toStdString() << "} options {";
    for (const auto& [name, value] : shape.options) {
        *out << " " << name.toStdString() << "=" << value.toStdString();
    }
    *out << " }";
}

Shape TableShape(const Command& command) {
    Shape shape;
    for (const Argument& operand : command.operands) {
        shape.operands << (operand.required ? Q(operand.name) : "[" + Q(operand.name) + "]");
    }
    for (const Argument& option : command.options) {
        const QString value = Q(option.valueName);
        shape.options["--" + Q(option.name)] =
            option.required || value.isEmpty() ? value : "[" + value + "]";
    }
    return shape;
}

// A usage line ("publish FOLDER [--to DATA_DIR] [--dry-run]") taken apart after its command.
Shape ShapeOfUsage(const QString& usage) {
    Shape shape;
    static const QRegularExpression option(
        R"((\[?)--([a-z][-a-z]*)(?:[ =]([A-Z][A-Za-z_.|]*))?(\]?))");
    QString rest = usage;
    for (auto it = option.globalMatch(usage); it.hasNext();) {
        const QRegularExpressionMatch found = it.next();
        const QString value = found.captured(3);
        shape.options["--" + found.captured(2)] =
            found.captured(1).isEmpty() || value.isEmpty() ? value : "[" + value + "]";
        rest.replace(found.captured(0), " ");
    }
    for (const QString& word : rest.split(' ', Qt::SkipEmptyParts)) {
        static const QRegularExpression operand(R"(^\[?[A-Z][A-Z_.|]*\]?$)");
        if (operand.match(word).hasMatch()) shape.operands << word;
    }
    return shape;
}

// The manual page in plain text, one list of lines a section: font changes and hyphens as a
// reader sees them, and the words of a macro line that sets its words in alternating fonts
// (.BR, .RI, ...) run together, as roff sets them.
std::map<QString, QStringList> ManualSections(const QString& page) {
    std::map<QString, QStringList> sections;
    QString section;
    for (QString line : page.split('\n')) {
        line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(->", "->");
        line.remove(QRegularExpression(R"(\\f[BIRP])"));
        if (line.startsWith(".SH ")) {
            section = line.mid(4).remove('"');
            continue;
        }
        static const QRegularExpression macro(R"(^\.([A-Z]{1,2})(?: (.*))?$)");
        const QRegularExpressionMatch found = macro.match(line);
        if (!found.hasMatch()) {
            sections[section] << line;
            continue;
        }
        const QString name = found.captured(1);
        QStringList words;
        static const QRegularExpression word(R"re("([^"]*)"|(\S+))re");
        for (auto it = word.globalMatch(found.captured(2)); it.hasNext();) {
            const QRegularExpressionMatch w = it.next();
            words << (w.captured(1).isNull() ? w.captured(2) : w.captured(1));
        }
        if (name == "B" || name == "I") {
            sections[section] << words.join(' ');
        } else if (name.size() == 2 && QString("BIR").contains(name[0]) &&
                   QString("BIR").contains(name[1])) {
            sections[section] << words.join(QString());
        } else {
            sections[section] << "." + name;  // .TP, .br, .IP, ...: a break
        }
    }
    return sections;
}

// The synopsis's lines, each made of its macro lines up to the next .br.
QStringList SynopsisLines(const QStringList& synopsis) {
    QStringList lines{QString()};
    for (const QString& line : synopsis) {
        if (line == ".br") {
            lines << QString();
        } else if (!line.startsWith('.')) {
            lines.back() += (lines.back().isEmpty() ? "" : " ") + line;
        }
    }
    return lines;
}

// The completion's table of commands: each command's line, words after it.
std::map<QString, QStringList> CompletionTable(const QString& script, QStringList& general) {
    std::map<QString, QStringList> table;
    const QRegularExpression commands("_dishmere_admin_commands='([^']*)'");
    const QRegularExpression global("_dishmere_admin_global='([^']*)'");
    for (const QString& line : commands.match(script).captured(1).split('\n')) {
        QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        table[words.takeFirst()] = words;
    }
    general = global.match(script).captured(1).split(' ', Qt::SkipEmptyParts);
    return table;
}

QString CompletionKind(ArgumentKind kind) {
    switch (kind) {
        case ArgumentKind::File:
            return "file";
        case ArgumentKind::Folder:
            return "dir";
        case ArgumentKind::FileOrFolder:
            return "path";
        case ArgumentKind::Number:
            return "number";
        case ArgumentKind::None:
            break;
    }
    return QString();
}

// A command's line of the completion's table as the table makes it.
QStringList CompletionLine(const Command& command) {
    QStringList words;
    for (const Argument& option : command.options) {
        const QString kind = CompletionKind(option.kind);
        words << "--" + Q(option.name) + (kind.isEmpty() ? "" : "=" + kind);
    }
    if (!command.operands.empty()) words << ":";
    for (const Argument& operand : command.operands) words << CompletionKind(operand.kind);
    return words;
}

TEST(AdminCommandTable, EveryCommandAndOptionIsInTheHelpTheManualPageAndTheCompletion) {
    std::set<QString> commandNames;
    std::map<std::string, bool> takesValue;
    for (const Command& command : Commands()) {
        commandNames.insert(Q(command.name));
        // The parser knows an option once: it takes a value for every command or for none.
        for (const Argument& option : command.options) {
            const bool valued = !option.valueName.empty();
            EXPECT_EQ(takesValue.try_emplace(option.name, valued).first->second, valued)
                << option.name;
        }
    }

    {
        SCOPED_TRACE("dishmere-admin --help");
        for (const char* asked : {"--help", "-h"}) {
            const testing::AdminRun run = testing::RunAdmin({asked});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(run.err, QString());
            const QStringList lines = run.out.split('\n');
            std::map<QString, QStringList> blocks;  // the lines under each command's usage line
            QString current;
            for (const QString& line : lines) {
                const QString first = line.section(' ', 2, 2);
                if (line.startsWith("  ") && !line.startsWith("   ") &&
                    commandNames.contains(first)) {
                    current = first;
                    EXPECT_EQ(blocks.count(current), 0u) << "listed twice: " << line.toStdString();
                    blocks[current] << line.mid(2 + first.size());
                } else if (!current.isEmpty() && line.startsWith("      ")) {
                    blocks[current] << line.trimmed();
                } else {
                    current.clear();
                }
            }
            for (const Command& command : Commands()) {
                SCOPED_TRACE(command.name);
                ASSERT_EQ(blocks.count(Q(command.name)), 1u) << run.out.toStdString();
                const QStringList& block = blocks[Q(command.name)];
                EXPECT_EQ(ShapeOfUsage(block.front()), TableShape(command));
                // Each operand and option on a line of its own, saying what it is.
                for (const Argument& operand : command.operands) {
                    EXPECT_FALSE(
                        block
                            .filter(QRegularExpression(
                                "^" + QRegularExpression::escape(Q(operand.name)) + "  +[A-Z]"))
                            .isEmpty())
                        << operand.name;
                }
                for (const Argument& option : command.options) {
                    EXPECT_FALSE(
                        block.filter(QRegularExpression("^--" + Q(option.name) + "\\b.*  +[A-Z]"))
                            .isEmpty())
                        << option.name;
                }
            }
            for (const Argument& option : GeneralOptions()) {
                EXPECT_TRUE(
                    run.out.contains("  -" + Q(option.letter) + ", --" + Q(option.name) + "  "))
                    << option.name;
            }
            // How the settings file is kept from the counter user, in the system's own terms.
            EXPECT_TRUE(run.out.simplified().contains(
                QString::fromUtf8(console::SettingsFileProtection().data(),
                                  static_cast<qsizetype>(console::SettingsFileProtection().size()))
                    .simplified()))
                << run.out.toStdString();
        }
    }

    {
        SCOPED_TRACE("dishmere-admin(8), " DISHMERE_ADMIN_MANUAL_PAGE);
        const QString page = QString::fromUtf8(testing::ReadAll(DISHMERE_ADMIN_MANUAL_PAGE));
        ASSERT_FALSE(page.isEmpty());
        EXPECT_FALSE(page.contains(QRegularExpression("@[A-Z_]+@")))
            << "every @NAME@ is replaced by this build's value";
        const std::map<QString, QStringList> sections = ManualSections(page);
        std::map<QString, Shape> synopsis;
        for (const QString& line : SynopsisLines(sections.at("SYNOPSIS"))) {
            const QStringList words = line.split(' ', Qt::SkipEmptyParts);
            const auto named = std::find_if(words.begin(), words.end(), [](const QString& w) {
                return !w.startsWith('[') && !w.startsWith("dishmere-admin") &&
                       !w.startsWith("--") && w != "|" && w.front().isLower();
            });
            if (named == words.end()) continue;
            EXPECT_TRUE(commandNames.contains(*named))
                << "not in the table: " << named->toStdString();
            synopsis[*named] = ShapeOfUsage(line);
        }
        const QStringList& commands = sections.at("COMMANDS");
        const QStringList& options = sections.at("OPTIONS");
        for (const Command& command : Commands()) {
            SCOPED_TRACE(command.name);
            ASSERT_EQ(synopsis.count(Q(command.name)), 1u);
            EXPECT_EQ(synopsis[Q(command.name)], TableShape(command));
            EXPECT_TRUE(commands.contains(Q(command.name))) << "no paragraph of its own";
            for (const Argument& option : command.options) {
                EXPECT_FALSE(
                    options.filter(QRegularExpression("^--" + Q(option.name) + "\\b")).isEmpty())
                    << option.name;
            }
        }
        for (const Argument& option : GeneralOptions()) {
            EXPECT_TRUE(options.contains("-" + Q(option.letter) + ", --" + Q(option.name)))
                << option.name;
            EXPECT_TRUE(
                SynopsisLines(sections.at("SYNOPSIS")).filter("--" + Q(option.name)).size() == 1)
                << option.name;
        }
        // And no option of the page is gone from the table.
        std::set<QString> known;
        for (const auto& [name, valued] : takesValue) known.insert("--" + Q(name));
        for (const Argument& option : GeneralOptions()) known.insert("--" + Q(option.name));
        static const QRegularExpression listed("^(--[a-z][-a-z]*)");
        for (const QString& line : options) {
            const QRegularExpressionMatch found = listed.match(line);
            if (found.hasMatch()) {
                EXPECT_TRUE(known.contains(found.captured(1))) << line.toStdString();
            }
        }
    }

    {
        SCOPED_TRACE("bash completion, " DISHMERE_ADMIN_COMPLETION);
        QStringList general;
        const std::map<QString, QStringList> completion = CompletionTable(
            QString::fromUtf8(testing::ReadAll(DISHMERE_ADMIN_COMPLETION)), general);
        for (const Command& command : Commands()) {
            const auto line = completion.find(Q(command.name));
            ASSERT_NE(line, completion.end()) << command.name;
            EXPECT_EQ(line->second.join(' '), CompletionLine(command).join(' ')) << command.name;
        }
        for (const auto& [name, line] : completion) {
            EXPECT_TRUE(commandNames.contains(name)) << "not in the table: " << name.toStdString();
        }
        QStringList generalExpected;
        for (const Argument& option : GeneralOptions()) generalExpected << "--" + Q(option.name);
        EXPECT_EQ(general.join(' '), generalExpected.join(' '));
    }
}

}  // namespace
}  // namespace dishmere
