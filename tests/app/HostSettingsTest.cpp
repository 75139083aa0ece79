// The real host's per-user settings store (QtHostServices::ReadSetting / WriteSetting).
// QtTestMain points XDG_CONFIG_HOME at a fresh folder for each test process.

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/qthost/QtHostServices.h"
#include "tests/support/ChildProcess.h"

namespace dishmere {
namespace {

using testing::KillAndReap;
using testing::NextLine;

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
QString ReadInAnotherProcess(const QString& application, const QString& section, const QString& key,
                             const QString& defaultText) {
    QProcess tool;
    tool.start(DISHMERE_SETTINGS_TOOL, {"read", application, section, key, defaultText});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) return "<tool failed>";
    QByteArray output = tool.readAllStandardOutput();
    if (output.endsWith('\n')) output.chop(1);
    return QString::fromUtf8(output);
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

}  // namespace
}  // namespace dishmere
