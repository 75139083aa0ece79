// The real host's per-user settings store (QtHostServices::ReadSetting / WriteSetting).
// QtTestMain points XDG_CONFIG_HOME at a fresh folder for each test process.

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/qthost/QtHostServices.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LockPlace.h"

namespace dishmere {
namespace {

using testing::KillAndReap;

// The one-copy lock that a test takes has its place from the user alone: as root, a test
// process has one of its own (a normal user's takes the user's real one). Before any thread.
const QString kLockPlace = testing::IsolateLockPlace(testing::Cache::ProgramsFolder, false);
using testing::NextLine;
using testing::ReadAll;
using testing::WriteAll;

constexpr auto kApplication = "RORUVEDUDUDI";
constexpr auto kSection = "STARTUP";

QString ConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
QString OrganisationFolder() { return ConfigHome() + "/Dishmere"; }
QString SettingsFile(const QString& application = kApplication) {
    return OrganisationFolder() + "/" + application + ".ini";
}

// Runs the settings tool in a process of its own: a later run of the program, as it were.
// A tool that hangs is killed when its QProcess goes.
QString ReadInAnotherProcess(const QString& application, const QString& section, const QString& key,
                             const QString& defaultText) {
    QProcess tool;
    tool.start(DISHMERE_SETTINGS_TOOL, {"read", application, section, key, defaultText});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) return "<tool failed>";
    QByteArray output = tool.readAllStandardOutput();
    if (output.endsWith('\n')) output.chop(1);
    return QString::fromUtf8(output);
}

// "written", "failed", or "hung" when the tool has not ended after a long while.
QString WriteInAnotherProcess(const QString& key, const QString& text) {
    QProcess tool;
    tool.start(DISHMERE_SETTINGS_TOOL, {"write", kApplication, kSection, key, text});
    if (!tool.waitForFinished(20000)) return "hung";
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? "written" : "failed";
}

// What stands at a path, without following a link: its kind, where a link leads, and the
// bytes of a regular file.
QString Describe(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return "nothing";
    if (S_ISLNK(status.st_mode)) return "link to " + QFileInfo(path).symLinkTarget();
    if (S_ISFIFO(status.st_mode)) return "FIFO";
    if (S_ISCHR(status.st_mode)) return "character device";
    if (S_ISDIR(status.st_mode))
        return "folder of " +
               QDir(path)
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden)
                   .join(',');
    if (S_ISREG(status.st_mode)) return "file holding " + QString::fromUtf8(ReadAll(path));
    return "something else";
}

// Every test starts with no settings stored.
class HostSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir(OrganisationFolder()).removeRecursively();
        QFile::remove(OrganisationFolder());
    }
};

TEST_F(HostSettings, TextsComeBackIdenticallyInThisAndInALaterProcess) {
    const QString texts[] = {
        "True",
        "False",
        "-2147483633",
        "16777215",
        "",
        "a=b, c;d \"quoted\" 'single'",
        "Maison C\u00e9landrine \u2013 \u00e9t\u00e9 \u20ac 12,50",
        "  padded both ends  ",
        "C:\\StoreData\\China\\",
        "@Variant(\\0\\0\\0\\x7f)",
        "[STARTUP]",
        "first line\r\nsecond line",
        "#not a comment",
    };
    QtHostServices host;
    int n = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString key = QString("Key%1").arg(n++);
        ASSERT_TRUE(host.WriteSetting(kApplication, kSection, key, text));
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, key, "<default>"), text);
        EXPECT_EQ(QtHostServices().ReadSetting(kApplication, kSection, key, "<default>"), text);
        if (!text.contains('\n')) {
            EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, key, "<default>"), text);
        }
    }
}

TEST_F(HostSettings, AnAbsentKeyGivesTheDefaultUnchanged) {
    QtHostServices host;
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "True"));
    struct Case {
        const char* application;
        const char* section;
        const char* key;
    };
    const Case absent[] = {
        {kApplication, kSection, "BackColor"},          // other key of the same section
        {kApplication, "OTHER", "DateDisplay"},         // same key in another section
        {"NoSuchApplication", kSection, "DateDisplay"}  // nothing stored for the application
    };
    for (const Case& c : absent) {
        for (const QString defaultText : {"-2147483633", "", "  spaced  ", "False"}) {
            SCOPED_TRACE(std::string(c.application) + "/" + c.section + "/" + c.key);
            EXPECT_EQ(host.ReadSetting(c.application, c.section, c.key, defaultText), defaultText);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(SettingsFile("NoSuchApplication")))
        << "reading must not create a file";
}

TEST_F(HostSettings, LivesInTheUsersConfigFolderAndKeepsTheOtherKey) {
    ASSERT_EQ(ConfigHome(), qEnvironmentVariable("XDG_CONFIG_HOME"));
    QtHostServices host;
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "True"));
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "-2147483633"));
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "255"));
    ASSERT_TRUE(QFileInfo(SettingsFile()).isFile());

    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(content.contains("[STARTUP]")) << content.toStdString();
    EXPECT_TRUE(content.contains("DateDisplay=True")) << content.toStdString();
    EXPECT_TRUE(content.contains("BackColor=255")) << content.toStdString();
    EXPECT_FALSE(content.contains("-2147483633")) << "the older value is replaced";
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "x"), "True");
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "x"), "255");
}

TEST_F(HostSettings, AWriteThatCannotReachStorageIsReportedAndLaterOnesRecover) {
    struct Case {
        const char* what;
        std::function<bool()> block;  // makes the target unwritable (chmod is no use as root)
        std::function<bool()> unblock;
    };
    const Case cases[] = {
        {"the settings file is a folder",
         [] { return QDir().mkpath(OrganisationFolder()) && QDir().mkpath(SettingsFile()); },
         [] { return QDir(SettingsFile()).removeRecursively(); }},
        {"the organisation folder is a regular file",
         [] {
             QDir(OrganisationFolder()).removeRecursively();
             QFile blocker(OrganisationFolder());
             return blocker.open(QIODevice::WriteOnly) && blocker.write("x") == 1;
         },
         [] { return QFile::remove(OrganisationFolder()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QtHostServices host;
        ASSERT_TRUE(c.block());
        EXPECT_FALSE(host.WriteSetting(kApplication, kSection, "BackColor", "255"));
        // What storage holds (this process's QSettings may still have the value in its cache).
        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "<default>"),
                  "<default>");
        ASSERT_TRUE(c.unblock());
        EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "65280"));
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "BackColor", "<default>"), "65280");
        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "x"), "65280");
        QDir(OrganisationFolder()).removeRecursively();
    }
}

// A write of the text the store already holds leaves the file as it is (the start writes the
// date display back every time): no new file, no sync. What a write would change is written:
// another text, a store cut short or with a key a write drops, one that is not UTF-8, and a
// text that only this process's cache holds after a write that failed.
TEST_F(HostSettings, AWriteOfWhatTheStoreHoldsLeavesTheFileAsItIs) {
    QtHostServices host;
    // Whether the file at the store's path is still the one linked here before the write:
    // the link keeps that file, so its number cannot go to a new one.
    const QByteArray store = QFile::encodeName(SettingsFile());
    const QByteArray kept = store + ".kept-by-the-test";
    const auto keep = [&] { return ::link(store.constData(), kept.constData()) == 0; };
    const auto stillKept = [&] {
        struct stat now {
        }, before{};
        const bool same = ::stat(store.constData(), &now) == 0 &&
                          ::stat(kept.constData(), &before) == 0 && now.st_ino == before.st_ino;
        ::unlink(kept.constData());
        return same;
    };
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "False"));
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "255"));
    const QByteArray content = ReadAll(SettingsFile());
    ASSERT_TRUE(keep());
    EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "False"));
    EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "255"));
    EXPECT_TRUE(stillKept()) << "the same texts are not written again";
    EXPECT_EQ(ReadAll(SettingsFile()), content);
    EXPECT_EQ(QDir(OrganisationFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString(kApplication) + ".ini"});

    const struct {
        const char* what;
        QByteArray stored;  // each holds DateDisplay=False
    } rewritten[] = {
        {"cut short", "[STARTUP]\nBackColor=255\nDateDisplay=False"},
        {"a key that a write drops", "[STARTUP]\nDateDisplay=False\n\x01\x02=1\n"},
        {"not UTF-8", "[STARTUP]\nDateDisplay=False\nBackColor=\xE9\xFF\n"},
        {"another letter case", "[STARTUP]\nDateDisplay=false\n"},
    };
    for (const auto& row : rewritten) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteAll(SettingsFile(), row.stored));
        ASSERT_TRUE(keep());
        EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "False"));
        EXPECT_FALSE(stillKept()) << "the store is written";
        EXPECT_TRUE(ReadAll(SettingsFile()).endsWith("DateDisplay=False\n"));
        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "x"), "False");
    }

    // A write that cannot reach storage (a folder in the file's place, then gone again) may
    // leave its text in QSettings' cache; the same text written again reaches the disk.
    QDir(OrganisationFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));
    EXPECT_FALSE(host.WriteSetting(kApplication, kSection, "BackColor", "65280"));
    ASSERT_TRUE(QDir(SettingsFile()).removeRecursively());
    EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "65280"));
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "x"), "65280");
}

// The good file keeps a second name while a write is checked; a writer killed meanwhile leaves
// it behind. The copy that holds the one-copy lock (no other copy writes) clears such names,
// and nothing else in the folder.
TEST_F(HostSettings, NamesLeftByAKilledWriterGoAtTheNextWriteOfTheCopyThatRuns) {
    QtHostServices host;
    ASSERT_FALSE(host.IsAnotherInstanceRunning());
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "True"));
    const QString file = SettingsFile();
    const QByteArray name = QFile::encodeName(file);
    ASSERT_EQ(::link(name.constData(), (name + ".good-99999-0").constData()), 0);
    ASSERT_EQ(::link(name.constData(), (name + ".check-99999-1").constData()), 0);
    ASSERT_TRUE(WriteAll(OrganisationFolder() + "/RORUVEDUDUDI.ini.good-notes.txt.keep", "mine"));
    ASSERT_TRUE(WriteAll(OrganisationFolder() + "/Other.ini.good-99999-0", "another store's"));
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "BackColor", "255"));
    QStringList left = QDir(OrganisationFolder()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Other.ini.good-99999-0", "RORUVEDUDUDI.ini",
                                 "RORUVEDUDUDI.ini.good-notes.txt.keep"}));
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "x"), "True");
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "x"), "255");
}

// A full disk while a preference is stored (a later run of the program, as it were): the write
// is reported as failed and the store stays exactly as it was, byte for byte, never a short or
// an empty file in its place; with room again the next write succeeds.
TEST(HostSettingsOnAFullDisk, AFailedWriteLeavesTheStoreExactlyAsItWas) {
    struct Case {
        const char* what;
        bool existing;        // a store with both keys before the write
        long long freeBytes;  // what the disk has left
        QString text;
    };
    const Case cases[] = {
        {"nothing left", true, 0, "16777215"},
        {"one page left: the settings lock fits, the new file does not", true, 4096, "16777215"},
        {"one page left, a text larger than a page", true, 4096, QString(6000, '7')},
        {"the first write, one page left", false, 4096, "16777215"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FullDisk disk;
        if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot().toStdString();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", disk.Path() + "/config");
        const auto tool = [&](const QStringList& arguments) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(DISHMERE_SETTINGS_TOOL, arguments);
            const bool ended = process.waitForFinished(20000);
            return std::make_pair(
                ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()).trimmed());
        };
        const QString folder = disk.Path() + "/config/Dishmere";
        const QString file = folder + "/" + kApplication + ".ini";
        if (c.existing) {
            ASSERT_EQ(tool({"write", kApplication, kSection, "DateDisplay", "True"}).first, 0);
            ASSERT_EQ(tool({"write", kApplication, kSection, "BackColor", "255"}).first, 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const QByteArray before = c.existing ? ReadAll(file) : QByteArray();
        ASSERT_TRUE(disk.Fill(c.freeBytes)) << disk.FreeBytes() << " bytes left";

        EXPECT_EQ(tool({"write", kApplication, kSection, "BackColor", c.text}).first, 1);
        if (c.existing) {
            EXPECT_EQ(ReadAll(file), before);
        } else {
            EXPECT_FALSE(QFileInfo::exists(file)) << "no empty store is left";
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  c.existing ? QStringList{QString(kApplication) + ".ini"} : QStringList())
            << "nothing else is left in the folder";
        EXPECT_EQ(tool({"read", kApplication, kSection, "BackColor", "<default>"}).second,
                  c.existing ? "255" : "<default>");
        EXPECT_EQ(tool({"read", kApplication, kSection, "DateDisplay", "<default>"}).second,
                  c.existing ? "True" : "<default>");

        disk.Empty();
        EXPECT_EQ(tool({"write", kApplication, kSection, "BackColor", c.text}).first, 0);
        EXPECT_EQ(tool({"read", kApplication, kSection, "BackColor", "<default>"}).second, c.text);
    }
}

// A writer killed at any moment leaves either the old or the new file, never a part of one:
// the write goes to a temporary file that replaces the settings file in one rename.
TEST_F(HostSettings, AWriterKilledInTheMiddleNeverLeavesABrokenFile) {
    QtHostServices host;
    ASSERT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "True"));
    const QRegularExpression counterLine("^Counter=(\\d+)$");
    unsigned long long lastSeen = 0;
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> pause(0, 1500);
    for (int kill = 0; kill < DISHMERE_SETTINGS_KILLS; ++kill) {
        QProcess writer;
        writer.start(DISHMERE_SETTINGS_TOOL, {"write-loop", kApplication, kSection, "Counter"});
        ASSERT_TRUE(writer.waitForStarted(20000));
        // Once it writes, kill it at some moment of a later write: the moment varies with a
        // pause of up to a few write cycles.
        ASSERT_EQ(NextLine(writer).value_or("<no answer>"), "written") << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        KillAndReap(writer);
        // A writer killed while making QSettings' lock file can leave it naming no holder,
        // which QSettings waits out for 30 s; make it that old so the next writer goes on.
        QFile lock(SettingsFile() + ".lock");
        if (lock.open(QIODevice::ReadOnly)) {
            lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime);
        }

        QFile file(SettingsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "kill " << kill;
        const QByteArray content = file.readAll();
        ASSERT_TRUE(content.endsWith('\n')) << "kill " << kill << ": " << content.toStdString();
        const QStringList lines = QString::fromUtf8(content).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << "kill " << kill << ": " << content.toStdString();
        EXPECT_EQ(lines[0], "[STARTUP]");
        const auto counter = counterLine.match(lines[1]);
        ASSERT_TRUE(counter.hasMatch()) << lines[1].toStdString();
        EXPECT_EQ(lines[2], "DateDisplay=True");
        lastSeen = counter.captured(1).toULongLong();
        EXPECT_GE(lastSeen, 1u);
    }
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "x"), "True");
    EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "Counter", "x"),
              QString::number(lastSeen));
}

// QSettings by application name also reads the organisation's file beside the store and the
// store's names in the system's configuration folders; none of them is the user's store.
TEST_F(HostSettings, OnlyTheUsersOwnStoreIsRead) {
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system.path()));
    const QByteArray stored = "[STARTUP]\nDateDisplay=True\nBackColor=255\n";
    ASSERT_TRUE(QDir().mkpath(OrganisationFolder()));
    ASSERT_TRUE(QDir().mkpath(system.filePath("Dishmere")));
    for (const QString& fallback : {ConfigHome() + "/Dishmere.ini", system.filePath("Dishmere.ini"),
                                    system.filePath("Dishmere/RORUVEDUDUDI.ini")}) {
        ASSERT_TRUE(WriteAll(fallback, stored)) << fallback.toStdString();
    }
    struct Store {
        const char* what;
        std::optional<QByteArray> content;
    };
    const Store stores[] = {{"no store", std::nullopt},
                            {"an empty store", ""},
                            {"a store of another section", "[OTHER]\nDateDisplay=True\n"}};
    for (const Store& store : stores) {
        SCOPED_TRACE(store.what);
        if (store.content) {
            ASSERT_TRUE(WriteAll(SettingsFile(), *store.content));
        }
        QtHostServices host;
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "DateDisplay", "False"), "False");
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "BackColor", "-2147483633"),
                  "-2147483633");
        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "False"), "False");
        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "BackColor", "-2147483633"),
                  "-2147483633");
    }
    if (savedDirs.isNull()) {
        qunsetenv("XDG_CONFIG_DIRS");
    } else {
        qputenv("XDG_CONFIG_DIRS", savedDirs);
    }
}

// Something other than a regular file in the store's place: reading it gives the defaults at
// once, writing it fails, and neither touches it nor what it leads to. (Reads and writes run
// in another process, so one that hangs on a FIFO fails the test instead of stopping it.)
TEST_F(HostSettings, AStoreThatIsNoRegularFileGivesTheDefaultsAndIsNeverWritten) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath("outside.ini");
    // As root a character device can be made anywhere; it stands in for /dev/null, which a
    // write through a link must never replace. Others link to /dev/null itself, which they
    // cannot replace.
    const bool root = ::geteuid() == 0;
    const QString device = root ? elsewhere.filePath("null") : QStringLiteral("/dev/null");
    if (root) {
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    struct Case {
        const char* what;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"a link to a store outside the folder",
         [&] {
             return WriteAll(outside, "[STARTUP]\nDateDisplay=True\n") &&
                    QFile::link(outside, SettingsFile());
         }},
        {"a link that leads nowhere",
         [&] { return QFile::link(elsewhere.filePath("missing.ini"), SettingsFile()); }},
        {"a link to a device", [&] { return QFile::link(device, SettingsFile()); }},
        {"a FIFO",
         [] { return ::mkfifo(QFile::encodeName(SettingsFile()).constData(), 0600) == 0; }},
        {"a folder", [] { return QDir().mkpath(SettingsFile() + "/inner"); }},
        {"a device itself",
         [root] {
             return root && ::mknod(QFile::encodeName(SettingsFile()).constData(), S_IFCHR | 0666,
                                    makedev(1, 3)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(OrganisationFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(OrganisationFolder()));
        if (!c.make()) {
            ASSERT_FALSE(root) << "could not make it";
            continue;  // a device needs root
        }
        const QString before = Describe(SettingsFile());
        const QString outsideBefore = Describe(outside);
        const QString deviceBefore = Describe(device);

        EXPECT_EQ(ReadInAnotherProcess(kApplication, kSection, "DateDisplay", "False"), "False");
        EXPECT_EQ(WriteInAnotherProcess("DateDisplay", "True"), "failed");
        EXPECT_EQ(WriteInAnotherProcess("BackColor", "255"), "failed");

        EXPECT_EQ(Describe(SettingsFile()), before);
        EXPECT_EQ(Describe(outside), outsideBefore);
        EXPECT_EQ(Describe(device), deviceBefore);
        EXPECT_EQ(Describe(device), "character device");
        EXPECT_EQ(
            QDir(OrganisationFolder())
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden),
            QStringList{"RORUVEDUDUDI.ini"})
            << "nothing is made beside the store";
        EXPECT_EQ(
            QDir(elsewhere.path())
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden)
                .size(),
            (root ? 1 : 0) + (QFileInfo::exists(outside) ? 1 : 0))
            << "nothing is made where a link leads";
    }
    EXPECT_EQ(Describe("/dev/null"), "character device");
}

}  // namespace
}  // namespace dishmere
