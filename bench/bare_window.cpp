// The floor for start-up: a bare QMainWindow of the program's size and place, with the same
// number of plain controls and the same menus, and nothing else: no price list, no
// preferences, no one-copy lock, no timer, no styling. Runs until it is ended.

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

namespace {

// A twip is 1/1440 inch, so at 96 pixels to the inch 15 twips make one pixel. Integer division
// drops any remainder; the measures used below are all multiples of 15, so none is rounded (1695
// gives 113).
constexpr int Px(int twips) { return twips / 15; }
QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Declared after the application, so it is destroyed first, as Qt requires of widgets; it
    // takes its child widgets with it, which is why nothing below is deleted.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));

    // No layout is set on this widget, so the controls keep the fixed rectangles given to them,
    // each measured from its own parent's corner.
    auto* surface = new QWidget(&window);
    window.setCentralWidget(surface);
    (new QListWidget(surface))->setGeometry(TwipsRect(210, 735, 1695, 1620));
    (new QLabel(surface))->setGeometry(TwipsRect(315, 2520, 1485, 1485));
    auto* pieces = new QGroupBox(QStringLiteral("China Pieces"), surface);
    pieces->setGeometry(TwipsRect(2205, 630, 1590, 3165));
    const char* captions[6] = {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter"};
    // Rows are 28 pixels apart: the first starts at 28, the last at 168 and ends at 190, inside
    // the box's 211.
    for (int i = 0; i < 6; ++i) {
        (new QCheckBox(QString::fromLatin1(captions[i]), pieces))
            ->setGeometry(TwipsRect(210, 420 + 420 * i, 1275, 330));
    }
    auto* quantity = new QGroupBox(QStringLiteral("Quantity"), surface);
    quantity->setGeometry(TwipsRect(5670, 630, 1275, 2640));
    // Tops run downwards from 126 to 21 pixels, so 1 stands lowest and 8 highest. Sharing one
    // parent makes the radio buttons exclusive.
    const int tops[4] = {1890, 1365, 840, 315};
    const int values[4] = {1, 2, 4, 8};
    for (int i = 0; i < 4; ++i) {
        (new QRadioButton(QString::number(values[i]), quantity))
            ->setGeometry(TwipsRect(420, tops[i], 540, 330));
    }
    auto* setting = new QGroupBox(QStringLiteral("Complete Place Setting?"), surface);
    setting->setGeometry(TwipsRect(4725, 3465, 2745, 750));
    (new QCheckBox(QStringLiteral("Complete Place Setting"), setting))
        ->setGeometry(TwipsRect(210, 315, 2325, 225));
    (new QPushButton(QStringLiteral("Calculate"), surface))
        ->setGeometry(TwipsRect(5250, 4305, 2115, 435));
    (new QPushButton(QStringLiteral("Reset"), surface))
        ->setGeometry(TwipsRect(5250, 4935, 2115, 435));
    (new QLabel(surface))->setGeometry(TwipsRect(315, 4620, 45, 195));
    (new QLabel(surface))->setGeometry(TwipsRect(4200, 105, 45, 195));

    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"));
    QMenu* preferences = bar->addMenu(QStringLiteral("&Preferences"));
    preferences->addAction(QStringLiteral("Date and Time On"))->setCheckable(true);
    preferences->addAction(QStringLiteral("Date and Time Off"))->setCheckable(true);
    QMenu* colors = preferences->addMenu(QStringLiteral("&Colors"));
    colors->addAction(QStringLiteral("Custom"));
    colors->addAction(QStringLiteral("Default"));

    // The same client area as the program's window, with the menu bar above it.
    const QRect client(Px(2040), Px(2325), Px(8295), Px(5505));
    // Asked for only once the menus are filled, since the hint depends on them. With a hint of 22,
    // the top moves from 155 to 133 and the height grows from 367 to 389, leaving the client area
    // in place.
    const int menuHeight = bar->sizeHint().height();
    const QRect frame(client.left(), client.top() - menuHeight, client.width(),
                      client.height() + menuHeight);
    window.setFixedSize(frame.size());
    // This rectangle leaves out the window manager's title bar and borders.
    window.setGeometry(frame);
    window.show();
    return application.exec();
}
