// Order entry driven by real keys and mouse clicks: brand and picture, pieces and the
// place-setting shortcut, quantity, Calculate and Reset.

#include <functional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

const QString kPlatterMessage =
    QStringLiteral("Customer is limited to 1 Platter per order\r\nAdjusting price accordingly");
const QString kDiscountMessage = QStringLiteral("Price includes a Complete Place Setting Discount");

QString Caption(const char* amount) {
    return QStringLiteral("The price of your order is ") + QString::fromLatin1(amount);
}

// Rows of the standard price list.
constexpr int kRose = 0;
constexpr int kFern = 1;
constexpr int kGrand = 2;
constexpr int kNopic = 3;

std::array<bool, 6> Ticked(const WindowHarness& harness) {
    std::array<bool, 6> ticked{};
    for (int i = 0; i < 6; ++i) ticked[static_cast<std::size_t>(i)] = harness.Piece(i)->isChecked();
    return ticked;
}
constexpr std::array<bool, 6> kNone{};
constexpr std::array<bool, 6> kFive{true, true, true, true, true, false};

bool AnyQuantity(const WindowHarness& harness) {
    for (int index : {1, 2, 4, 8}) {
        if (harness.Quantity(index)->isChecked()) return true;
    }
    return false;
}

TEST(WindowOrderEntry, WholeQuotationByKeyboardOnly) {
    WindowHarness harness;
    harness.Start();
    ASSERT_EQ(harness.FocusName(), QStringLiteral("lstBrands"));
    Press(Qt::Key_Down);  // Rose
    Press(Qt::Key_Down);  // Fern
    Press(Qt::Key_Tab);
    ASSERT_EQ(harness.FocusName(), QStringLiteral("chkCompletePlaceSetting"));
    Press(Qt::Key_Space);
    EXPECT_EQ(Ticked(harness), kFive);
    for (int i = 0; i < 6; ++i) Press(Qt::Key_Tab);
    ASSERT_EQ(harness.FocusName(), QStringLiteral("chkChinaItem(5)"));
    Press(Qt::Key_Space);
    Press(Qt::Key_Tab);
    ASSERT_EQ(harness.FocusName(), QStringLiteral("optQuantity(8)"));
    Press(Qt::Key_Space);
    Press(Qt::Key_Down);  // 8 is selected, so the arrow moves the selection to 4
    EXPECT_TRUE(harness.Quantity(4)->isChecked());
    EXPECT_TRUE(harness.host.messages.isEmpty()) << "nothing is calculated before Enter";
    Press(Qt::Key_Return);

    EXPECT_EQ(harness.host.picturesRequested,
              (QStringList{harness.PicturePath(QStringLiteral("Rose")),
                           harness.PicturePath(QStringLiteral("Fern"))}));
    EXPECT_EQ(harness.host.messages, (QStringList{kPlatterMessage, kDiscountMessage}));
    // Four place settings at 30.00 and one platter at 100.00.
    EXPECT_EQ(harness.Price()->text(), Caption("$220.00"));
    EXPECT_TRUE(harness.Price()->isVisible());
}

TEST(WindowOrderEntry, ArrowKeysThroughTheListQuantityGroupAndFromNoneSelected) {
    WindowHarness harness;
    harness.Start();
    // With no option selected, the arrows inside the group select as they move.
    harness.Quantity(8)->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Down);
    EXPECT_EQ(harness.FocusName(), QStringLiteral("optQuantity(4)"));
    EXPECT_TRUE(harness.Quantity(4)->isChecked());
    Press(Qt::Key_Down);
    Press(Qt::Key_Up);
    EXPECT_TRUE(harness.Quantity(4)->isChecked());
    EXPECT_FALSE(harness.Quantity(2)->isChecked());
    // Right and Left go the same ways as Down and Up; the ends of the group do not wrap.
    for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}) Press(key);
    EXPECT_EQ(harness.FocusName(), QStringLiteral("optQuantity(1)"));
    EXPECT_TRUE(harness.Quantity(1)->isChecked());
    for (int key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Up}) Press(key);
    EXPECT_EQ(harness.FocusName(), QStringLiteral("optQuantity(8)"));
    EXPECT_TRUE(harness.Quantity(8)->isChecked());
    EXPECT_FALSE(harness.Quantity(4)->isChecked());

    harness.Brands()->setFocus(Qt::TabFocusReason);
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) Press(key);
    EXPECT_EQ(harness.Brands()->currentRow(), kGrand);
    QStringList passed;
    for (const char* brand : {"Rose", "Fern", "Grand", "Nopic", "Grand"}) {
        passed.append(harness.PicturePath(QString::fromLatin1(brand)));
    }
    EXPECT_EQ(harness.host.picturesRequested, passed);
    // Typing a brand's first letter selects it and loads its picture as well.
    Press(Qt::Key_F);
    EXPECT_EQ(harness.Brands()->currentRow(), kFern);
    EXPECT_EQ(harness.host.picturesRequested.back(), harness.PicturePath(QStringLiteral("Fern")));
    EXPECT_FALSE(harness.Picture()->pixmap().isNull());
}

TEST(WindowOrderEntry, WholeQuotationByMouseWithQuantityEightThenTwo) {
    WindowHarness harness;
    harness.Start();
    ClickRow(harness.Brands(), kFern);
    Click(harness.Piece(0));
    Click(harness.Piece(3));
    Click(harness.Quantity(8));
    Click(harness.Quantity(2));
    EXPECT_FALSE(harness.Quantity(8)->isChecked());
    Click(harness.Calculate());
    EXPECT_TRUE(harness.host.messages.isEmpty());
    // Plate 20.00 and Cup 8.00, for 2.
    EXPECT_EQ(harness.Price()->text(), Caption("$56.00"));
    EXPECT_TRUE(harness.Price()->isVisible());
    // Calculate changes nothing of the order: pressing it again gives the same.
    Click(harness.Calculate());
    EXPECT_EQ(harness.Price()->text(), Caption("$56.00"));
    EXPECT_EQ(harness.Brands()->currentRow(), kFern);
    EXPECT_TRUE(harness.Quantity(2)->isChecked());
    EXPECT_EQ(harness.host.picturesRequested.size(), 1);
}

// Each check box and option button takes a click anywhere in its rectangle, as a button
// does: at its four corners and its middle, also past the end of its caption and above or
// below its box.
TEST(WindowOrderEntry, EveryCheckBoxAndOptionTakesAClickAnywhereInItsRectangle) {
    WindowHarness harness;
    harness.Start();
    const std::vector<QAbstractButton*> controls = {harness.Piece(0),
                                                    harness.Piece(1),
                                                    harness.Piece(2),
                                                    harness.Piece(3),
                                                    harness.Piece(4),
                                                    harness.Piece(5),
                                                    harness.CompletePlaceSetting(),
                                                    harness.Quantity(8),
                                                    harness.Quantity(4),
                                                    harness.Quantity(2),
                                                    harness.Quantity(1)};

    for (QAbstractButton* control : controls) {
        const QRect box = control->rect();
        const std::pair<const char*, QPoint> spots[] = {
            {"top left", box.topLeft()},       {"top right", box.topRight()},
            {"bottom left", box.bottomLeft()}, {"bottom right", box.bottomRight()},
            {"middle", box.center()},
        };
        for (const auto& [where, spot] : spots) {
            SCOPED_TRACE(ControlName(control).toStdString() + " " + where);
            const bool option = qobject_cast<QRadioButton*>(control) != nullptr;
            if (option) {
                // Another option chosen first, so that the click has something to change.
                QRadioButton* other = harness.Quantity(control == harness.Quantity(1) ? 2 : 1);
                other->setChecked(true);
                ASSERT_FALSE(control->isChecked());
            }
            const bool before = control->isChecked();
            QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, spot);
            HandlePendingEvents();
            EXPECT_EQ(control->isChecked(), option ? true : !before);
            EXPECT_EQ(QApplication::focusWidget(), control);

            // Pressed inside and let go outside: nothing changes, as for a button.
            const bool now = control->isChecked();
            QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, spot);
            QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier,
                                QPoint(box.right() + 1 + box.width(), box.bottom() + 10));
            HandlePendingEvents();
            EXPECT_EQ(control->isChecked(), now);
        }
    }
    // The shortcut's own handler ran for each of its clicks: five clicks leave it ticked, with
    // the five pieces.
    EXPECT_TRUE(harness.CompletePlaceSetting()->isChecked());
    EXPECT_EQ(Ticked(harness), (std::array<bool, 6>{true, true, true, true, true, true}));
}

TEST(WindowOrderEntry, ShortcutTicksAndUnticksTheFiveButNeverThePlatter) {
    WindowHarness harness;
    harness.Start();
    Click(harness.Piece(0));
    Click(harness.Piece(3));
    Click(harness.Piece(5));
    Click(harness.CompletePlaceSetting());
    EXPECT_EQ(Ticked(harness), (std::array<bool, 6>{true, true, true, true, true, true}));
    Click(harness.CompletePlaceSetting());
    // Plate and Cup were ticked by hand before; unticking the box unticks them too.
    EXPECT_EQ(Ticked(harness), (std::array<bool, 6>{false, false, false, false, false, true}));
    // The shortcut never calculates.
    EXPECT_TRUE(harness.host.messages.isEmpty());
    EXPECT_TRUE(harness.Price()->text().isEmpty());
}

TEST(WindowOrderEntry, DiscountFollowsThePiecesNotTheShortcut) {
    struct Row {
        const char* name;
        bool viaShortcut;  // tick the box; else tick the five by hand
        int untickByHand;  // a piece unticked afterwards, or -1
        bool boxTicked;
        QStringList messages;
        const char* amount;
    };
    const Row rows[] = {
        {"shortcut, then Soup Bowl unticked", true, 2, true, {}, "$17.00"},
        {"five by hand", false, -1, false, {kDiscountMessage}, "$15.00"},
        {"shortcut alone", true, -1, true, {kDiscountMessage}, "$15.00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        harness.Start();
        ClickRow(harness.Brands(), kRose);
        if (row.viaShortcut) {
            Click(harness.CompletePlaceSetting());
        } else {
            for (int i = 0; i < 5; ++i) Click(harness.Piece(i));
        }
        if (row.untickByHand >= 0) Click(harness.Piece(row.untickByHand));
        Click(harness.Quantity(1));
        Click(harness.Calculate());
        EXPECT_EQ(harness.CompletePlaceSetting()->isChecked(), row.boxTicked);
        EXPECT_EQ(harness.host.messages, row.messages);
        EXPECT_EQ(harness.Price()->text(), Caption(row.amount));
    }
}

TEST(WindowOrderEntry, ResetClearsTheOrderAndKeepsTheRest) {
    struct Row {
        const char* name;
        bool enterAnOrder;
        bool shortcut;
    };
    const Row rows[] = {{"order with the shortcut ticked", true, true},
                        {"order without the shortcut", true, false},
                        {"nothing entered", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        harness.Start();
        if (row.enterAnOrder) {
            ClickRow(harness.Brands(), kRose);
            if (row.shortcut) Click(harness.CompletePlaceSetting());
            Click(harness.Piece(5));
            Click(harness.Quantity(4));
            Click(harness.Calculate());
            ASSERT_TRUE(harness.Price()->isVisible());
            ASSERT_FALSE(harness.Picture()->pixmap().isNull());
        }
        const QString caption = harness.Price()->text();
        const qsizetype messages = harness.host.messages.size();
        const qsizetype pictures = harness.host.picturesRequested.size();

        Click(harness.Reset());

        EXPECT_TRUE(harness.Brands()->selectedItems().isEmpty());
        EXPECT_EQ(Ticked(harness), kNone);
        EXPECT_FALSE(harness.CompletePlaceSetting()->isChecked());
        EXPECT_FALSE(AnyQuantity(harness));
        EXPECT_TRUE(harness.Picture()->pixmap().isNull());
        EXPECT_EQ(harness.host.picturesRequested.size(), pictures) << "Reset loaded a picture";
        EXPECT_EQ(harness.host.messages.size(), messages);
        EXPECT_EQ(harness.Brands()->count(), 4);
        EXPECT_EQ(harness.Price()->text(), caption) << "the caption stays, hidden";
        EXPECT_FALSE(harness.Price()->isVisible());
    }
}

TEST(WindowOrderEntry, OnlyTheLeftButtonOrTheKeyboardChoosesABrandAndOnlyResetClearsIt) {
    const auto belowTheLastRow = [](WindowHarness& harness) {
        QListView* view = harness.Brands()->view();
        const QRect last = view->visualRect(view->model()->index(harness.Brands()->count() - 1, 0));
        const QPoint blank(last.center().x(), last.bottom() + 8);
        ASSERT_TRUE(view->viewport()->rect().contains(blank));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, blank);
        HandlePendingEvents();
    };
    struct Row {
        const char* name;
        std::function<void(WindowHarness&)> gesture;
        bool withNothingChosen;  // also tried before any brand is chosen
    };
    const Row rows[] = {
        {"right click on another row",
         [](WindowHarness& harness) { ClickRow(harness.Brands(), kRose, Qt::RightButton); }, true},
        {"middle click on another row",
         [](WindowHarness& harness) { ClickRow(harness.Brands(), kRose, Qt::MiddleButton); }, true},
        {"right double click on another row",
         [](WindowHarness& harness) {
             QListView* view = harness.Brands()->view();
             QTest::mouseDClick(view->viewport(), Qt::RightButton, Qt::NoModifier,
                                view->visualRect(view->model()->index(kRose, 0)).center());
             HandlePendingEvents();
         },
         true},
        {"left click below the last row", belowTheLastRow, true},
        {"Ctrl+click on the chosen row",
         [](WindowHarness& harness) {
             ClickRow(harness.Brands(), kFern, Qt::LeftButton, Qt::ControlModifier);
         },
         false},
        {"Ctrl+Space", [](WindowHarness&) { Press(Qt::Key_Space, Qt::ControlModifier); }, false},
    };
    for (const Row& row : rows) {
        for (const bool chosen : {true, false}) {
            if (!chosen && !row.withNothingChosen) continue;
            SCOPED_TRACE(std::string(row.name) + (chosen ? ", Fern chosen" : ", nothing chosen"));
            WindowHarness harness;
            harness.Start();
            if (chosen) ClickRow(harness.Brands(), kFern);
            const QStringList pictures = harness.host.picturesRequested;

            row.gesture(harness);

            EXPECT_EQ(harness.Brands()->selectedItems().size(), chosen ? 1 : 0);
            if (chosen) {
                EXPECT_EQ(harness.Brands()->selectedItems().first().row(), kFern);
            }
            EXPECT_EQ(harness.host.picturesRequested, pictures);
            EXPECT_EQ(harness.Picture()->pixmap().isNull(), !chosen);
            // What Calculate prices is what was chosen.
            Click(harness.Piece(0));
            Click(harness.Quantity(1));
            Click(harness.Calculate());
            if (chosen) {
                EXPECT_EQ(harness.Price()->text(), Caption("$20.00"));
            } else {
                EXPECT_EQ(harness.host.messages,
                          QStringList{QStringLiteral("You must select a China brand")});
            }
        }
    }
}

TEST(WindowOrderEntry, WithNothingChosenEveryMovingKeyChoosesABrand) {
    struct Row {
        int key;
        int chosen;
    };
    // The list shows all four brands at once: Page Down reaches the last.
    const Row rows[] = {{Qt::Key_Down, kRose}, {Qt::Key_Up, kRose},     {Qt::Key_Home, kRose},
                        {Qt::Key_End, kNopic}, {Qt::Key_PageUp, kRose}, {Qt::Key_PageDown, kNopic}};
    for (const Row& row : rows) {
        SCOPED_TRACE(QKeySequence(row.key).toString().toStdString());
        WindowHarness harness;
        harness.Start();
        ASSERT_EQ(harness.FocusName(), QStringLiteral("lstBrands"));
        Press(row.key);
        ASSERT_EQ(harness.Brands()->selectedItems().size(), 1);
        EXPECT_EQ(harness.Brands()->selectedItems().first().row(), row.chosen);
        EXPECT_EQ(harness.Brands()->currentRow(), row.chosen);
        EXPECT_EQ(harness.host.picturesRequested,
                  QStringList{harness.PicturePath(harness.Brands()->item(row.chosen)->text())});
        // After Reset, with the focus still in the list, the same key chooses again.
        Press(Qt::Key_Escape);
        ASSERT_TRUE(harness.Brands()->selectedItems().isEmpty());
        Press(row.key);
        EXPECT_EQ(harness.Brands()->selectedItems().size(), 1);
    }
}

TEST(WindowOrderEntry, ResetKeepsHowFarTheListIsScrolled) {
    QByteArray prices;
    for (int i = 0; i < 30; ++i) {
        prices += BrandRecords(QStringLiteral("Brand %1").arg(i, 2, 10, QLatin1Char('0')),
                               {"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"});
    }
    WindowHarness harness(prices);
    harness.Start();
    BrandList* brands = harness.Brands();
    brands->scrollToBottom();
    const int scrolled = brands->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    ClickRow(brands, 29);
    ASSERT_EQ(brands->currentRow(), 29);
    Press(Qt::Key_Escape);
    EXPECT_TRUE(brands->selectedItems().isEmpty());
    EXPECT_EQ(brands->verticalScrollBar()->value(), scrolled);
}

TEST(WindowOrderEntry, FailedCheckLeavesThePriceAsItWas) {
    WindowHarness harness;
    harness.Start();
    ClickRow(harness.Brands(), kRose);
    Click(harness.Piece(0));
    Click(harness.Quantity(1));
    Click(harness.Calculate());
    ASSERT_EQ(harness.Price()->text(), Caption("$10.00"));

    Click(harness.Piece(0));
    Click(harness.Calculate());
    EXPECT_EQ(harness.host.messages,
              QStringList{QStringLiteral("You must select one or more china items")});
    EXPECT_EQ(harness.Price()->text(), Caption("$10.00"));
    EXPECT_TRUE(harness.Price()->isVisible());

    // Hidden by Reset, it stays hidden through a failed check.
    Click(harness.Reset());
    Click(harness.Calculate());
    EXPECT_EQ(harness.host.messages.back(), QStringLiteral("You must select a China brand"));
    EXPECT_FALSE(harness.Price()->isVisible());
    EXPECT_EQ(harness.Price()->text(), Caption("$10.00"));
}

TEST(WindowOrderEntry, QuantityKeptAfterResetNeverShows) {
    WindowHarness harness;
    harness.Start();
    ClickRow(harness.Brands(), kRose);
    Click(harness.Piece(0));
    Click(harness.Quantity(8));
    Click(harness.Calculate());
    ASSERT_EQ(harness.Price()->text(), Caption("$80.00"));
    Click(harness.Reset());

    ClickRow(harness.Brands(), kRose);
    Click(harness.Piece(0));
    Click(harness.Calculate());
    EXPECT_EQ(harness.host.messages, QStringList{QStringLiteral("You must select a quantity")});
    EXPECT_FALSE(harness.Price()->isVisible());

    // A new option sets the quantity before it is used.
    Click(harness.Quantity(1));
    Click(harness.Calculate());
    EXPECT_EQ(harness.Price()->text(), Caption("$10.00"));
}

TEST(WindowOrderEntry, PictureIsLoadedAfreshOnEverySelection) {
    WindowHarness harness;
    harness.Start();
    QStringList expected;
    for (const int row : {kRose, kFern, kRose}) {
        ClickRow(harness.Brands(), row);
        const QString path = harness.PicturePath(harness.Brands()->item(row)->text());
        expected.append(path);
        EXPECT_EQ(harness.host.picturesRequested, expected);
        // Stretched to the image's own box, whatever the picture's size (these are 128 by 128).
        const QImage stretched =
            QImage(path).scaled(99, 99, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_EQ(harness.Picture()->pixmap().toImage().convertToFormat(stretched.format()),
                  stretched)
            << path.toStdString();
    }
    EXPECT_EQ(harness.Picture()->size(), QSize(99, 99));
    EXPECT_TRUE(harness.Picture()->hasScaledContents());

    // Selections that come faster than the event loop turns (arrow keys held down, keys
    // typed ahead) load only the picture of the brand they stop at.
    harness.host.picturesRequested.clear();
    for (const int row : {kFern, kRose, kFern}) harness.Brands()->setCurrentRow(row);
    EXPECT_TRUE(harness.host.picturesRequested.isEmpty());
    HandlePendingEvents();
    EXPECT_EQ(harness.host.picturesRequested,
              QStringList{harness.PicturePath(harness.Brands()->item(kFern)->text())});
    // A brand click touches nothing else.
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

TEST(WindowOrderEntry, MissingPictureClearsTheImageWithoutAMessage) {
    WindowHarness harness;
    harness.Start();
    ClickRow(harness.Brands(), kRose);
    ASSERT_FALSE(harness.Picture()->pixmap().isNull());
    ClickRow(harness.Brands(), kNopic);
    EXPECT_EQ(harness.host.picturesRequested.back(), harness.PicturePath(QStringLiteral("Nopic")));
    EXPECT_TRUE(harness.Picture()->pixmap().isNull());
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

TEST(WindowOrderEntry, UnsafeBrandNeverAsksForAPictureAndClearsTheImage) {
    const char* const unsafe[] = {"../x", "a/b", "a\\b", "..\\x", "/tmp/x"};
    QByteArray prices = BrandRecords(QStringLiteral("Rose"),
                                     {"10.00", "2.00", "3.00", "4.00", "1.00", "50.00", "15.00"});
    for (const char* brand : unsafe) prices += QByteArray("\"") + brand + "\",\"Plate\",1.00\r\n";
    WindowHarness harness(prices);
    harness.Start();
    ASSERT_EQ(harness.Brands()->count(), 1 + static_cast<int>(std::size(unsafe)));
    for (int row = 1; row < harness.Brands()->count(); ++row) {
        SCOPED_TRACE(harness.Brands()->item(row)->text().toStdString());
        ClickRow(harness.Brands(), kRose);
        ASSERT_FALSE(harness.Picture()->pixmap().isNull());
        harness.host.picturesRequested.clear();
        ClickRow(harness.Brands(), row);
        EXPECT_EQ(harness.Brands()->currentRow(), row);
        EXPECT_TRUE(harness.host.picturesRequested.isEmpty());
        EXPECT_TRUE(harness.Picture()->pixmap().isNull());
    }
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

// Dots, blanks and a colon without a separator are part of one plain file name on Linux.
// Windows reads a colon as a drive or a stream, and takes CON for a device: there the window
// asks for no picture of those and shows none. A brand ending in a dot or a blank names a
// plain file on both ("Trailing..gif"): its picture shows.
TEST(WindowOrderEntry, BrandWithDotsOrAColonAsksForItsOwnPictureWhereTheSystemTakesItAsOne) {
    const struct {
        const char* brand;
        bool askedOnLinux;
        bool askedOnWindows;
    } rows[] = {
        {"Bells...", true, true},  {"A:1 Series", true, false}, {"..", true, true},
        {"CON", true, false},      {"x..y", true, true},        {"Ma.Rose", true, true},
        {"Trailing.", true, true}, {"Space ", true, true},
    };
    QByteArray prices = BrandRecords(QStringLiteral("Rose"),
                                     {"10.00", "2.00", "3.00", "4.00", "1.00", "50.00", "15.00"});
    for (const auto& row : rows) prices += QByteArray("\"") + row.brand + "\",\"Plate\",1.00\r\n";
    WindowHarness harness(prices);
    const auto asked = [](const auto& row) {
#ifdef _WIN32
        return row.askedOnWindows;
#else
        return row.askedOnLinux;
#endif
    };
    // Each brand the system takes has its picture, a copy of Rose's.
    for (const auto& row : rows) {
        if (!asked(row)) continue;
        ASSERT_TRUE(QFile::copy(harness.PicturePath(QStringLiteral("Rose")),
                                harness.PicturePath(QString::fromUtf8(row.brand))))
            << row.brand;
    }
    harness.Start();
    ASSERT_EQ(harness.Brands()->count(), 1 + static_cast<int>(std::size(rows)));
    for (int n = 0; n < static_cast<int>(std::size(rows)); ++n) {
        const auto& row = rows[n];
        SCOPED_TRACE(row.brand);
        ClickRow(harness.Brands(), kRose);
        ASSERT_FALSE(harness.Picture()->pixmap().isNull());
        harness.host.picturesRequested.clear();
        ClickRow(harness.Brands(), n + 1);
        HandlePendingEvents();
        EXPECT_EQ(harness.host.picturesRequested,
                  asked(row) ? QStringList{harness.PicturePath(QString::fromUtf8(row.brand))}
                             : QStringList{});
        EXPECT_EQ(harness.Picture()->pixmap().isNull(), !asked(row));
    }
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

TEST(WindowOrderEntry, EmptyBrandItemAsksForDotGifAndCountsAsNoBrand) {
    const QByteArray prices =
        BrandRecords(QStringLiteral("Rose"),
                     {"10.00", "2.00", "3.00", "4.00", "1.00", "50.00", "15.00"}) +
        BrandRecords(QString(), {"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"});
    WindowHarness harness(prices);
    harness.Start();
    ASSERT_EQ(harness.Brands()->count(), 2);
    ASSERT_TRUE(harness.Brands()->item(1)->text().isEmpty());
    ClickRow(harness.Brands(), 1);
    EXPECT_EQ(harness.host.picturesRequested,
              QStringList{harness.DataDirectory() + QStringLiteral("/.gif")});
    Click(harness.Piece(0));
    Click(harness.Quantity(1));
    Click(harness.Calculate());
    EXPECT_EQ(harness.host.messages, QStringList{QStringLiteral("You must select a China brand")});
}

TEST(WindowOrderEntry, PriceLabelSizesItselfFromItsTopLeftCorner) {
    WindowHarness harness;
    harness.Start();
    QLabel* price = harness.Price();
    EXPECT_EQ(price->geometry(), QRect(21, 308, 3, 13)) << "the empty caption";
    int previousWidth = 0;
    for (const auto& [brand, amount] :
         {std::pair{kRose, "$10.00"}, std::pair{kGrand, "$1,234.50"}, std::pair{kRose, "$10.00"}}) {
        SCOPED_TRACE(amount);
        ClickRow(harness.Brands(), brand);
        Click(harness.Piece(0));
        Click(harness.Quantity(1));
        Click(harness.Calculate());
        ASSERT_EQ(price->text(), Caption(amount));
        EXPECT_EQ(price->pos(), QPoint(21, 308));
        EXPECT_EQ(price->size(), price->sizeHint());
        EXPECT_GE(price->width(), price->fontMetrics().horizontalAdvance(price->text()));
        EXPECT_NE(price->width(), previousWidth);
        previousWidth = price->width();
        Click(harness.Piece(0));  // untick for the next row
    }
}

}  // namespace
}  // namespace dishmere::test
