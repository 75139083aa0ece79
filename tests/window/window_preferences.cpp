// The Preferences commands and their start-up: date and time display, the colour commands,
// what is stored, and a restart on the real per-user store.

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/qthost/QtHostServices.h"
#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

using Write = std::tuple<QString, QString, QString, QString>;

Write Stored(const char* key, const char* text) {
    return {QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"), QString::fromLatin1(key),
            QString::fromLatin1(text)};
}

void Store(FakeHost& host, const char* key, const char* text) {
    host.settings[{QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"),
                   QString::fromLatin1(key)}] = QString::fromLatin1(text);
}

ColorChoice Chosen(std::uint32_t value) {
    return {ColorChoice::Outcome::Chosen, ColorValue{value}};
}

void ExpectDateDisplay(const WindowHarness& harness, bool on) {
    EXPECT_EQ(harness.Action("mnuPreferencesDateandTimeOn")->isChecked(), on);
    EXPECT_EQ(harness.Action("mnuPreferencesDateandTimeOff")->isChecked(), !on);
    EXPECT_EQ(harness.Timer()->isActive(), on);
    EXPECT_EQ(harness.DateAndTime()->isVisible(), on);
    EXPECT_EQ(harness.host.Stored(QStringLiteral("DateDisplay")),
              on ? QStringLiteral("True") : QStringLiteral("False"));
}

TEST(WindowPreferences, DateDisplayCommandsFromEitherState) {
    for (const bool startOn : {false, true}) {
        for (const bool commandOn : {false, true}) {
            SCOPED_TRACE(std::string(startOn ? "On" : "Off") + " then " +
                         (commandOn ? "On" : "Off"));
            WindowHarness harness;
            Store(harness.host, "DateDisplay", startOn ? "True" : "False");
            harness.Start();
            ExpectDateDisplay(harness, startOn);
            EXPECT_TRUE(harness.DateAndTime()->text().isEmpty()) << "no tick yet";
            harness.host.writes.clear();

            harness
                .Action(commandOn ? "mnuPreferencesDateandTimeOn" : "mnuPreferencesDateandTimeOff")
                ->trigger();

            ExpectDateDisplay(harness, commandOn);
            // Written again even when the state was already the one chosen.
            EXPECT_EQ(harness.host.writes,
                      std::vector<Write>{Stored("DateDisplay", commandOn ? "True" : "False")});
            EXPECT_TRUE(harness.host.messages.isEmpty());
        }
    }
}

TEST(WindowPreferences, ClockTextIsEmptyUntilTheFirstTickAndKeptWhileHidden) {
    WindowHarness harness;
    harness.host.dateTimeText = QStringLiteral("first");
    harness.Start();
    EXPECT_EQ(harness.Timer()->interval(), 1000);
    harness.Action("mnuPreferencesDateandTimeOn")->trigger();
    EXPECT_TRUE(harness.DateAndTime()->isVisible());
    EXPECT_TRUE(harness.DateAndTime()->text().isEmpty());
    // The real timer, once: its first tick fills the label, which sizes itself to the text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !harness.DateAndTime()->text().isEmpty(); }, 3000));
    EXPECT_EQ(harness.DateAndTime()->text(), QStringLiteral("first"));
    EXPECT_EQ(harness.DateAndTime()->pos(), QPoint(280, 7));
    EXPECT_EQ(harness.DateAndTime()->size(), harness.DateAndTime()->sizeHint());

    harness.host.dateTimeText = QStringLiteral("second, and longer");
    harness.Action("mnuPreferencesDateandTimeOff")->trigger();
    EXPECT_FALSE(harness.DateAndTime()->isVisible());
    EXPECT_EQ(harness.DateAndTime()->text(), QStringLiteral("first"));
    harness.Action("mnuPreferencesDateandTimeOn")->trigger();
    EXPECT_EQ(harness.DateAndTime()->text(), QStringLiteral("first")) << "until the next tick";
    ASSERT_TRUE(QMetaObject::invokeMethod(harness.Timer(), "timeout"));
    EXPECT_EQ(harness.DateAndTime()->text(), QStringLiteral("second, and longer"));
    EXPECT_EQ(harness.DateAndTime()->size(), harness.DateAndTime()->sizeHint());
}

TEST(WindowPreferences, StartUpWritesTheDateDisplayBackAsItApplies) {
    struct Row {
        const char* stored;
        bool on;
    };
    // Text that does not convert (prefs/ has the rules) is the default, and is replaced by
    // it at once; either word in another letter case is written back as the program writes it.
    const Row rows[] = {{"Yes", false}, {"1", false}, {"true", true}, {"FALSE", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        WindowHarness harness;
        Store(harness.host, "DateDisplay", row.stored);
        Store(harness.host, "BackColor", "blue");
        frmMain& window = harness.Start();
        ExpectDateDisplay(harness, row.on);
        EXPECT_EQ(harness.host.writes,
                  std::vector<Write>{Stored("DateDisplay", row.on ? "True" : "False")});
        // A colour that does not convert is the default one, and stays in the store as it is.
        EXPECT_EQ(window.BackColor(), kButtonFace);
        EXPECT_EQ(harness.host.Stored(QStringLiteral("BackColor")), QStringLiteral("blue"));
        EXPECT_TRUE(harness.host.messages.isEmpty());
    }
}

TEST(WindowPreferences, EmptyStoreStartsOffWithTheDefaultColourAndWritesOnlyTheFlag) {
    WindowHarness harness;
    frmMain& window = harness.Start();
    ExpectDateDisplay(harness, false);
    EXPECT_EQ(window.BackColor(), kButtonFace);
    EXPECT_EQ(harness.host.writes, std::vector<Write>{Stored("DateDisplay", "False")});
    EXPECT_FALSE(harness.host.Stored(QStringLiteral("BackColor")).has_value());
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

TEST(WindowPreferences, StoredColourAtStartUp) {
    struct Row {
        const char* stored;
        std::uint32_t shown;
    };
    const Row rows[] = {
        {"255", 0x000000FFu},         {"16777215", 0x00FFFFFFu}, {"-2147483633", 0x8000000Fu},
        {"-2147483643", 0x80000005u},  // another system colour is taken as it is
        {"-2147483000", 0x8000000Fu},  // 0x80000298: no such system colour
        {"16777216", 0x8000000Fu},     // 0x01000000: neither RGB nor a system colour
        {"0x0000FF", 0x8000000Fu},    {"", 0x8000000Fu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        WindowHarness harness;
        Store(harness.host, "BackColor", row.stored);
        frmMain& window = harness.Start();
        EXPECT_EQ(window.BackColor().value, row.shown);
        // Start-up writes the flag back and nothing else, whatever the colour was.
        EXPECT_EQ(harness.host.writes, std::vector<Write>{Stored("DateDisplay", "False")});
        EXPECT_EQ(harness.host.Stored(QStringLiteral("BackColor")),
                  QString::fromLatin1(row.stored));
        EXPECT_TRUE(harness.host.messages.isEmpty());
    }
}

TEST(WindowPreferences, CustomColourOutcomes) {
    struct Row {
        const char* name;
        ColorChoice answer;
        bool writeFails;
        std::uint32_t shown;
        QStringList messages;
        std::vector<Write> writes;
    };
    const Row rows[] = {
        {"red chosen", Chosen(0x0000FF), false, 0x0000FF, {}, {Stored("BackColor", "255")}},
        {"white chosen", Chosen(0xFFFFFF), false, 0xFFFFFF, {}, {Stored("BackColor", "16777215")}},
        {"cancelled",
         {ColorChoice::Outcome::Cancelled, {}},
         false,
         0x00FF00,
         {QStringLiteral("Color change canceled")},
         {}},
        {"dialog failed",
         {ColorChoice::Outcome::Failed, {}},
         false,
         0x00FF00,
         {kUnexpectedError},
         {}},
        // The window keeps the new colour although the store did not take it.
        {"store not written",
         Chosen(0x0000FF),
         true,
         0x0000FF,
         {kUnexpectedError},
         {Stored("BackColor", "255")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        Store(harness.host, "BackColor", "65280");  // green before
        frmMain& window = harness.Start();
        harness.host.writes.clear();
        harness.host.settingWritesFail = row.writeFails;
        harness.host.colorChoices = {row.answer};

        harness.Action("mnuColorsCustom")->trigger();

        EXPECT_EQ(harness.host.chooseColorCalls, 1);
        EXPECT_EQ(window.BackColor().value, row.shown);
        EXPECT_EQ(harness.host.messages, row.messages);
        EXPECT_EQ(harness.host.writes, row.writes);

        // The next start shows what the store holds.
        harness.host.settingWritesFail = false;
        harness.Start();
        EXPECT_EQ(harness.window().BackColor().value,
                  row.writeFails || row.writes.empty() ? 0x00FF00u : row.shown);
    }
}

TEST(WindowPreferences, DefaultColourIsSetAndStoredEveryTime) {
    WindowHarness harness;
    Store(harness.host, "BackColor", "255");
    frmMain& window = harness.Start();
    harness.host.writes.clear();
    QAction* byDefault = harness.Action("mnuColorsDefault");
    byDefault->trigger();
    EXPECT_EQ(window.BackColor(), kButtonFace);
    byDefault->trigger();
    EXPECT_EQ(window.BackColor(), kButtonFace);
    EXPECT_EQ(harness.host.writes, (std::vector<Write>{Stored("BackColor", "-2147483633"),
                                                       Stored("BackColor", "-2147483633")}));
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

TEST(WindowPreferences, WriteFailuresAreReportedFromTheMenuButNotAtStartUp) {
    WindowHarness harness;
    Store(harness.host, "DateDisplay", "True");
    harness.host.settingWritesFail = true;
    frmMain& window = harness.Start();
    EXPECT_TRUE(harness.host.messages.isEmpty()) << "start-up writes the flag back silently";
    EXPECT_EQ(harness.host.settingWrites, 1);
    EXPECT_TRUE(harness.Timer()->isActive());

    for (const char* command :
         {"mnuPreferencesDateandTimeOff", "mnuPreferencesDateandTimeOn", "mnuColorsDefault"}) {
        SCOPED_TRACE(command);
        harness.host.messages.clear();
        harness.Action(command)->trigger();
        EXPECT_EQ(harness.host.messages, QStringList{kUnexpectedError});
    }
    // The commands themselves took effect.
    EXPECT_TRUE(harness.Action("mnuPreferencesDateandTimeOn")->isChecked());
    EXPECT_EQ(window.BackColor(), kButtonFace);
}

TEST(WindowPreferences, MenuBarReachesTheCommandsByKeyboard) {
    WindowHarness harness;
    harness.host.colorChoices = {Chosen(0x0000FF)};
    frmMain& window = harness.Start();
    // Alt+P opens Preferences with its first item, Date and Time On, highlighted.
    Press(Qt::Key_P, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), harness.Menu("mnuPreferences"));
    Press(Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(harness.Action("mnuPreferencesDateandTimeOn")->isChecked());
    // Alt+P, C for Colors, then Custom.
    Press(Qt::Key_P, Qt::AltModifier);
    Press(Qt::Key_C);
    ASSERT_EQ(QApplication::activePopupWidget(), harness.Menu("mnoPreferencesColors"));
    Press(Qt::Key_Return);
    EXPECT_EQ(window.BackColor().value, 0x0000FFu);
    EXPECT_EQ(harness.host.Stored(QStringLiteral("BackColor")), QStringLiteral("255"));
    // Enter in a menu is the menu's: it did not press Calculate as well.
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

#ifndef Q_OS_WIN
// Answers the next colour dialog with the colour once it is open.
void AnswerColorDialog(QColor color) {
    QTimer::singleShot(20, [color] {
        if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
            dialog->setCurrentColor(color);
            dialog->accept();
        } else {
            AnswerColorDialog(color);
        }
    });
}
#endif

TEST(WindowPreferences, RestartOnTheRealStoreBeginsAsTheLastRunLeftOff) {
#ifdef Q_OS_WIN
    constexpr QSettings::Format kStore = QSettings::NativeFormat;  // the user's registry
#else
    constexpr QSettings::Format kStore = QSettings::IniFormat;
#endif
    QSettings(kStore, QSettings::UserScope, QStringLiteral("Dishmere"),
              QStringLiteral("RORUVEDUDUDI"))
        .clear();
    WindowHarness files;  // only for its price list and pictures
    const frmMain::Installation installation{files.DataDirectory(), files.InstallSettingsFile()};
    {
        QtHostServices host;
        frmMain window(host, installation);
        ASSERT_EQ(window.Load(), frmMain::LoadOutcome::Ready);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.findChild<QAction*>(QStringLiteral("mnuPreferencesDateandTimeOn"))->trigger();
#ifdef Q_OS_WIN
        // The system's colour dialog needs a desktop, which the tests' Wine session has not
        // (the installed program's test under Xvfb chooses a colour in it): the value that a
        // choice of red stores is written to the real store instead.
        ASSERT_TRUE(host.WriteSetting(QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"),
                                      QStringLiteral("BackColor"), QStringLiteral("255")));
#else
        AnswerColorDialog(Qt::red);
        window.findChild<QAction*>(QStringLiteral("mnuColorsCustom"))->trigger();
        ASSERT_EQ(window.BackColor().value, 0x000000FFu);
#endif
    }  // the window, then the host (and with it the one-copy lock) go away
    {
        QtHostServices host;
        frmMain window(host, installation);
        ASSERT_EQ(window.Load(), frmMain::LoadOutcome::Ready);
        EXPECT_EQ(window.BackColor().value, 0x000000FFu);
        EXPECT_TRUE(
            window.findChild<QAction*>(QStringLiteral("mnuPreferencesDateandTimeOn"))->isChecked());
        EXPECT_TRUE(window.findChild<QTimer*>(QStringLiteral("tmrChina"))->isActive());
        EXPECT_EQ(host.ReadSetting(QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"),
                                   QStringLiteral("BackColor"), QString()),
                  QStringLiteral("255"));
        EXPECT_EQ(host.ReadSetting(QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"),
                                   QStringLiteral("DateDisplay"), QString()),
                  QStringLiteral("True"));
        // While this copy runs, another one would stop at once.
        QtHostServices second;
        EXPECT_TRUE(second.IsAnotherInstanceRunning());
    }
}

}  // namespace
}  // namespace dishmere::test
