// The window's own surface: its background colour reaches no control, and a right-button
// release on it (and only on it) pops up the Preferences menu.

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

#include <gtest/gtest.h>

#include "tests/window/WindowHarness.h"

namespace dishmere::test {
namespace {

constexpr ColorValue kRed{0x000000FFu};

QImage GrabSurface(const WindowHarness& harness) {
    return harness.Surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A window with every kind of control showing something: a brand and its picture, ticks, a
// quantity, a price caption and the clock.
void FillTheWindow(WindowHarness& harness) {
    harness.Start();
    harness.Action("mnuPreferencesDateandTimeOn")->trigger();
    ASSERT_TRUE(QMetaObject::invokeMethod(harness.Timer(), "timeout"));
    harness.Timer()->stop();  // no tick between the two grabs
    ClickRow(harness.Brands(), 0);
    Click(harness.Piece(0));
    Click(harness.CompletePlaceSetting());
    Click(harness.Quantity(2));
    Click(harness.Calculate());
    ASSERT_FALSE(harness.Price()->text().isEmpty());
    ASSERT_FALSE(harness.DateAndTime()->text().isEmpty());
    harness.Surface()->setFocus();  // no focus frame on any control
}

TEST(WindowSurface, BackgroundColourPaintsTheSurfaceAndNoControl) {
    WindowHarness harness;
    FillTheWindow(harness);
    frmMain& window = harness.window();
    const QImage before = GrabSurface(harness);
    const QImage menuBefore = window.menuBar()->grab().toImage();
    ASSERT_TRUE(window.SetBackColor(kRed));
    EXPECT_EQ(window.BackColor(), kRed);
    const QImage after = GrabSurface(harness);
    EXPECT_EQ(window.menuBar()->grab().toImage(), menuBefore) << "the menu bar changed colour";
    ASSERT_EQ(before.size(), after.size());

    // Every control's rectangle, in surface coordinates: frames and what lies in them, the
    // list, the picture, the labels and the buttons.
    QList<std::pair<QString, QRect>> controls;
    QRegion covered;
    for (QWidget* control : harness.Surface()->findChildren<QWidget*>()) {
        if (!control->isVisible() || control->objectName().isEmpty()) continue;
        const QRect place(control->mapTo(harness.Surface(), QPoint(0, 0)), control->size());
        controls.append({ControlName(control), place});
        if (control->parentWidget() == harness.Surface()) covered += place;
    }
    ASSERT_GE(controls.size(), 20);
    for (const auto& [name, place] : controls) {
        int differing = 0;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            for (int x = place.left(); x <= place.right(); ++x) {
                if (before.pixel(x, y) != after.pixel(x, y)) ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << name.toStdString() << " changed colour";
    }
    // Everywhere else the surface is pure red.
    int notRed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (!covered.contains(QPoint(x, y)) && after.pixel(x, y) != qRgb(255, 0, 0)) ++notRed;
        }
    }
    EXPECT_EQ(notRed, 0);
}

TEST(WindowSurface, ButtonFaceSystemColourPaintsThePalettesButtonColour) {
    WindowHarness harness;
    frmMain& window = harness.Start();
    ASSERT_TRUE(window.SetBackColor(kRed));
    ASSERT_TRUE(window.SetBackColor(kButtonFace));
    EXPECT_EQ(window.BackColor().value, 0x8000000Fu) << "kept as the system colour, not its RGB";
    const QImage surface = GrabSurface(harness);
    const QRgb buttonFace = QApplication::palette().color(QPalette::Button).rgb();
    // A spot of bare surface: between the list and the pieces frame.
    EXPECT_EQ(surface.pixel(130, 100), buttonFace);
    EXPECT_EQ(surface.pixel(0, 0), buttonFace);
}

// ---- The pop-up menu ----

QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

TEST(WindowSurface, RightButtonReleaseOnTheSurfaceOpensPreferencesAtThePointer) {
    WindowHarness harness;
    harness.Start();
    QWidget* surface = harness.Surface();
    const QPoint bare(130, 100);
    ASSERT_EQ(surface->childAt(bare), nullptr);

    QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, bare);
    QMenu* popup = OpenPopup();
    ASSERT_EQ(popup, harness.Menu("mnuPreferences"));
    EXPECT_LE((popup->pos() - surface->mapToGlobal(bare)).manhattanLength(), 1);
    // Its items are the menu bar's, with the same check marks and the same handlers.
    EXPECT_TRUE(harness.Action("mnuPreferencesDateandTimeOff")->isChecked());
    QAction* on = harness.Action("mnuPreferencesDateandTimeOn");
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(on).center());
    EXPECT_EQ(OpenPopup(), nullptr);
    EXPECT_TRUE(on->isChecked());
    EXPECT_EQ(harness.host.Stored(QStringLiteral("DateDisplay")), QStringLiteral("True"));

    // The shift keys make no difference.
    QTest::mouseClick(surface, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier,
                      QPoint(500, 300));
    EXPECT_EQ(OpenPopup(), harness.Menu("mnuPreferences"));
    if (OpenPopup() != nullptr) OpenPopup()->close();
}

TEST(WindowSurface, OtherButtonsAndReleasesOverControlsOpenNothing) {
    WindowHarness harness;
    harness.Start();
    ClickRow(harness.Brands(), 0);  // a picture in the image box
    QWidget* surface = harness.Surface();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        QTest::mouseClick(surface, button, Qt::NoModifier, QPoint(130, 100));
        EXPECT_EQ(OpenPopup(), nullptr) << "button " << button;
    }
    struct Spot {
        QWidget* control;
        QPoint at;  // in the control
    };
    const Spot spots[] = {
        {harness.Brands()->viewport(), QPoint(10, 80)},
        {harness.Surface()->findChild<QGroupBox*>(QStringLiteral("fraPieces")), QPoint(90, 200)},
        {harness.Surface()->findChild<QGroupBox*>(QStringLiteral("fraQuantity")), QPoint(70, 150)},
        {harness.Piece(1), QPoint(6, 11)},
        {harness.CompletePlaceSetting(), QPoint(6, 7)},
        {harness.Quantity(4), QPoint(6, 11)},
        {harness.Calculate(), QPoint(10, 10)},
        {harness.Reset(), QPoint(100, 20)},
        {harness.Price(), QPoint(1, 6)},
        {harness.Picture(), QPoint(50, 50)},
    };
    for (const Spot& spot : spots) {
        ASSERT_NE(spot.control, nullptr);
        SCOPED_TRACE(ControlName(spot.control).toStdString());
        ASSERT_TRUE(spot.control->rect().contains(spot.at));
        QTest::mouseClick(spot.control, Qt::RightButton, Qt::NoModifier, spot.at);
        EXPECT_EQ(OpenPopup(), nullptr);
        if (OpenPopup() != nullptr) OpenPopup()->close();
    }
    EXPECT_TRUE(harness.host.messages.isEmpty());
}

}  // namespace
}  // namespace dishmere::test
