// Start-up (one copy, the price list) and the guarded way out.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/password/ExitPassword.h"
#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

// Whether the window accepted a close request: closing it is how the program ends.
class CloseCounter : public QObject {
  public:
    explicit CloseCounter(QWidget* window) : window_(window) { window->installEventFilter(this); }
    int accepted = 0;
    int refused = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close) {
            // Let the window decide first, then look at its answer.
            window_->removeEventFilter(this);
            QCoreApplication::sendEvent(window_, event);
            window_->installEventFilter(this);
            (event->isAccepted() ? accepted : refused) += 1;
            return true;
        }
        return false;
    }

  private:
    QWidget* window_;
};

TEST(WindowStartup, SecondCopyShowsItsMessageAndTouchesNothing) {
    WindowHarness harness;
    harness.host.anotherInstanceRunning = true;
    harness.host.settings[{QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"),
                           QStringLiteral("DateDisplay")}] = QStringLiteral("True");
    frmMain& window = harness.Create();
    CloseCounter closes(&window);
    EXPECT_EQ(window.Load(), frmMain::LoadOutcome::AnotherCopyRunning);
    EXPECT_EQ(harness.host.messages,
              QStringList{QStringLiteral("The Dishmere Program is already running...")});
    EXPECT_EQ(harness.host.settingReads, 0);
    EXPECT_EQ(harness.host.settingWrites, 0);
    EXPECT_EQ(harness.Brands()->count(), 0) << "the price list was read";
    EXPECT_EQ(closes.accepted, 1);
    EXPECT_FALSE(window.isVisible());
}

struct PriceListFailureRow {
    const char* name;
    // Makes the data directory broken in its own way; the harness has written a good list.
    void (*breakIt)(const QString& dataDirectory, QString& directoryToUse);
    bool missingMessage;
    // The administrator's line after "<the price list's path>: "; %1 stands for the number of
    // the line after the standard list.
    const char* reason;
};

const PriceListFailureRow kPriceListFailures[] = {
    {"no price list",
     [](const QString& folder, QString&) { QFile::remove(folder + QStringLiteral("/Prices.txt")); },
     true, "no such file"},
    {"no data directory",
     [](const QString& folder, QString& use) { use = folder + QStringLiteral("/absent"); }, true,
     "no such file"},
    {"a directory in place of the file",
     [](const QString& folder, QString&) {
         QFile::remove(folder + QStringLiteral("/Prices.txt"));
         QDir(folder).mkdir(QStringLiteral("Prices.txt"));
     },
     false, "a directory stands where the file should be"},
#ifndef _WIN32  // on Windows QFile::link makes a shortcut, a plain file: no link to loop
    {"a file that cannot be opened (a link to itself)",
     [](const QString& folder, QString&) {
         QFile::remove(folder + QStringLiteral("/Prices.txt"));
         QFile::link(QStringLiteral("Prices.txt"), folder + QStringLiteral("/Prices.txt"));
     },
     false, "the file cannot be opened for reading: Too many levels of symbolic links"},
#endif
    {"a duplicate key",
     [](const QString& folder, QString&) {
         QFile file(folder + QStringLiteral("/Prices.txt"));
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("\"Rose\",\"Cup\",4.00\r\n");
     },
     false, "line %1: the price of \"Cup\" for \"Rose\" is given twice"},
    {"a file that ends inside a record",
     [](const QString& folder, QString&) {
         QFile file(folder + QStringLiteral("/Prices.txt"));
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("\"Moss\",\"Plate\"\r\n");
     },
     false, "line %1: the file ends inside a record"},
};

TEST(WindowStartup, UnreadablePriceListShowsItsMessageAndEndsBeforeThePreferencesApply) {
    for (const PriceListFailureRow& row : kPriceListFailures) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        QString folder = harness.DataDirectory();
        row.breakIt(harness.DataDirectory(), folder);
        FakeHost& host = harness.host;
        frmMain window(host, {folder, harness.InstallSettingsFile()});
        CloseCounter closes(&window);
        EXPECT_EQ(window.Load(), frmMain::LoadOutcome::PriceListUnreadable);
        EXPECT_EQ(host.messages, QStringList{row.missingMessage ? MissingPriceListMessage()
                                                                : kGeneralPriceListMessage});
        // Besides the box, one line for the administrator: the path and the reason.
        QString reason = QString::fromUtf8(row.reason);
        if (reason.contains(QStringLiteral("%1"))) {
            reason = reason.arg(StandardPriceList().count('\n') + 1);
        }
        EXPECT_EQ(host.administratorLines,
                  QStringList{folder + QStringLiteral("/Prices.txt: ") + reason});
        // The preferences were read (step 2) but never applied or written back (step 4).
        EXPECT_EQ(host.settingReads, 2);
        EXPECT_EQ(host.settingWrites, 0);
        EXPECT_EQ(closes.accepted, 1);
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(WindowStartup, MessagesAreExactToTheByte) {
    // Five lines, four CR LF breaks, a blank before each break and none at the end.
    EXPECT_EQ(MissingPriceListMessage().toUtf8(),
              QByteArray("A file required by the Dishmere program \r\nis missing. Please ensure "
                         "that \r\nPrices.txt is in \r\nthe Dishmere directory \r\non the "
                         "computer's hard drive"));
    WindowHarness harness(QByteArray{});  // no price list
    EXPECT_EQ(harness.Load(), frmMain::LoadOutcome::PriceListUnreadable);
    ASSERT_EQ(harness.host.messages.size(), 1);
    EXPECT_EQ(harness.host.messages.front().toUtf8(), MissingPriceListMessage().toUtf8());
}

TEST(WindowStartup, EmptyPriceListStartsWithAnEmptyList) {
    WindowHarness harness("");
    harness.Start();
    EXPECT_EQ(harness.Brands()->count(), 0);
    EXPECT_TRUE(harness.host.messages.isEmpty());
    EXPECT_TRUE(harness.host.administratorLines.isEmpty());
}

// ---- Exit ----

class WindowExit : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Hashing takes a noticeable moment: once for all the tests here.
        const std::optional<std::string> hash = HashExitPassword(QStringLiteral("428613"));
        ASSERT_TRUE(hash.has_value());
        hash_ = *hash;
    }

    void SetUp() override {
        ASSERT_TRUE(WriteExitPasswordHash(harness.InstallSettingsFile(), hash_));
    }

    void ChooseExit() {
        // Alt+F, then X: the menu as the user opens it.
        Press(Qt::Key_F, Qt::AltModifier);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        Press(Qt::Key_X);
    }

    static inline std::string hash_;
    WindowHarness harness;
};

const QString kPrompt =
    QStringLiteral("Exit the Program?|Enter a password in order to exit the program");
const QString kWrong = QStringLiteral("The password is not correct!");
const QString kThanks = QStringLiteral("Thank you for using the Dishmere Program!");

struct TypedRow {
    const char* name;
    std::optional<QString> typed;  // no value: the prompt is cancelled (the host gives "")
    bool correct;
};

TEST_F(WindowExit, OnlyTheExactCodeEndsTheProgram) {
    const TypedRow rows[] = {
        {"another code", QStringLiteral("428614"), false},
        {"empty", QStringLiteral(""), false},
        {"cancelled", std::nullopt, false},
        {"blank before", QStringLiteral(" 428613"), false},
        {"blank after", QStringLiteral("428613 "), false},
        {"as a number with a leading zero", QStringLiteral("0428613"), false},
        {"the code", QStringLiteral("428613"), true},
    };
    for (const TypedRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost& host = harness.host;
        host.messages.clear();
        host.prompts.clear();
        host.typedTexts.clear();
        if (row.typed) host.typedTexts.push_back(*row.typed);
        frmMain& window = harness.Start();
        CloseCounter closes(&window);
        const int writesBefore = host.settingWrites;

        ChooseExit();

        EXPECT_EQ(host.prompts, QStringList{kPrompt});
        EXPECT_EQ(host.messages, QStringList{row.correct ? kThanks : kWrong});
        EXPECT_EQ(host.settingWrites, writesBefore) << "nothing is written at the end";
        EXPECT_EQ(closes.accepted, row.correct ? 1 : 0);
        EXPECT_EQ(window.isVisible(), !row.correct);
    }
}

TEST_F(WindowExit, WrongCodesChangeNothingAndTheCodeStillWorksAfterwards) {
    FakeHost& host = harness.host;
    host.typedTexts = {QStringLiteral("1"), QString(), QStringLiteral("428613")};
    frmMain& window = harness.Start();
    ClickRow(harness.Brands(), 1);
    Click(harness.Piece(3));
    harness.Action("mnuPreferencesDateandTimeOn")->trigger();
    const int writesBefore = host.settingWrites;

    ChooseExit();
    ChooseExit();
    EXPECT_EQ(host.messages, (QStringList{kWrong, kWrong}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(harness.Brands()->currentRow(), 1);
    EXPECT_TRUE(harness.Piece(3)->isChecked());
    EXPECT_TRUE(harness.Action("mnuPreferencesDateandTimeOn")->isChecked());
    EXPECT_EQ(host.settingWrites, writesBefore);

    ChooseExit();
    EXPECT_EQ(host.messages, (QStringList{kWrong, kWrong, kThanks}));
    EXPECT_EQ(host.prompts.size(), 3);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowExit, AfterFiveWrongCodesInARowEachFurtherAttemptWaitsTwiceAsLong) {
    FakeHost& host = harness.host;
    frmMain& window = harness.Start();
    auto* wait = window.findChild<QTimer*>(QStringLiteral("exitPasswordWait"));
    ASSERT_NE(wait, nullptr);
    // The wait after the first, second, ... wrong code in a row, in seconds.
    const int waits[] = {0, 0, 0, 0, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE("wrong code " + std::to_string(i + 1));
        host.messages.clear();
        host.prompts.clear();
        host.typedTexts = {i % 2 == 0 ? QStringLiteral("1") : QString()};  // typed or cancelled
        ChooseExit();
        ASSERT_EQ(host.prompts, QStringList{kPrompt});
        EXPECT_EQ(host.messages, QStringList{kWrong});
        if (waits[i] == 0) {
            EXPECT_FALSE(wait->isActive());
            continue;
        }
        ASSERT_TRUE(wait->isActive());
        EXPECT_EQ(wait->interval(), waits[i] * 1000);
        // Meanwhile File > Exit says how long is left instead of asking, and returns at once.
        host.messages.clear();
        host.typedTexts = {QStringLiteral("428613")};
        ChooseExit();
        EXPECT_TRUE(host.prompts.size() == 1) << "the prompt was offered during the wait";
        EXPECT_EQ(host.messages,
                  QStringList{QStringLiteral("Too many wrong passwords. Try again in %1 seconds.")
                                  .arg(waits[i])});
        EXPECT_TRUE(window.isVisible());
        // The wait runs on the event loop's timer: let it end now rather than in real time.
        wait->start(0);
        ASSERT_TRUE(QTest::qWaitFor([wait] { return !wait->isActive(); }, 1000));
    }
    // After the wait the code is asked for again, and the right one still ends the program.
    host.messages.clear();
    host.typedTexts = {QStringLiteral("428613")};
    ChooseExit();
    EXPECT_EQ(host.messages, QStringList{kThanks});
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowExit, TheLastSecondOfAWaitIsSaidInTheSingular) {
    harness.host.typedTexts.assign(5, QStringLiteral("1"));
    frmMain& window = harness.Start();
    for (int i = 0; i < 5; ++i) ChooseExit();
    auto* wait = window.findChild<QTimer*>(QStringLiteral("exitPasswordWait"));
    ASSERT_TRUE(wait != nullptr && wait->isActive());
    wait->start(900);
    harness.host.messages.clear();
    ChooseExit();
    EXPECT_EQ(harness.host.messages,
              QStringList{QStringLiteral("Too many wrong passwords. Try again in 1 second.")});
}

TEST_F(WindowExit, TheCodeEndsTheProgramsEventLoop) {
    harness.host.typedTexts = {QStringLiteral("428613")};
    harness.Start();
    QTimer exitByCode;
    exitByCode.setSingleShot(true);
    QObject::connect(&exitByCode, &QTimer::timeout, [this] { ChooseExit(); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    exitByCode.start(0);
    giveUp.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop went on after the window closed";
    EXPECT_EQ(harness.host.messages, QStringList{kThanks});
}

TEST_F(WindowExit, CloseRequestsAreRefusedWhileRunning) {
    frmMain& window = harness.Start();
    CloseCounter closes(&window);
    // From the window system (a close button, Alt+F4, a close command) ...
    EXPECT_FALSE(window.windowHandle()->close());
    // ... and from code, as any close() not made by File > Exit.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(closes.refused, 2);
    EXPECT_EQ(closes.accepted, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(harness.host.messages.isEmpty());
    EXPECT_TRUE(harness.host.prompts.isEmpty());
}

TEST(WindowExitUnconfigured, WithoutAValidCodeNobodyLeavesAndTheMessageSaysWhy) {
    const QString noCode =
        QStringLiteral("No exit code is set up for this installation\r\nContact a member of staff");
    struct Row {
        const char* name;
        QByteArray installationFile;  // null: no file at all
    };
    const Row rows[] = {
        {"no installation file", QByteArray()},
        {"no ExitPassword key", QByteArray("[General]\nOther=1\n")},
        {"garbage in ExitPassword", QByteArray("[General]\nExitPassword=428613\n")},
        {"an empty ExitPassword", QByteArray("[General]\nExitPassword=\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        if (!row.installationFile.isNull()) {
            QFile file(harness.InstallSettingsFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.installationFile);
        }
        harness.host.typedTexts = {QStringLiteral("428613")};
        frmMain& window = harness.Start();
        harness.Action("mnuFileExit")->trigger();
        EXPECT_EQ(harness.host.messages, QStringList{noCode});
        EXPECT_TRUE(window.isVisible());
    }
}

}  // namespace
}  // namespace dishmere::test
