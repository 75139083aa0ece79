// The window as it is created and shown: controls, places, captions, tool tips, menus,
// keyboard order, and what Enter and Esc press.

#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

// Divides each measure by 15 and drops any remainder, so Twips(210, 735, 1695, 1620) becomes
// QRect(14, 49, 113, 108). The values in kControls are whole multiples of 15; one that is not
// would be cut down to the pixel below.
constexpr QRect Twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// One expected control. Name and index together identify it, because the members of a control
// array share a single object name. The place is already divided by Twips when the table is built,
// so it can be compared with geometry() as it stands.
struct ControlRow {
    const char* name;
    int index;  // -1 for a control that is no array member
    const char* container;
    const char* caption;
    QRect place;  // in the container, twips
    const char* toolTip;
};

// The optQuantity rows carry the quantity itself as their index (8, 4, 2, 1), not a position
// counted from 0 as the chkChinaItem rows do. Places inside a frame are measured from that frame,
// so moving a frame leaves the rows of its members unchanged.
const ControlRow kControls[] = {
    {"lstBrands", -1, "frmMainClientArea", "", Twips(210, 735, 1695, 1620),
     "Select a Brand of China"},
    {"imgChina", -1, "frmMainClientArea", "", Twips(315, 2520, 1485, 1485), ""},
    {"fraPieces", -1, "frmMainClientArea", "China Pieces", Twips(2205, 630, 1590, 3165), ""},
    {"chkChinaItem", 0, "fraPieces", "Plate", Twips(210, 420, 750, 330), "Check to Select a Plate"},
    {"chkChinaItem", 1, "fraPieces", "Butter Plate", Twips(210, 840, 1275, 330),
     "Check to Select a Butter Plate"},
    {"chkChinaItem", 2, "fraPieces", "Soup Bowl", Twips(210, 1260, 1170, 330),
     "Check to Select a Soup Bowl"},
    {"chkChinaItem", 3, "fraPieces", "Cup", Twips(210, 1680, 750, 330), "Check to Select a Cup"},
    {"chkChinaItem", 4, "fraPieces", "Saucer", Twips(210, 2100, 855, 330),
     "Check to Select a Saucer"},
    {"chkChinaItem", 5, "fraPieces", "Platter", Twips(210, 2520, 855, 330),
     "Check to Select a Platter. Sorry, only one to a Sales Quotation"},
    {"fraQuantity", -1, "frmMainClientArea", "Quantity", Twips(5670, 630, 1275, 2640), ""},
    {"optQuantity", 8, "fraQuantity", "8", Twips(420, 315, 540, 330), ""},
    {"optQuantity", 4, "fraQuantity", "4", Twips(420, 840, 540, 330), ""},
    {"optQuantity", 2, "fraQuantity", "2", Twips(420, 1365, 540, 330), ""},
    {"optQuantity", 1, "fraQuantity", "1", Twips(420, 1890, 540, 330), ""},
    {"fraCompletePlaceSetting", -1, "frmMainClientArea", "Complete Place Setting?",
     Twips(4725, 3465, 2745, 750), ""},
    {"chkCompletePlaceSetting", -1, "fraCompletePlaceSetting", "Complete Place Setting",
     Twips(210, 315, 2325, 225), "Click to Select a Complete Place Setting"},
    {"cmdCalculate", -1, "frmMainClientArea", "Calculate", Twips(5250, 4305, 2115, 435),
     "Click to Calculate a Sales Quotation"},
    {"cmdReset", -1, "frmMainClientArea", "Reset", Twips(5250, 4935, 2115, 435),
     "Click to Begin a New Sales Quotation"},
    {"lblPrice", -1, "frmMainClientArea", "", Twips(315, 4620, 45, 195), ""},
    {"lblDateAndTime", -1, "frmMainClientArea", "", Twips(4200, 105, 45, 195), ""},
};

// Searches all descendants, so controls nested in the frames are found too. A negative index
// accepts the first widget of that name; otherwise the dynamic property "index" has to match. The
// result is null when nothing fits, so callers must test it before use.
QWidget* Find(const frmMain& window, const ControlRow& row) {
    for (QWidget* widget : window.findChildren<QWidget*>(QString::fromLatin1(row.name))) {
        if (row.index < 0 || widget->property("index").toInt() == row.index) return widget;
    }
    return nullptr;
}

// The text sits under a different getter in each widget family: a group box has a title, while
// check boxes, option buttons and push buttons share QAbstractButton::text(). Any other kind, such
// as the list, gives a null string, which converts to "" and so equals an empty caption in the
// table.
QString Caption(const QWidget* widget) {
    if (auto* frame = qobject_cast<const QGroupBox*>(widget)) return frame->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    return QString();
}

// Works on a window from Create(), before the start-up that Start() adds, so it sees the controls
// as they are built. SCOPED_TRACE puts the name and index of the row into each failure message,
// without which a failure in the loop could not be tied to a control.
TEST(WindowStructure, EveryControlHasItsContainerCaptionPlaceAndToolTip) {
    WindowHarness harness;
    frmMain& window = harness.Create();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("The Marvona Dishmere"));
    EXPECT_TRUE(window.toolTip().isEmpty());
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(std::string(row.name) + "(" + std::to_string(row.index) + ")");
        QWidget* control = Find(window, row);
        // ASSERT, not EXPECT, because the lines below dereference the pointer. A missing control
        // therefore ends the whole test, and the rows after it are not looked at.
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName().toStdString(), row.container);
        EXPECT_EQ(Caption(control).toStdString(), row.caption);
        // geometry() is relative to the parent widget, which is why the container is compared as
        // well: the same numbers under another parent would be another place on the window.
        EXPECT_EQ(control->geometry(), row.place);
        EXPECT_EQ(control->toolTip().toStdString(), row.toolTip);
    }
    // The timer runs from the creation of the window; start-up sets it by the preference.
    EXPECT_TRUE(window.findChild<QTimer*>(QStringLiteral("tmrChina"))->isActive());
    EXPECT_EQ(window.findChild<QTimer*>(QStringLiteral("tmrChina"))->interval(), 1000);
    // isVisibleTo() asks whether the label would show once the window does, so it can be answered
    // without the window being on the screen. Both labels count as visible although their captions
    // are still empty.
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblDateAndTime"))->isVisibleTo(&window));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblPrice"))->isVisibleTo(&window));
    // The arrays have exactly their indexes, and nothing else carries the names.
    EXPECT_EQ(window.findChildren<QCheckBox*>(QStringLiteral("chkChinaItem")).size(), 6);
    EXPECT_EQ(window.findChildren<QRadioButton*>(QStringLiteral("optQuantity")).size(), 4);
}

// Checks frame offset and member offset together, against sums in the units of kControls.
// chkChinaItem(0) lies at 630 + 420 = 1050 from the top and 2205 + 210 = 2415 from the left, which
// is pixel (161, 70). A frame and its members shifted by opposite amounts would pass here but fail
// the table test.
TEST(WindowStructure, FrameMembersLieWhereTheClientAreaMeasuresThem) {
    WindowHarness harness;
    harness.Create();
    const QWidget* surface = harness.Surface();
    const int pieceTops[6] = {1050, 1470, 1890, 2310, 2730, 3150};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(harness.Piece(i)->mapTo(surface, QPoint(0, 0)),
                  QPoint(2415 / 15, pieceTops[i] / 15))
            << "chkChinaItem(" << i << ")";
    }
    // Pairs of index and top: fraQuantity starts at 630, so option 8 lies at 630 + 315 = 945 and
    // option 1 at 630 + 1890 = 2520. The shared left edge is 5670 + 420 = 6090.
    const std::pair<int, int> optionTops[4] = {{8, 945}, {4, 1470}, {2, 1995}, {1, 2520}};
    for (const auto& [index, top] : optionTops) {
        EXPECT_EQ(harness.Quantity(index)->mapTo(surface, QPoint(0, 0)),
                  QPoint(6090 / 15, top / 15))
            << "optQuantity(" << index << ")";
    }
    // The sums here are 4725 + 210 = 4935 and 3465 + 315 = 3780, giving pixel (329, 252).
    EXPECT_EQ(harness.CompletePlaceSetting()->mapTo(surface, QPoint(0, 0)),
              QPoint(4935 / 15, 3780 / 15));
}

TEST(WindowStructure, ClientAreaIsFixedAtItsPlaceOnTheScreen) {
    WindowHarness harness;
    frmMain& window = harness.Start();
    const QWidget* surface = harness.Surface();
    const QRect expected(136, 155, 553, 367);
    // Reads the place afresh at every call, in global coordinates, so the one lambda serves before
    // and after each disturbance. It measures the surface and not the window, which leaves the
    // window frame out of the comparison.
    auto clientArea = [surface] {
        return QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size());
    };
    EXPECT_EQ(clientArea(), expected);
    // Equal minimum and maximum sizes are how Qt pins a window, so the resize to 800 by 600 below
    // has no room to take effect.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // The frame offers no close, minimise or maximise box and no window menu.
    const Qt::WindowFlags flags = window.windowFlags();
    for (const Qt::WindowType hint : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
        EXPECT_FALSE(flags.testFlag(hint)) << "window flag " << hint;
    }

    // Whatever moves, resizes or minimises it, the client area comes back.
    window.resize(800, 600);
    // Lets pending events run before the comparison, so that a late resize would be seen.
    QTest::qWait(10);
    EXPECT_EQ(clientArea(), expected) << "after a resize";
    window.move(10, 20);
    // Moves and state changes may take effect only after events have been handled, so the test
    // polls for up to 1000 ms instead of comparing at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientArea() == expected; }, 1000)) << "after a move";
    window.showMinimized();
    // The minimised state has to be gone before the maximise below, or the two steps would blur
    // into one and a failure could belong to either.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 1000));
    window.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMaximized(); }, 1000));
    EXPECT_EQ(clientArea(), expected) << "after minimise and maximise";
}

// Uses Start(), so this is the state a user meets first. The empty message list at the end also
// shows that starting up reports nothing.
TEST(WindowStructure, FirstShownWithFocusOnTheListAndNothingEntered) {
    WindowHarness harness;
    harness.Start();
    EXPECT_EQ(harness.FocusName(), QStringLiteral("lstBrands"));
    const BrandList* brands = harness.Brands();
    EXPECT_EQ(brands->count(), 4);
    EXPECT_TRUE(brands->selectedItems().isEmpty());
    EXPECT_EQ(brands->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(brands->isSortingEnabled());
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(harness.Piece(i)->isChecked()) << i;
    EXPECT_FALSE(harness.CompletePlaceSetting()->isChecked());
    for (int index : {1, 2, 4, 8}) EXPECT_FALSE(harness.Quantity(index)->isChecked()) << index;
    EXPECT_TRUE(harness.Picture()->pixmap().isNull());
    EXPECT_TRUE(harness.Price()->isVisible());
    EXPECT_TRUE(harness.Price()->text().isEmpty());
    EXPECT_TRUE(harness.DateAndTime()->text().isEmpty());
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

// ---- Menus ----

struct MenuRow {
    const char* name;
    const char* caption;
    bool checkable;
};

// Compares a menu with its rows in order, by position. An ASSERT in here leaves only this
// function, so the calling test goes on to its next menu. Submenus are not followed; each needs a
// call of its own.
void ExpectMenu(const QMenu* menu, std::initializer_list<MenuRow> rows) {
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    // Guards the indexing in the loop: with equal counts, items[i] exists for each row, and an
    // extra entry in the menu cannot go unnoticed.
    ASSERT_EQ(static_cast<std::size_t>(items.size()), rows.size()) << menu->title().toStdString();
    std::size_t i = 0;
    for (const MenuRow& row : rows) {
        const QAction* item = items[static_cast<qsizetype>(i++)];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(item->objectName().toStdString(), row.name);
        EXPECT_EQ(item->isSeparator(), std::string(row.caption) == "-");
        if (!item->isSeparator()) {
            EXPECT_EQ(item->text().toStdString(), row.caption);
        }
        EXPECT_EQ(item->isCheckable(), row.checkable);
        // Holds only for a window that is created but not started, since the checkable Date and
        // Time entries are unmarked here. After Start() one of them carries the mark.
        EXPECT_FALSE(item->isChecked());
        EXPECT_TRUE(item->isEnabled());
        EXPECT_TRUE(item->isVisible());
        EXPECT_TRUE(item->shortcut().isEmpty());
    }
    // A QAction without a tool tip of its own offers its text as one, so the menu's own switch is
    // what is tested here, not the tips of the entries.
    EXPECT_FALSE(menu->toolTipsVisible());
}

TEST(WindowStructure, MenuTreeAsCreated) {
    WindowHarness harness;
    frmMain& window = harness.Create();
    const QList<QAction*> bar = window.menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->objectName(), QStringLiteral("mnuFile"));
    EXPECT_EQ(bar[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(bar[1]->objectName(), QStringLiteral("mnuPreferences"));
    EXPECT_EQ(bar[1]->text(), QStringLiteral("&Preferences"));
    ExpectMenu(bar[0]->menu(), {{"mnuDash1", "-", false}, {"mnuFileExit", "E&xit", false}});
    ExpectMenu(bar[1]->menu(), {{"mnuPreferencesDateandTimeOn", "Date and Time On", true},
                                {"mnuPreferencesDateandTimeOff", "Date and Time Off", true},
                                {"mnoPreferencesColors", "&Colors", false}});
    // Colors is an entry of Preferences and a menu in its own right, both under the same name. The
    // call above checks the entry, this one what opens from it.
    ExpectMenu(harness.Menu("mnoPreferencesColors"),
               {{"mnuColorsCustom", "Custom", false}, {"mnuColorsDefault", "Default", false}});
}

TEST(WindowStructure, AccessKeysOpenTheMenus) {
    WindowHarness harness;
    harness.Start();
    QMenu* file = harness.Menu("mnuFile");
    QMenu* preferences = harness.Menu("mnuPreferences");
    QMenu* colors = harness.Menu("mnoPreferencesColors");

    Press(Qt::Key_F, Qt::AltModifier);
    // activePopupWidget() gives the innermost open popup, so it tells which menu has the keyboard
    // at each step of this test.
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    // The separator is drawn as the first entry, above Exit.
    const QRect dash = file->actionGeometry(harness.Action("mnuDash1"));
    const QRect exit = file->actionGeometry(harness.Action("mnuFileExit"));
    EXPECT_GT(dash.height(), 0);
    EXPECT_LT(dash.top(), exit.top());
    Press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Esc in a menu closes the menu; it never reaches the window as Reset.
    EXPECT_EQ(harness.host.clearPictureCalls, 0);
    // The next Esc lets go of the menu bar and, no menu being open, presses Reset.
    Press(Qt::Key_Escape);
    // The count of clearPictureCalls serves as the sign that Reset ran: 0 after the Esc that
    // closed File, 1 after this one.
    EXPECT_EQ(harness.host.clearPictureCalls, 1);

    Press(Qt::Key_P, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), preferences);
    Press(Qt::Key_C);
    // The submenu has become the innermost popup while Preferences stays open beneath it, so the
    // two are closed below from the inside out.
    EXPECT_EQ(QApplication::activePopupWidget(), colors);
    colors->close();
    preferences->close();

    // X inside File chooses Exit: it asks for the code (none is set up here).
    Press(Qt::Key_F, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    Press(Qt::Key_X);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(harness.host.messages.size(), 1);
    // Still the 1 left by the second Esc above; a 2 would mean that Alt+P, C, Alt+F or X had also
    // triggered Reset.
    EXPECT_EQ(harness.host.clearPictureCalls, 1) << "a menu's key reached the window as Reset";
}

// ---- Keyboard order ----

TEST(WindowStructure, TabAndShiftTabWalkTheKeyboardOrder) {
    WindowHarness harness;
    harness.Start();
    // The stops after the list, ending on the list again, which makes eleven. The four quantity
    // options count as one stop, and with none selected that stop is option 8.
    const QStringList forward = {QStringLiteral("chkCompletePlaceSetting"),
                                 QStringLiteral("chkChinaItem(0)"),
                                 QStringLiteral("chkChinaItem(1)"),
                                 QStringLiteral("chkChinaItem(2)"),
                                 QStringLiteral("chkChinaItem(3)"),
                                 QStringLiteral("chkChinaItem(4)"),
                                 QStringLiteral("chkChinaItem(5)"),
                                 QStringLiteral("optQuantity(8)"),
                                 QStringLiteral("cmdCalculate"),
                                 QStringLiteral("cmdReset"),
                                 QStringLiteral("lstBrands")};
    ASSERT_EQ(harness.FocusName(), QStringLiteral("lstBrands"));
    QStringList visited;
    for (qsizetype i = 0; i < forward.size(); ++i) {
        Press(Qt::Key_Tab);
        visited.append(harness.FocusName());
    }
    EXPECT_EQ(visited, forward);

    // The reversed order must not begin with lstBrands, because the walk starts there. Adding 1 to
    // rbegin() skips it, so the first stop back is cmdReset; the list is then appended as the last
    // stop, which keeps the length at eleven.
    QStringList backward(forward.rbegin() + 1, forward.rend());
    backward.append(QStringLiteral("lstBrands"));
    visited.clear();
    for (qsizetype i = 0; i < backward.size(); ++i) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        visited.append(harness.FocusName());
    }
    EXPECT_EQ(visited, backward);
}

TEST(WindowStructure, QuantityGroupIsOneStopEnteredAtItsSelectedOption) {
    WindowHarness harness;
    harness.Start();
    // Starts on the last piece, the stop just before the group, then goes in by Tab, out by Tab
    // and back in by Shift+Tab. The three names returned show where the group is entered from the
    // front, what follows it and where it is entered from behind.
    auto enterFromBothSides = [&] {
        QStringList landed;
        harness.Piece(5)->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Tab);
        landed.append(harness.FocusName());
        Press(Qt::Key_Tab);
        landed.append(harness.FocusName());  // one stop: straight on to Calculate
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        landed.append(harness.FocusName());
        return landed;
    };
    const QStringList atEight = {QStringLiteral("optQuantity(8)"), QStringLiteral("cmdCalculate"),
                                 QStringLiteral("optQuantity(8)")};
    EXPECT_EQ(enterFromBothSides(), atEight) << "none selected";

    // With 2 selected both directions must land on it, neither on the first option, 8, nor on the
    // last, 1.
    Click(harness.Quantity(2));
    const QStringList atTwo = {QStringLiteral("optQuantity(2)"), QStringLiteral("cmdCalculate"),
                               QStringLiteral("optQuantity(2)")};
    EXPECT_EQ(enterFromBothSides(), atTwo) << "2 selected";

    // After Reset none is selected again, so the group is entered at its first option, not
    // at the one that had the focus last.
    Click(harness.Reset());
    EXPECT_EQ(enterFromBothSides(), atEight) << "after Reset";
}

// ---- Enter, Esc and Space ----

enum class Pressed { Calculate, Reset };

// One key press and the button it should act as. The focus is written as ControlName() gives it,
// with the index in brackets for array members. Key_Return is the main Enter key; Key_Enter with
// KeypadModifier is the one on the number pad.
struct KeyRow {
    const char* focus;
    int key;
    Qt::KeyboardModifiers modifiers;
    Pressed expected;
};

// Enter acts as Calculate from everywhere except cmdReset, where it presses Reset itself. Esc
// means Reset from every row, even with the focus on cmdCalculate. Space is listed only for the
// two buttons, as it presses whichever has the focus.
const KeyRow kKeys[] = {
    {"lstBrands", Qt::Key_Return, Qt::NoModifier, Pressed::Calculate},
    {"lstBrands", Qt::Key_Enter, Qt::KeypadModifier, Pressed::Calculate},
    {"chkChinaItem(1)", Qt::Key_Return, Qt::NoModifier, Pressed::Calculate},
    {"chkCompletePlaceSetting", Qt::Key_Return, Qt::NoModifier, Pressed::Calculate},
    {"optQuantity(2)", Qt::Key_Return, Qt::NoModifier, Pressed::Calculate},
    {"optQuantity(8)", Qt::Key_Enter, Qt::KeypadModifier, Pressed::Calculate},
    {"cmdCalculate", Qt::Key_Return, Qt::NoModifier, Pressed::Calculate},
    {"cmdCalculate", Qt::Key_Space, Qt::NoModifier, Pressed::Calculate},
    {"cmdReset", Qt::Key_Return, Qt::NoModifier, Pressed::Reset},
    {"cmdReset", Qt::Key_Enter, Qt::KeypadModifier, Pressed::Reset},
    {"cmdReset", Qt::Key_Space, Qt::NoModifier, Pressed::Reset},
    {"lstBrands", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
    {"chkChinaItem(5)", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
    {"chkCompletePlaceSetting", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
    {"optQuantity(2)", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
    {"cmdCalculate", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
    {"cmdReset", Qt::Key_Escape, Qt::NoModifier, Pressed::Reset},
};

TEST(WindowStructure, EnterAndEscPressTheRightButtonFromEveryKindOfFocus) {
    const QString platter =
        QStringLiteral("Customer is limited to 1 Platter per order\r\nAdjusting price accordingly");
    for (const KeyRow& row : kKeys) {
        SCOPED_TRACE(std::string(row.focus) + " key " + std::to_string(row.key));
        // A new window for every row, so that neither the order nor the messages of one key press
        // can carry over to the next.
        WindowHarness harness;
        frmMain& window = harness.Start();
        // An order that Calculate prices with a message, and that Reset clears.
        ClickRow(harness.Brands(), 0);
        Click(harness.Piece(5));
        // Two platters exceed the limit of one, so Calculate has to report it. That message
        // separates a real calculation from a key that did nothing.
        Click(harness.Quantity(2));
        ASSERT_TRUE(harness.host.messages.isEmpty());

        QWidget* target = nullptr;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (ControlName(widget) == QLatin1String(row.focus)) target = widget;
        }
        ASSERT_NE(target, nullptr);
        // The focus is given without a click, so the order entered above is not altered by
        // reaching the control. The check that follows proves the focus arrived, as a key sent
        // elsewhere would test the wrong row.
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(harness.FocusName().toStdString(), row.focus);
        Press(row.key, row.modifiers);

        if (row.expected == Pressed::Calculate) {
            // Comparing the whole list demands exactly one message, so a key handled twice, once
            // by the control and once by the window, would fail here.
            EXPECT_EQ(harness.host.messages, QStringList{platter});
            EXPECT_EQ(harness.Price()->text(), QStringLiteral("The price of your order is $50.00"));
            EXPECT_TRUE(harness.Piece(5)->isChecked());
        } else {
            EXPECT_TRUE(harness.host.messages.isEmpty());
            EXPECT_FALSE(harness.Piece(5)->isChecked());
            EXPECT_FALSE(harness.Quantity(2)->isChecked());
            EXPECT_TRUE(harness.Brands()->selectedItems().isEmpty());
        }
        // Neither key moves the focus.
        EXPECT_EQ(harness.FocusName().toStdString(), row.focus);
    }
}

TEST(WindowStructure, DefaultButtonFrameShowsTheButtonThatEnterPresses) {
    WindowHarness harness;
    harness.Start();
    // Collects every button marked as default. The comparison with a single name below thus fails
    // both when no button has the frame and when both do.
    const auto framed = [&harness] {
        QStringList names;
        for (const QPushButton* button : {harness.Calculate(), harness.Reset()}) {
            if (button->isDefault()) names.append(button->objectName());
        }
        return names;
    };
    // Once round the keyboard order, from the list back to it.
    for (int stop = 0; stop < 11; ++stop) {
        SCOPED_TRACE(harness.FocusName().toStdString());
        const QString enter = harness.FocusName() == QLatin1String("cmdReset")
                                  ? QStringLiteral("cmdReset")
                                  : QStringLiteral("cmdCalculate");
        EXPECT_EQ(framed(), QStringList{enter});
        Press(Qt::Key_Tab);
    }
    EXPECT_EQ(harness.FocusName(), QStringLiteral("lstBrands"));
}

// Each row leaves the keyboard in a different state after the menus, and the same single Esc must
// then reset the order. The row without keys is the plain case to compare with.
TEST(WindowStructure, EscPressesResetOnceNoMenuIsOpen) {
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    struct Row {
        const char* name;
        std::vector<Key> keys;  // leave no menu open, the menu bar perhaps holding the keyboard
    };
    const Row rows[] = {
        {"Alt+F, Esc", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_Escape}}},
        {"Alt+P, C, Esc, Esc",
         {{Qt::Key_P, Qt::AltModifier}, {Qt::Key_C}, {Qt::Key_Escape}, {Qt::Key_Escape}}},
        {"Alt alone", {{Qt::Key_Alt, Qt::AltModifier}}},
        {"nothing", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowHarness harness;
        harness.Start();
        ClickRow(harness.Brands(), 0);
        Click(harness.Piece(5));
        Click(harness.Quantity(2));
        const QString focus = harness.FocusName();
        // In the longest row the first Esc closes Colors and the second closes Preferences. One
        // Esc fewer would leave a menu open and stop the test at the next line.
        for (const Key& key : row.keys) Press(key.key, key.modifiers);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        // Has to hold before the Esc under test. If the order were already cleared, the checks
        // after that Esc would pass without proving anything.
        ASSERT_TRUE(harness.Piece(5)->isChecked()) << "an Esc that closed a menu reset the order";

        Press(Qt::Key_Escape);

        EXPECT_FALSE(harness.Piece(5)->isChecked());
        EXPECT_FALSE(harness.Quantity(2)->isChecked());
        EXPECT_TRUE(harness.Brands()->selectedItems().isEmpty());
        // The control that had the focus before the menus were used must have it after the reset,
        // even where the menu bar held the keyboard in between.
        EXPECT_EQ(harness.FocusName(), focus);
        EXPECT_TRUE(harness.host.messages.isEmpty());
    }
}

}  // namespace
}  // namespace dishmere::test
