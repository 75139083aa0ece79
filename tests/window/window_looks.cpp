// How the window looks where a desktop's style would draw it otherwise: the menus' check
// column and separator, and the chosen brand with and without the focus.

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

QImage Grab(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool IsInk(QRgb pixel, QRgb background) { return std::abs(qGray(pixel) - qGray(background)) > 24; }

// The columns of a box that hold any ink, first to last; an empty range when none do.
std::pair<int, int> InkColumns(const QImage& image, const QRect& box, QRgb background) {
    int first = box.right() + 1, last = box.left() - 1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (IsInk(image.pixel(x, y), background)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// Shows a menu with no item under the keyboard or the pointer, as a grab of its own.
QImage ShowMenu(QMenu* menu) {
    menu->popup(QPoint(20, 20));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(nullptr);
    return Grab(menu);
}

TEST(WindowLooks, AnUncheckedMenuItemShowsNothingInFrontOfItsText) {
    WindowHarness harness;
    harness.Start();
    QMenu* preferences = harness.Menu("mnuPreferences");
    for (const char* checked : {"mnuPreferencesDateandTimeOff", "mnuPreferencesDateandTimeOn"}) {
        SCOPED_TRACE(checked);
        harness.Action(checked)->trigger();
        const QImage shot = ShowMenu(preferences);
        // Where the items' texts begin: the first ink of an item that is never checked.
        const QRect colors = preferences->actionGeometry(harness.Action("mnoPreferencesColors"))
                                 .adjusted(3, 1, -3, -1);
        const QRgb background = shot.pixel(colors.right() - 1, colors.top());
        const int textStart = InkColumns(shot, colors, background).first;
        ASSERT_LT(textStart, colors.right());
        ASSERT_GT(textStart, colors.left() + 4) << "the items leave no room for a mark";
        for (const char* name : {"mnuPreferencesDateandTimeOn", "mnuPreferencesDateandTimeOff"}) {
            QAction* item = harness.Action(name);
            const QRect box = preferences->actionGeometry(item);
            const QRect markColumn(QPoint(box.left() + 3, box.top() + 1),
                                   QPoint(textStart - 2, box.bottom() - 1));
            const auto [first, last] = InkColumns(shot, markColumn, background);
            if (item->isChecked()) {
                EXPECT_LE(first, last) << name << ": no check mark in front of the checked item";
            } else {
                EXPECT_GT(first, last) << name << ": something is drawn in front of its text";
            }
        }
        preferences->close();
    }
}

TEST(WindowLooks, TheFileMenusSeparatorIsALineClearOfTheMenusEdge) {
    WindowHarness harness;
    harness.Start();
    QMenu* file = harness.Menu("mnuFile");
    const QImage shot = ShowMenu(file);
    const QRgb background = shot.pixel(shot.width() / 2, shot.height() - 4);
    const QRect dash = file->actionGeometry(harness.Action("mnuDash1"));
    // From the menu's top edge down through the separator's place: which rows are drawn across
    // most of the menu's width.
    std::vector<bool> drawn;
    for (int y = 0; y <= dash.bottom(); ++y) {
        int ink = 0;
        for (int x = dash.left(); x <= dash.right(); ++x)
            ink += IsInk(shot.pixel(x, y), background);
        drawn.push_back(ink > dash.width() * 3 / 4);
    }
    // The menu's edge, then plain background, then the separator's line, then background.
    std::size_t y = 0;
    while (y < drawn.size() && drawn[y]) ++y;
    const std::size_t edgeEnd = y;
    while (y < drawn.size() && !drawn[y]) ++y;
    ASSERT_LT(y, drawn.size()) << "no line is drawn for the separator";
    const std::size_t line = y;
    while (y < drawn.size() && drawn[y]) ++y;
    EXPECT_GE(line - edgeEnd, 3u) << "the line lies against the menu's top edge";
    EXPECT_GE(drawn.size() - y, 3u) << "the line lies against the item below";
    file->close();
}

TEST(WindowLooks, TheChosenBrandStaysMarkedWithAndWithoutTheFocus) {
    // A palette as some desktops have it: an unfocused selection in a very light grey.
    const QPalette before = QApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xf0, 0xf0, 0xf0));
    light.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    QApplication::setPalette(light);
    const QColor marked = light.color(QPalette::Active, QPalette::Highlight);
    {
        WindowHarness harness;
        frmMain& window = harness.Start();
        ClickRow(harness.Brands(), 1);
        QListView* list = harness.Brands()->view();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        QWidget other;
        const auto rowColour = [&] {
            // The row's right end, clear of its text.
            return QColor(Grab(list->viewport()).pixel(row.right() - 2, row.center().y()));
        };
        struct State {
            const char* what;
            std::function<void()> make;
        };
        const State states[] = {
            {"the list has the focus", [&] { list->setFocus(); }},
            {"another control has the focus", [&] { harness.Calculate()->setFocus(); }},
            {"another window is active",
             [&] {
                 other.show();
                 other.activateWindow();
                 ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             }},
        };
        list->setFocus();
        const QColor focused = rowColour();
        // The style's own shade of the highlight, far from the light grey.
        ASSERT_LT(std::abs(focused.lightness() - marked.lightness()), 8)
            << focused.name().toStdString();
        for (const State& state : states) {
            SCOPED_TRACE(state.what);
            state.make();
            const QColor shown = rowColour();
            EXPECT_LT(std::abs(shown.lightness() - focused.lightness()), 4)
                << shown.name().toStdString() << " instead of " << focused.name().toStdString();
        }
        static_cast<void>(window);
    }
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace dishmere::test
