// dishmere-admin check-installation, run as the shop's administrator runs it, on an
// installation laid out in a folder of the test's own: the admin command with the program
// beside it, a data folder with the sample price list and pictures, and a settings file with
// an exit password. Each case spoils one thing and names the verdicts that must change.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"
#include "tests/support/LockPlace.h"

namespace dishmere {
namespace {

using testing::ReadAll;
using testing::WriteAll;

// The lock folder follows from the user alone: as root, the test has /run/user and the cache
// folder's dishmere of its own (a private mount namespace), before any thread starts.
const QString kLockPlace = testing::IsolateLockPlace(testing::Cache::ProgramsFolder, false);
const QString kOwnFolder = testing::HomeFolder() + "/.cache/dishmere";

void Mode(const QString& path, mode_t mode) {
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

class Installation {
  public:
    Installation() {
        EXPECT_TRUE(folder_.isValid());
        Mode(folder_.path(), 0755);
        for (const char* made :
             {"prefix/bin", "prefix/share/applications", "shop/China", "etc", "run"}) {
            EXPECT_TRUE(QDir().mkpath(Path(made)));
        }
        Mode(Path("run"), 0700);
        // The user's runtime folder, when this test has a lock place of its own.
        if (kLockPlace.isEmpty()) {
            const QByteArray runtime = QFile::encodeName(testing::RuntimeFolderOf(geteuid()));
            EXPECT_TRUE(mkdir(runtime.constData(), 0700) == 0 || errno == EEXIST);
        }
        EXPECT_TRUE(QFile::copy(testing::AdminProgram(), Admin()));
        EXPECT_TRUE(WriteAll(Path("prefix/bin/dishmere"), "#!/bin/sh\nexit 0\n"));
        Mode(Path("prefix/bin/dishmere"), 0755);
        EXPECT_TRUE(WriteAll(Path("prefix/share/applications/dishmere.desktop"),
                             "[Desktop Entry]\nType=Application\nName=Dishmere\nExec=dishmere\n"));
        for (const QString& name : QDir(DISHMERE_SAMPLE_DATA_DIR).entryList(QDir::Files)) {
            if (name != "Prices.txt" && !name.endsWith(".gif")) continue;
            EXPECT_TRUE(QFile::copy(DISHMERE_SAMPLE_DATA_DIR "/" + name, Data() + name));
            Mode(Data() + name, 0644);
        }
        const testing::AdminRun set =
            testing::RunAdmin({"set-exit-code", "--stdin", "--settings", Settings()}, "739153\n");
        EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
    }
    QString Path(const QString& relative) const { return folder_.filePath(relative); }
    QString Admin() const { return Path("prefix/bin/dishmere-admin"); }
    QString Data() const { return Path("shop/China/"); }
    QString Settings() const { return Path("etc/installation.ini"); }

    struct Result {
        int exitCode = -1;
        std::map<std::string, std::string> verdicts;  // what -> "ok", "warning" or "FAIL"
        std::string out;
    };
    Result Check(const QProcessEnvironment& environment) const {
        QProcess admin;
        admin.setProcessEnvironment(environment);
        admin.start(Admin(), {"check-installation", "--data", Data(), "--settings", Settings()});
        Result result;
        if (!admin.waitForFinished(60000) || admin.exitStatus() != QProcess::NormalExit) {
            return result;
        }
        result.exitCode = admin.exitCode();
        result.out = admin.readAllStandardOutput().toStdString();
        for (const QString& line : QString::fromStdString(result.out).split('\n')) {
            const QString verdict = line.section(' ', 0, 0);
            if (verdict != "ok" && verdict != "warning" && verdict != "FAIL") continue;
            result.verdicts[line.mid(verdict.size()).trimmed().section(':', 0, 0).toStdString()] =
                verdict.toStdString();
        }
        return result;
    }
    // A counter user's session, whose XDG_RUNTIME_DIR (a folder of the user's alone) the lock
    // does not follow.
    QProcessEnvironment Session() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", Path("run"));
        return environment;
    }

  private:
    QTemporaryDir folder_;
};

const char* const kChecks[] = {"program",     "X11 platform plugin", "menu entry",
                               "data folder", "price list",          "pictures",
                               "exit code",   "one-copy lock"};

// Laid out by another user than root, the installation's folders are that user's, who could
// change the prices: the data folder's line fails for it, and no other line.
const bool kOwnFolders = geteuid() != 0;

std::string Baseline(const std::string& check) {
    return kOwnFolders && check == "data folder" ? "FAIL" : "ok";
}

TEST(CheckInstallation, AllInPlaceIsOneOkLineEachAndExitStatusZero) {
    const Installation installation;
    const auto result = installation.Check(installation.Session());
    EXPECT_EQ(result.exitCode, kOwnFolders ? 1 : 0) << result.out;
    for (const char* check : kChecks) {
        EXPECT_EQ(result.verdicts.at(check), Baseline(check)) << result.out;
    }
    if (kOwnFolders) {
        EXPECT_NE(result.out.find("FAIL     data folder: " + installation.Data().toStdString() +
                                  ": users other than root could change what counters read: "),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(", not to root: chown root \""), std::string::npos) << result.out;
        return;
    }
    EXPECT_EQ(result.verdicts.size(), std::size(kChecks)) << result.out;
    // The user's runtime folder; a normal user's test, with the machine's own folders, may
    // find the cache folder's instead.
    const std::string runtime = testing::RuntimeFolderOf(geteuid()).toStdString();
    EXPECT_TRUE(result.out.find("ok       one-copy lock: in " + runtime + ",") !=
                    std::string::npos ||
                (!kLockPlace.isEmpty() &&
                 result.out.find("ok       one-copy lock: in " + kOwnFolder.toStdString() + ",") !=
                     std::string::npos))
        << result.out;
    EXPECT_TRUE(
        result.out.ends_with("\nA counter would start and could be left with the exit code.\n"))
        << result.out;
}

// The pictures' line counts brands and pictures in words that agree with the numbers.
TEST(CheckInstallation, ThePicturesLineSaysOneAsOneAndMoreAsMore) {
    const auto seven = [](const char* brand) {
        QByteArray text;
        for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                                 "Complete Place Setting"}) {
            text += QByteArray("\"") + brand + "\",\"" + name + "\",12.50\r\n";
        }
        return text;
    };
    struct Case {
        QByteArray list;
        const char* says;
    };
    const Case cases[] = {
        {seven("Marrowby Ivy"), "pictures: 1 of 1 brand has a picture"},
        {seven("Unpictured"), "pictures: 0 of 1 brand has a picture"},
        {seven("Marrowby Ivy") + seven("Unpictured"), "pictures: 1 of 2 brands has a picture"},
        {seven("Marrowby Ivy") + seven("Quillmoor Azure"),
         "pictures: 2 of 2 brands have a picture"},
        {seven("Unpictured") + seven("Unseen"), "pictures: 0 of 2 brands have a picture"},
    };
    const Installation installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ASSERT_TRUE(WriteAll(installation.Data() + "Prices.txt", c.list));
        const auto result = installation.Check(installation.Session());
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
    }
}

TEST(CheckInstallation, EachFaultIsNamedOnItsLineAndOnlyFailuresFailTheCheck) {
    using Spoil = std::function<void(const Installation&, QProcessEnvironment&)>;
    struct Case {
        const char* what;
        Spoil spoil;
        std::map<std::string, std::string> verdicts;  // those that are not "ok"
        const char* says;                             // part of the report
        // Run by another user than root, the owner's own counter may use what the owner may,
        // so a mode that shuts out only others does not fail.
        bool rootOnly = false;
    };
    const auto remove = [](const char* relative) {
        return [relative](const Installation& at, QProcessEnvironment&) {
            ASSERT_TRUE(QFile::remove(at.Path(relative)));
        };
    };
    const auto mode = [](const char* relative, mode_t bits) {
        return [relative, bits](const Installation& at, QProcessEnvironment&) {
            Mode(at.Path(relative), bits);
        };
    };
    const Case cases[] = {
        {"no program beside the admin command",
         remove("prefix/bin/dishmere"),
         {{"program", "FAIL"}},
         "prefix/bin/dishmere: no such file"},
        {"a program counter users may not run",
         mode("prefix/bin/dishmere", 0700),
         {{"program", "FAIL"}},
         "counter users may not run it (mode 0700)",
         true},
        {"no menu entry",
         remove("prefix/share/applications/dishmere.desktop"),
         {{"menu entry", "warning"}},
         "can still be started by its name"},
        {"no data folder",
         [](const Installation& at, QProcessEnvironment&) {
             ASSERT_TRUE(QDir(at.Data()).removeRecursively());
         },
         {{"data folder", "FAIL"}, {"price list", "FAIL"}, {"pictures", "warning"}},
         "China/: no such folder"},
        {"a data folder counter users may not enter",
         mode("shop/China", 0700),
         {{"data folder", "FAIL"}, {"price list", "FAIL"}, {"pictures", "FAIL"}},
         "counter users may not enter it",
         true},
        {"a folder above it closed to them",
         mode("shop", 0700),
         {{"data folder", "FAIL"}, {"price list", "FAIL"}, {"pictures", "FAIL"}},
         "counter users may not enter the folder",
         true},
        {"a data folder they may enter but not list",
         mode("shop/China", 0711),
         {{"data folder", "warning"}},
         "may enter it but not list it",
         true},
        {"no price list",
         remove("shop/China/Prices.txt"),
         {{"price list", "FAIL"}, {"pictures", "warning"}},
         "a counter would say that a file it needs is missing"},
        {"a price list counter users may not read",
         mode("shop/China/Prices.txt", 0600),
         {{"price list", "FAIL"}},
         "counter users may not read it (owner",
         true},
        {"a price list with a format error",
         [](const Installation& at, QProcessEnvironment&) {
             const QString list = at.Data() + "Prices.txt";
             ASSERT_TRUE(WriteAll(list, ReadAll(list) + "\"Unfinished,\"Plate\",1.00\r\n"));
         },
         {{"price list", "FAIL"}, {"pictures", "warning"}},
         "a counter would not start with it"},
        // As check-prices judges the list: what it calls an error fails.
        {"a brand lacking a price",
         [](const Installation& at, QProcessEnvironment&) {
             const QString list = at.Data() + "Prices.txt";
             QByteArray text = ReadAll(list);
             text.remove(0, text.indexOf('\n') + 1);
             ASSERT_TRUE(WriteAll(list, text));
         },
         {{"price list", "FAIL"}},
         "a counter would start, but some brands cannot be priced"},
        {"a price of zero",
         [](const Installation& at, QProcessEnvironment&) {
             const QString list = at.Data() + "Prices.txt";
             QByteArray text = ReadAll(list);
             const qsizetype price = text.indexOf(',', text.indexOf("\"Plate\"")) + 1;
             text.replace(price, text.indexOf('\r', price) - price, "0.00");
             ASSERT_TRUE(WriteAll(list, text));
         },
         {{"price list", "FAIL"}},
         "1 error, 0 warnings; a counter would start, but some brands cannot be priced"},
        {"a picture counter users may not read",
         mode("shop/China/Marrowby Ivy.gif", 0600),
         {{"pictures", "FAIL"}, {"price list", "FAIL"}},
         "a counter would start, but the counter user could not see some pictures",
         true},
        // The exit code's trust rule, for what the counters read.
        {"a data folder anyone may write",
         mode("shop/China", 0777),
         {{"data folder", "FAIL"}},
         "China is writable by others (mode 0777): chmod go-w \"",
         true},
        {"a price list anyone may write",
         mode("shop/China/Prices.txt", 0666),
         {{"price list", "FAIL"}},
         "; users other than root could change it: ",
         true},
        {"a price list its group may write",
         mode("shop/China/Prices.txt", 0664),
         {{"price list", "FAIL"}},
         "Prices.txt is writable by its group (mode 0664): chmod go-w \"",
         true},
        {"a price list of the counter user's",
         [](const Installation& at, QProcessEnvironment&) {
             ASSERT_EQ(chown(QFile::encodeName(at.Data() + "Prices.txt").constData(), 65534, 65534),
                       0);
         },
         {{"price list", "FAIL"}},
         "Prices.txt belongs to user 65534 (nobody), not to root: chown root \"",
         true},
        {"pictures anyone may write",
         [](const Installation& at, QProcessEnvironment&) {
             Mode(at.Data() + "Marrowby Ivy.gif", 0666);
             Mode(at.Data() + "Quillmoor Azure.gif", 0666);
         },
         {{"pictures", "FAIL"}},
         "users other than root could change Quillmoor Azure.gif, Marrowby Ivy.gif: ",
         true},
        {"a missing picture",
         remove("shop/China/Marrowby Ivy.gif"),
         {{"pictures", "warning"}, {"price list", "warning"}},
         "missing: Marrowby Ivy.gif"},
        {"a picture that is none",
         [](const Installation& at, QProcessEnvironment&) {
             ASSERT_TRUE(WriteAll(at.Data() + "Marrowby Ivy.gif", "no picture\r\n"));
         },
         {{"pictures", "warning"}, {"price list", "warning"}},
         "not readable as a picture: Marrowby Ivy.gif"},
        {"no exit code",
         remove("etc/installation.ini"),
         {{"exit code", "FAIL"}},
         "Set one with: dishmere-admin set-exit-code"},
        {"an exit code others may change",
         mode("etc/installation.ini", 0666),
         {{"exit code", "FAIL"}},
         "no exit code can be used"},
        {"an exit code counter users may not read",
         mode("etc/installation.ini", 0600),
         {{"exit code", "FAIL"}},
         "counter users may not read it",
         true},
        {"no folder of the user's alone for the lock",
         [](const Installation&, QProcessEnvironment&) {
             // No runtime folder, and the cache folder's dishmere another user's.
             ASSERT_EQ(rmdir(QFile::encodeName(testing::RuntimeFolderOf(geteuid())).constData()),
                       0);
             ASSERT_EQ(chown(QFile::encodeName(kOwnFolder).constData(), 65534, 65534), 0);
         },
         {{"one-copy lock", "warning"}},
         "a second copy could start as well",
         true},
        {"root with another user's HOME and cache folder",
         [](const Installation& at, QProcessEnvironment& environment) {
             environment.remove("XDG_RUNTIME_DIR");
             ASSERT_TRUE(QDir().mkpath(at.Path("home/.cache")));
             ASSERT_EQ(chown(QFile::encodeName(at.Path("home/.cache")).constData(), 65534, 65534),
                       0);
             environment.insert("HOME", at.Path("home"));
             environment.insert("XDG_CACHE_HOME", at.Path("home/.cache"));
         },
         {},
         "ok       one-copy lock: in /run/user/0, a folder of root's alone",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && (geteuid() != 0 || !kLockPlace.isEmpty())) continue;
        const bool madeForRoot = std::string(c.what).starts_with("root with");
        const Installation installation;
        QProcessEnvironment environment = installation.Session();
        c.spoil(installation, environment);
        auto result = installation.Check(environment);
        bool fails = false;
        for (const char* check : kChecks) {
            const auto expected = c.verdicts.find(check);
            const std::string verdict =
                expected == c.verdicts.end() ? Baseline(check) : expected->second;
            fails = fails || verdict == "FAIL";
            EXPECT_EQ(result.verdicts[check], verdict) << check << "\n" << result.out;
        }
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        EXPECT_EQ(result.exitCode, fails ? 1 : 0) << result.out;
        EXPECT_TRUE(result.out.ends_with(fails ? "put right what is marked FAIL.\n"
                                               : "could be left with the exit code.\n"))
            << result.out;
        if (madeForRoot) {
            // Nothing of root's was made in the other user's folder.
            EXPECT_FALSE(QFileInfo::exists(installation.Path("home/.cache/dishmere")));
        }
        if (kLockPlace.isEmpty()) {
            ASSERT_EQ(chown(QFile::encodeName(kOwnFolder).constData(), geteuid(), getegid()), 0);
        }
    }
}

}  // namespace
}  // namespace dishmere
