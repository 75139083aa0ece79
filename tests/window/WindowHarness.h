#pragma once

// The main window under test: a data directory of its own in a temporary folder, the fake
// host, and short ways to reach the controls by their names and to press real keys and mouse
// buttons on them.

#include <array>
#include <memory>
#include <ostream>
#include <string>

#include <QAbstractItemView>
#include <QByteArray>
#include <QModelIndexList>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/FakeHost.h"
#include "tests/support/QtPrinting.h"
#include "ui/frmMain.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTimer;
class QWidget;

namespace dishmere::test {

// The seven records of one brand, in the quoted CR LF form of the shop's files. The prices
// are given in the order Plate, Butter Plate, Soup Bowl, Cup, Saucer, Platter, Complete
// Place Setting.
QByteArray BrandRecords(const QString& brand, const std::array<const char*, 7>& prices);

// Rose (place setting 15.00, the five pieces 20.00), Fern (30.00 / 40.00), Grand (dear
// pieces, for long captions) and Nopic (no picture file). Rose and Fern have pictures.
QByteArray StandardPriceList();

// The brand list as the tests reach it: its rows by number, the way a list of items offers
// them, over the list view and its model.
class BrandList {
  public:
    // One row; item(row)->text() reads as it would for a list item.
    class Row {
      public:
        Row(const QListView* view, int row) : view_(view), row_(row) {}
        QString text() const;
        const Row* operator->() const { return this; }

      private:
        const QListView* view_;
        int row_;
    };

    explicit BrandList(QListView* view) : view_(view) {}

    QListView* view() const { return view_; }
    int count() const;
    // The current row, -1 when there is none.
    int currentRow() const;
    // As a program sets it: the row becomes current and the only one selected.
    void setCurrentRow(int row);
    Row item(int row) const { return Row(view_, row); }
    QModelIndexList selectedItems() const;
    QAbstractItemView::SelectionMode selectionMode() const;
    // Whether the rows pass through a sorting model rather than come in the brands' order.
    bool isSortingEnabled() const;
    void setFocus(Qt::FocusReason reason);
    void scrollToBottom();
    QScrollBar* verticalScrollBar() const;
    QWidget* viewport() const;

  private:
    QListView* view_;
};

class WindowHarness {
  public:
    // Writes Prices.txt (unless prices is null) and the pictures Rose.gif and Fern.gif.
    explicit WindowHarness(const QByteArray& prices = StandardPriceList());
    ~WindowHarness();

    QString DataDirectory() const { return data_.path(); }
    QString InstallSettingsFile() const {
        return data_.filePath(QStringLiteral("installation.ini"));
    }
    QString PicturePath(const QString& brand) const;

    // Creates the window (a new one each time; the previous one is destroyed).
    frmMain& Create();
    // Creates the window and runs its Load handler.
    frmMain::LoadOutcome Load();
    // Load, which must give Ready, then shows the window and waits until it is active.
    frmMain& Start();

    frmMain& window() const { return *window_; }

    QWidget* Surface() const;
    BrandList* Brands() const;
    QCheckBox* Piece(int index) const;
    QCheckBox* CompletePlaceSetting() const;
    QRadioButton* Quantity(int index) const;
    QPushButton* Calculate() const;
    QPushButton* Reset() const;
    QLabel* Price() const;
    QLabel* DateAndTime() const;
    QLabel* Picture() const;
    QTimer* Timer() const;
    QAction* Action(const char* name) const;
    QMenu* Menu(const char* name) const;  // the menu behind a submenu item, e.g. "mnuFile"

    // The objectName of the widget with the focus, with its index for array members.
    QString FocusName() const;

    FakeHost host;

  private:
    QTemporaryDir data_;
    std::unique_ptr<frmMain> window_;
    std::unique_ptr<BrandList> brands_;
};

// "chkChinaItem(3)" for array members, the plain objectName otherwise; "(none)" for null.
QString ControlName(const QWidget* widget);

// Real input. Keys go to the widget with the focus (or the active popup menu).
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left click on the box or circle of a check box or option button, or the middle of a
// push button.
void Click(QAbstractButton* button, Qt::MouseButton mouseButton = Qt::LeftButton);
// A click on a row of the list, by default with the left button alone.
void ClickRow(BrandList* list, int row, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Lets the event loop handle what the last input left waiting (the input helpers call it).
void HandlePendingEvents();

// The expected texts of the window's messages.
QString MissingPriceListMessage();
inline const QString kGeneralPriceListMessage =
    QStringLiteral("Unexpected error has occurred\r\nContact Tovrin");
inline const QString kUnexpectedError =
    QStringLiteral("Unexpected error has occurred\r\nContact a member of staff");

}  // namespace dishmere::test
