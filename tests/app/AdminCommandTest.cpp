// dishmere-admin, the built program, run as an administrator would run it.

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/FullDisk.h"
#endif

#include <cstdlib>
#include <iostream>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "app/password/ExitPassword.h"
#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"
#include "tests/support/QtPrinting.h"

namespace dishmere {
namespace {

using testing::AdminRun;
using testing::ReadAll;
using testing::RunAdmin;
using testing::WriteAll;

class AdminCommand : public ::testing::Test {
  protected:
    QString Settings() const { return folder_.filePath("installation.ini"); }
    QTemporaryDir folder_;
};

TEST_F(AdminCommand, StandardInputSetsTheCodeAsAHashOnly) {
    struct Case {
        QByteArray input;
        const char* code;        // the code that must then match
        const char* notTheCode;  // a near text that must not
    };
    const Case cases[] = {
        {"739153\n", "739153", " 739153"},
        {"739153\r\n", "739153", "739153\r"},
        {"739 153\n", "739 153", "739153"},
        {"C\xc3\xa9landrine\nsecond line\n", "C\u00e9landrine", "second line"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString settings = folder_.filePath(QString("case%1/installation.ini").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(WriteAll(settings, "[Shop]\nName=Marvona\n"));

        const AdminRun run =
            RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, c.input);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, "The exit code is set in " + settings + ".\n");
        EXPECT_EQ(run.err, QString());

        const std::optional<std::string> hash = ReadExitPasswordHash(settings);
        ASSERT_TRUE(hash.has_value()) << ReadAll(settings).toStdString();
        EXPECT_TRUE(ExitPasswordMatches(*hash, QString::fromUtf8(c.code)));
        EXPECT_FALSE(ExitPasswordMatches(*hash, QString::fromUtf8(c.notTheCode)));
        const QByteArray content = ReadAll(settings);
        EXPECT_FALSE(content.contains(QString::fromUtf8(c.code).trimmed().toUtf8()))
            << content.toStdString();
        EXPECT_TRUE(content.contains("Name=Marvona")) << "other settings are kept";
    }
}

TEST_F(AdminCommand, ASecondRunReplacesTheCode) {
    ASSERT_EQ(RunAdmin({"set-exit-code", "--stdin", "--settings", Settings()}, "111111\n").exitCode,
              0);
    ASSERT_EQ(RunAdmin({"set-exit-code", "--stdin", "--settings", Settings()}, "222222\n").exitCode,
              0);
    const auto hash = ReadExitPasswordHash(Settings());
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(ExitPasswordMatches(*hash, "222222"));
    EXPECT_FALSE(ExitPasswordMatches(*hash, "111111"));
}

TEST_F(AdminCommand, MissingFoldersOfTheSettingsFileAreMade) {
    const QString settings = folder_.filePath("etc/dishmere/installation.ini");
    const AdminRun run = RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, "739153\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto hash = ReadExitPasswordHash(settings);
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(ExitPasswordMatches(*hash, "739153"));
}

TEST_F(AdminCommand, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        QStringList arguments;  // "FILE" stands for the settings file
        QByteArray input;
        int exitCode;
        const char* message;  // part of what standard error must say
    };
    const QByteArray tooLong = QByteArray(kExitPasswordMaxLength + 1, '7') + "\n";
    const QStringList stdinFile = {"set-exit-code", "--stdin", "--settings", "FILE"};
    const Case cases[] = {
        {"an empty line", stdinFile, "\n", 1, "empty"},
        {"a line with only CR", stdinFile, "\r\n", 1, "empty"},
        {"no input at all", stdinFile, "", 1, "no code"},
        {"a blank in front", stdinFile, " 739153\n", 1, "begins or ends with a blank"},
        {"a blank behind", stdinFile, "739153 \n", 1, "begins or ends with a blank"},
        {"a tab", stdinFile, "739\t153\n", 1, "a tab"},
        {"a NUL", stdinFile,
         QByteArray("739\0"
                    "153\n",
                    8),
         1, "a NUL"},
        {"an escape sequence", stdinFile, "739\x1b[A153\n", 1, "U+001B"},
        {"text that is not UTF-8", stdinFile, "C\xe9landrine\n", 1, "not valid UTF-8"},
        {"more than the prompt takes", stdinFile, tooLong, 1, "longer than the 32767"},
        {"an unknown option",
         {"set-exit-code", "--stdin", "--frobnicate", "--settings", "FILE"},
         "739153\n",
         2,
         "unrecognized option '--frobnicate'"},
        {"an unknown option with a value",
         {"set-exit-code", "--stdin", "--frobnicate=1", "--settings", "FILE"},
         "739153\n",
         2,
         "unrecognized option '--frobnicate=1'"},
        {"an unknown one-letter option",
         {"set-exit-code", "-x", "--stdin", "--settings", "FILE"},
         "739153\n",
         2,
         "invalid option -- 'x'"},
        {"a value for an option that takes none",
         {"set-exit-code", "--stdin=yes", "--settings", "FILE"},
         "739153\n",
         2,
         "option '--stdin' doesn't allow an argument"},
        {"an unknown command",
         {"set-exit-password", "--stdin", "--settings", "FILE"},
         "739153\n",
         2,
         "unknown command 'set-exit-password'"},
        {"no command", {"--stdin", "--settings", "FILE"}, "739153\n", 2, "no command given"},
        {"a second command",
         {"set-exit-code", "again", "--stdin", "--settings", "FILE"},
         "739153\n",
         2,
         "unexpected argument 'again'"},
        {"--settings without its file",
         {"set-exit-code", "--stdin", "--settings"},
         "739153\n",
         2,
         "option '--settings' requires an argument"},
        {"--settings= with an empty name",
         {"set-exit-code", "--stdin", "--settings="},
         "739153\n",
         2,
         "--settings needs a file name"},
        {"no terminal and no --stdin",
         {"set-exit-code", "--settings", "FILE"},
         "739153\n739153\n",
         2,
         "standard input is not a terminal: give the code with --stdin."},
        {"--stdin for another command",
         {"check-exit-code", "--stdin", "--settings", "FILE"},
         "",
         2,
         "--stdin is an option of set-exit-code only"},
        {"--data for another command",
         {"set-exit-code", "--stdin", "--data", "/srv", "--settings", "FILE"},
         "739153\n",
         2,
         "--data is an option of check-installation only"},
        {"--data= with an empty name",
         {"check-installation", "--data=", "--settings", "FILE"},
         "",
         2,
         "--data needs a folder name"},
        {"an argument to check-installation",
         {"check-installation", "/srv", "--settings", "FILE"},
         "",
         2,
         "unexpected argument '/srv'"},
    };
    const QByteArray configured = "[General]\nExitPassword=\"" +
                                  QByteArray::fromStdString(*HashExitPassword("482613")) + "\"\n";
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", file existing" : ", no file"));
            QFile::remove(Settings());
            const QByteArray before = existing ? configured : QByteArray();
            if (existing) {
                ASSERT_TRUE(WriteAll(Settings(), before));
            }
            QStringList arguments = c.arguments;
            arguments.replaceInStrings(QRegularExpression("^FILE$"), Settings());

            const AdminRun run = RunAdmin(arguments, c.input);
            EXPECT_EQ(run.exitCode, c.exitCode);
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
            if (c.exitCode == 2) {
                // One line on what was wrong, one on where the usage is, as GNU tools say them;
                // not the usage itself.
                const QStringList lines = run.err.split('\n');
                ASSERT_EQ(lines.size(), 3) << run.err.toStdString();
                EXPECT_EQ(lines[0], "dishmere-admin: " + QString(c.message));
                EXPECT_EQ(lines[1], "Try 'dishmere-admin --help' for more information.");
                EXPECT_EQ(lines[2], QString());
            }
            EXPECT_EQ(run.out, QString());
            EXPECT_EQ(QFileInfo::exists(Settings()), existing);
            EXPECT_EQ(ReadAll(Settings()), before);
        }
    }
}

// Every command and option of the help is held to the command table by tools/'s
// AdminCommandTable test; here, under Wine too, what each system's help says of its own.
TEST_F(AdminCommand, HelpSaysHowTheSettingsFileIsKeptAndVersionIsShown) {
    for (const QString option : {"--help", "-h"}) {
        const AdminRun run = RunAdmin({option}, {});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.startsWith("Usage: dishmere-admin")) << run.out.toStdString();
        // How the settings file is protected, in the system's own terms (the help's lines are
        // wrapped anywhere).
        const QString help = run.out.simplified();
#ifdef _WIN32
        EXPECT_FALSE(help.contains("mode 0644")) << run.out.toStdString();
        EXPECT_TRUE(help.contains("only Administrators may change")) << run.out.toStdString();
        EXPECT_TRUE(help.contains("elevated prompt")) << run.out.toStdString();
#else
        EXPECT_TRUE(help.contains("written with mode 0644")) << run.out.toStdString();
#endif
        EXPECT_EQ(run.err, QString());
    }
    for (const QString option : {"--version", "-v"}) {
        const AdminRun run = RunAdmin({option}, {});
        EXPECT_EQ(run.exitCode, 0);
        const QRegularExpression version("^dishmere-admin \\d+\\.\\d+\\.\\d+\n$");
        EXPECT_TRUE(version.match(run.out).hasMatch()) << run.out.toStdString();
    }
}

TEST_F(AdminCommand, OptionsStandBeforeOrAfterTheCommandAndAnEqualsSignGivesTheValue) {
    const QList<QStringList> lines = {
        {"--settings", Settings(), "set-exit-code", "--stdin"},
        {"set-exit-code", "--settings=" + Settings(), "--stdin"},
        {"--stdin", "set-exit-code", "--settings", Settings()},
        {"set-exit-code", "--stdin", "--settings", Settings(), "--"},
    };
    int code = 100000;
    for (const QStringList& arguments : lines) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const QString typed = QString::number(++code);
        const AdminRun run = RunAdmin(arguments, typed.toUtf8() + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto hash = ReadExitPasswordHash(Settings());
        ASSERT_TRUE(hash.has_value());
        EXPECT_TRUE(ExitPasswordMatches(*hash, typed));
    }
    // After "--", what looks like an option is an argument.
    const AdminRun run = RunAdmin({"set-exit-code", "--stdin", "--", "--settings"}, "739153\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("unexpected argument '--settings'")) << run.err.toStdString();
}

#if !defined(_WIN32)
// File modes, FIFOs and terminals are POSIX's; on Windows the console and the folder's access
// list take their place (tests/windows runs the installed command).
TEST_F(AdminCommand, TheFileIsWrittenWithMode0644WhateverTheUmaskAndSaysWhere) {
    const QString settings = folder_.filePath("etc/dishmere/installation.ini");
    const auto run = [&](const QByteArray& input) {
        QProcess admin;
        admin.setChildProcessModifier([] { umask(077); });
        admin.start(testing::AdminProgram(), {"set-exit-code", "--stdin", "--settings", settings});
        admin.write(input);
        admin.closeWriteChannel();
        EXPECT_TRUE(admin.waitForFinished(60000));
        EXPECT_EQ(admin.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(admin.readAllStandardOutput()),
                  "The exit code is set in " + settings + ".\n");
        return QString::fromUtf8(admin.readAllStandardError());
    };
    run("739153\n");
    // A mode that lets others in is not kept.
    ASSERT_EQ(chmod(QFile::encodeName(settings).constData(), 0666), 0);
    const QString err = run("482613\n");
    EXPECT_FALSE(err.contains("warning")) << err.toStdString();
    for (const auto& [path, mode] :
         {std::pair{settings, 0644u}, std::pair{folder_.filePath("etc/dishmere"), 0755u},
          std::pair{folder_.filePath("etc"), 0755u}}) {
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << path.toStdString();
    }
    const auto hash = ReadExitPasswordHash(settings);
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(ExitPasswordMatches(*hash, "482613"));
}

// A user who may not write where the settings go is told to run the command as root, before
// any code is asked for; root itself is run here as "nobody" to meet the refusal.
TEST_F(AdminCommand, AUserWhoMayNotWriteTheSettingsIsToldToUseSudo) {
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(QFile::encodeName(folder_.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(folder_.filePath("etc")));
    const QString existing = folder_.filePath("etc/installation.ini");
    const QByteArray configured = "[General]\nExitPassword=\"" +
                                  QByteArray::fromStdString(*HashExitPassword("482613")) + "\"\n";
    ASSERT_TRUE(WriteAll(existing, configured));
    ASSERT_EQ(chmod(QFile::encodeName(existing).constData(), 0644), 0);
    // Not writable by an ordinary user: root's folder for "nobody", a read-only one otherwise.
    if (!root) {
        ASSERT_EQ(chmod(QFile::encodeName(folder_.filePath("etc")).constData(), 0555), 0);
    }
    struct Case {
        const char* what;
        QString settings;
        const char* folder;  // the folder named as not writable
        QString again;       // the settings file in the command line to run as root
    };
    const QString quoted = folder_.filePath("etc/it's here/installation.ini");
    const Case cases[] = {
        {"an existing file", existing, "etc", existing},
        {"a file whose folder is to be made", folder_.filePath("etc/dishmere/installation.ini"),
         "etc", folder_.filePath("etc/dishmere/installation.ini")},
        {"a name that the shell must have quoted", quoted, "etc",
         "'" + folder_.filePath("etc/it'\\''s here/installation.ini") + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess admin;
        if (root) {
            admin.setChildProcessModifier([] {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
            });
        }
        admin.start(testing::AdminProgram(),
                    {"--settings", c.settings, "set-exit-code", "--stdin"});
        admin.write("739153\n");
        admin.closeWriteChannel();
        ASSERT_TRUE(admin.waitForFinished(60000));
        const QString err = QString::fromUtf8(admin.readAllStandardError());
        EXPECT_EQ(admin.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(err, "dishmere-admin: you may not write " + c.settings + " (the folder " +
                           folder_.filePath(c.folder) +
                           " is not writable by you); nothing was changed. Run it as root: "
                           "sudo dishmere-admin set-exit-code --settings " +
                           c.again + " --stdin\n");
    }
    EXPECT_EQ(ReadAll(existing), configured);
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("etc/dishmere")));
    chmod(QFile::encodeName(folder_.filePath("etc")).constData(), 0755);
}

// check-exit-code judges the path as the kernel follows it, step by step, ".." included: a
// ".." after a folder of another user's, or after a link, goes where that folder or link
// leads, which its owner may change, so such a path is never trusted, although the same path
// tidied on paper (".." taken with the name before it) would be. "." and doubled slashes
// change nothing.
TEST_F(AdminCommand, CheckExitCodeWalksThePathAsGivenDotDotIncluded) {
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 65534;
    const QString top = folder_.path();
    ASSERT_EQ(chmod(QFile::encodeName(top).constData(), 0755), 0);
    const auto folder = [](const QString& path, mode_t mode) {
        return QDir().mkpath(path) && chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const auto settings = [](const QString& file, const char* code) {
        const auto hash = HashExitPassword(QString::fromLatin1(code));
        return hash.has_value() &&
               WriteAll(file,
                        "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n") &&
               chmod(QFile::encodeName(file).constData(), 0644) == 0;
    };
    // The shop's file, trusted; an "open" folder that anybody may write; a link of ours to it.
    ASSERT_TRUE(folder(top + "/etc/dishmere", 0755) &&
                settings(top + "/etc/dishmere/installation.ini", "739153") &&
                settings(top + "/etc/installation.ini", "739153"));
    ASSERT_TRUE(folder(top + "/open/sub", 0755) && folder(top + "/open", 0777));
    ASSERT_TRUE(QFile::link(top + "/open/sub", top + "/etc/to-open"));
    if (root) {
        // Another user's home, with a settings file of that user's beside the folder that a
        // link of ours leads into.
        ASSERT_TRUE(folder(top + "/home/other/sub", 0755) &&
                    settings(top + "/home/other/installation.ini", "111111"));
        for (const char* path :
             {"/home/other", "/home/other/sub", "/home/other/installation.ini"}) {
            ASSERT_EQ(chown(QFile::encodeName(top + path).constData(), kOther, kOther), 0);
        }
        ASSERT_TRUE(QFile::link(top + "/home/other/sub", top + "/etc/to-other"));
    }
    const QString otherOwns =
        " belongs to user 65534 (" +
        QString::fromLocal8Bit(getpwuid(kOther) != nullptr ? getpwuid(kOther)->pw_name : "?") +
        "), not to root or to you";
    const QString openToAll = " is writable by others (mode 0777)";
    struct Case {
        const char* what;
        QString settings;   // what --settings is given
        QString workingIn;  // the command's working folder, for a relative path
        int exitCode;
        QString says;  // part of what it prints: the step at fault and why
        bool needsRoot;
    };
    const Case cases[] = {
        {"plain", top + "/etc/dishmere/installation.ini", {}, 0, "", false},
        {"\".\" steps", top + "/./etc/./dishmere/./installation.ini", {}, 0, "", false},
        {"doubled slashes", top + "//etc//dishmere///installation.ini", {}, 0, "", false},
        {"\"..\" through folders of root's or the user's",
         top + "/etc/dishmere/../dishmere/installation.ini",
         {},
         0,
         "",
         false},
        {"\"..\" through a folder anybody may write",
         top + "/open/sub/../../etc/dishmere/installation.ini",
         {},
         1,
         top + "/open" + openToAll,
         false},
        {"\"..\" after a link into a folder anybody may write",
         top + "/etc/to-open/../../etc/dishmere/installation.ini",
         {},
         1,
         top + "/open" + openToAll,
         false},
        {"\"..\" through another user's folder",
         top + "/home/other/sub/../../../etc/dishmere/installation.ini",
         {},
         1,
         top + "/home/other" + otherOwns,
         true},
        // Tidied on paper this is <top>/etc/installation.ini, the shop's own; the kernel
        // reads <top>/home/other/installation.ini, the other user's code.
        {"\"..\" after a link into another user's folder",
         top + "/etc/to-other/../installation.ini",
         {},
         1,
         top + "/home/other" + otherOwns,
         true},
        {"a relative path from inside another user's folder",
         "../../../etc/dishmere/installation.ini", top + "/home/other/sub", 1,
         top + "/home/other" + otherOwns, true},
        {"a relative path with \"..\" through the user's folders",
         "../etc/dishmere/installation.ini", top + "/etc", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "not checked without root (chown): " << c.what << '\n';
            continue;
        }
        const AdminRun run =
            RunAdmin({"check-exit-code", "--settings", c.settings}, {}, c.workingIn);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString() << run.err.toStdString();
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(run.out.contains(c.says)) << run.out.toStdString();
        }
    }
    chmod(QFile::encodeName(top + "/open").constData(), 0755);
}

TEST_F(AdminCommand, WarnsForAShortCodeAndForAFolderThatIsNotSafe) {
    ASSERT_EQ(chmod(QFile::encodeName(folder_.path()).constData(), 0777), 0);
    const AdminRun run = RunAdmin({"set-exit-code", "--stdin", "--settings", Settings()}, "123\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("warning: a code of fewer than 4 characters is easy to guess"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("warning: " + folder_.path() +
                                 " is writable by others (mode 0777), so the program will not "
                                 "use this code"))
        << run.err.toStdString();
    chmod(QFile::encodeName(folder_.path()).constData(), 0700);
}

TEST_F(AdminCommand, AFileThatIsNoSettingsFileOrCannotBeWrittenIsLeftAsItIs) {
    ASSERT_TRUE(WriteAll(folder_.filePath("etc"), "a regular file where a folder should be"));
    ASSERT_TRUE(QDir().mkpath(folder_.filePath("folder.ini")));
    ASSERT_TRUE(WriteAll(folder_.filePath("letter.ini"), "Dear customer,\nyour order is ready.\n"));
    ASSERT_EQ(mkfifo(QFile::encodeName(folder_.filePath("fifo.ini")).constData(), 0644), 0);
    struct Case {
        QString settings;
        const char* says;
    };
    const Case cases[] = {
        {folder_.filePath("etc/dishmere/installation.ini"), "cannot make the folder"},
        {folder_.filePath("folder.ini"), "is a directory, not a file; it was left as it is"},
        {folder_.filePath("fifo.ini"), "is not a regular file; it was left as it is"},
        {folder_.filePath("letter.ini"), "holds a line that is not a setting (line 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.toStdString());
        // Reading the FIFO would block this test; its type shows that it is still there.
        const bool fifo = c.settings.endsWith("fifo.ini");
        const QByteArray before = fifo ? QByteArray() : ReadAll(c.settings);
        const AdminRun run =
            RunAdmin({"set-exit-code", "--stdin", "--settings", c.settings}, "739153\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("The exit code was not changed.")) << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
        struct stat status {};
        if (fifo) {
            ASSERT_EQ(stat(QFile::encodeName(c.settings).constData(), &status), 0);
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
        } else {
            EXPECT_EQ(ReadAll(c.settings), before);
        }
    }
}

// A full disk while the code is set: the new file cannot be written whole, so the old one stays
// exactly as it was (byte for byte), the shop's code still lets the counter out, and the
// command says why it failed.
TEST(AdminOnAFullDisk, TheOldFileStaysExactlyAsItWas) {
    const auto Matches = [](const QString& settings, const char* code) {
        const std::optional<std::string> hash = ReadExitPasswordHash(settings);
        return hash && ExitPasswordMatches(*hash, QString::fromLatin1(code));
    };
    struct Case {
        const char* what;
        QByteArray comment;  // makes the file larger than what the disk has left
        long long freeBytes;
    };
    const Case cases[] = {
        {"nothing left", "", 0},
        {"one page left, the new file needs two (a part of it is written)",
         "; " + QByteArray(6000, 'n') + "\n", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FullDisk disk;
        if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot().toStdString();
        const QString settings = disk.Path() + "/install.ini";
        if (!c.comment.isEmpty()) {
            ASSERT_TRUE(WriteAll(settings, c.comment));
        }
        ASSERT_EQ(
            RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, "111111\n").exitCode, 0);
        const QByteArray before = ReadAll(settings);
        ASSERT_GT(before.size(), c.comment.size());
        ASSERT_TRUE(disk.Fill(c.freeBytes)) << disk.FreeBytes() << " bytes left";

        const AdminRun run =
            RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, "222222\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("The exit code was not changed.")) << run.err.toStdString();
        EXPECT_EQ(ReadAll(settings), before);
        EXPECT_EQ(QDir(disk.Path()).entryList({".install.ini*"}, QDir::Hidden | QDir::Files),
                  QStringList())
            << "no temporary file is left behind";
        EXPECT_TRUE(Matches(settings, "111111")) << "the old code still lets the counter out";
        EXPECT_FALSE(Matches(settings, "222222"));
        disk.Empty();
        EXPECT_EQ(
            RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, "222222\n").exitCode, 0)
            << "with room again the code is set";
        EXPECT_TRUE(Matches(settings, "222222"));
    }
}

// The interactive way: the code is typed twice on a terminal that must not show it.
class AdminOnATerminal : public AdminCommand {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slaveName_ = ptsname(master_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (admin_.state() != QProcess::NotRunning) {
            admin_.kill();
            admin_.waitForFinished();
        }
        if (master_ >= 0) close(master_);
    }

    // Starts the command with the terminal as its standard input and controlling terminal;
    // standard error (the prompts and messages) stays a pipe that the test reads.
    void Start() {
        const std::string slave = slaveName_;
        admin_.setInputChannelMode(QProcess::ForwardedInputChannel);
        admin_.setChildProcessModifier([slave] {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0) _exit(126);
            dup2(fd, STDIN_FILENO);
            if (fd != STDIN_FILENO) close(fd);
        });
        admin_.setReadChannel(QProcess::StandardError);
        admin_.start(testing::AdminProgram(), {"set-exit-code", "--settings", Settings()});
        ASSERT_TRUE(admin_.waitForStarted(20000));
    }

    // Waits for the prompt, then for the terminal to stop echoing, then types the line.
    void TypeAtPrompt(const QString& prompt, const QByteArray& line) {
        while (!err_.contains(prompt)) {
            ASSERT_TRUE(admin_.waitForReadyRead(20000)) << err_.toStdString();
            err_ += QString::fromUtf8(admin_.readAllStandardError());
        }
        termios mode{};
        for (int tries = 0;; ++tries) {
            ASSERT_EQ(tcgetattr(master_, &mode), 0);
            if ((mode.c_lflag & ECHO) == 0) break;
            ASSERT_LT(tries, 10000)
                << "the terminal still echoes at \"" << prompt.toStdString() << "\"";
            QThread::msleep(1);
        }
        ASSERT_EQ(write(master_, line.constData(), static_cast<size_t>(line.size())), line.size());
        err_.clear();
    }

    int Finish() {
        if (!admin_.waitForFinished(60000)) return -1;
        err_ += QString::fromUtf8(admin_.readAllStandardError());
        return admin_.exitCode();
    }

    // Everything the terminal showed to the person typing.
    QByteArray TerminalShows() {
        QByteArray shown;
        char buffer[256];
        for (;;) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, n);
        }
        return shown;
    }

    int master_ = -1;
    std::string slaveName_;
    QProcess admin_;
    QString err_;
};

TEST_F(AdminOnATerminal, TheSameCodeTwiceIsSetAndNeverShown) {
    Start();
    TypeAtPrompt("New exit code: ", "739153\n");
    TypeAtPrompt("Type it again: ", "739153\n");
    ASSERT_EQ(Finish(), 0) << err_.toStdString();
    EXPECT_FALSE(TerminalShows().contains("739153"));
    const auto hash = ReadExitPasswordHash(Settings());
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(ExitPasswordMatches(*hash, "739153"));
    termios mode{};
    ASSERT_EQ(tcgetattr(master_, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << "the terminal echoes again afterwards";
}

TEST_F(AdminOnATerminal, TwoDifferentCodesChangeNothing) {
    Start();
    TypeAtPrompt("New exit code: ", "739153\n");
    TypeAtPrompt("Type it again: ", "739154\n");
    EXPECT_EQ(Finish(), 1);
    EXPECT_TRUE(err_.contains("differ")) << err_.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Settings()));
    EXPECT_FALSE(TerminalShows().contains("73915"));
}
#endif  // !_WIN32

}  // namespace
}  // namespace dishmere
