/*
 * Builds the main window over a temporary data directory, finds its controls by object name and
 * sends them simulated keys and clicks. The constructor writes the price list and pictures, Create
 * makes the window, and Load and Start build on Create. One of these three must run before a
 * control is asked for, because the lookups dereference the window. A control that cannot be found
 * is recorded as a test failure and comes back as null. The brand list wrapper points into the
 * window's list view, so both are replaced together.
 */
#include "tests/window/WindowHarness.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace dishmere::test {

namespace {

// Members of a control array share one object name and differ in their "index" property. A control
// without that property reads as index 0 here. The failure does not end the test, so the caller
// still gets the null.
template <typename Control>
Control* Member(const frmMain& window, const char* name, int index) {
    const auto members = window.findChildren<Control*>(QString::fromLatin1(name));
    for (Control* member : members) {
        if (member->property("index").toInt() == index) return member;
    }
    ADD_FAILURE() << name << "(" << index << ") not found";
    return nullptr;
}

// The type must fit as well as the name: a child with this name but another class counts as not
// found.
template <typename Child>
Child* Named(const frmMain& window, const char* name) {
    auto* child = window.findChild<Child*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << name << " not found";
    return child;
}

// QFile::copy does not overwrite, so an existing target fails. The assertion returns from this
// function only, and the caller goes on.
void CopyPicture(const char* sample, const QString& target) {
    const QString source = QStringLiteral(DISHMERE_SAMPLE_DATA_DIR "/") + QString::fromUtf8(sample);
    ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
}

}  // namespace

QByteArray BrandRecords(const QString& brand, const std::array<const char*, 7>& prices) {
    static const char* const kNames[7] = {
        "Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter", "Complete Place Setting"};
    QByteArray records;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        // The brand is not escaped, so it must hold no quote. Rose at 10.00 gives
        // "Rose","Plate",10.00 and CR LF.
        records += '"' + brand.toUtf8() + "\",\"" + kNames[i] + "\"," + prices[i] + "\r\n";
    }
    return records;
}

// Rose's five pieces add up to 10 + 2 + 3 + 4 + 1 = 20, against 15 for the complete setting, so a
// total shows which price was used. Fern costs double throughout, which tells the two brands
// apart.
QByteArray StandardPriceList() {
    return BrandRecords(QStringLiteral("Rose"),
                        {"10.00", "2.00", "3.00", "4.00", "1.00", "50.00", "15.00"}) +
           BrandRecords(QStringLiteral("Fern"),
                        {"20.00", "4.00", "6.00", "8.00", "2.00", "100.00", "30.00"}) +
           BrandRecords(QStringLiteral("Grand"), {"1234.50", "2000.00", "3000.00", "4000.00",
                                                  "5000.00", "9000.00", "10000.00"}) +
           BrandRecords(QStringLiteral("Nopic"),
                        {"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"});
}

WindowHarness::WindowHarness(const QByteArray& prices) {
    EXPECT_TRUE(data_.isValid());
    // Null and empty differ: a null array writes no file at all, an empty one that is not null
    // writes an empty Prices.txt. The file closes at the end of this block, so its contents are on
    // disk before a window reads them.
    if (!prices.isNull()) {
        QFile file(data_.filePath(QStringLiteral("Prices.txt")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(prices);
    }
    CopyPicture("Brackenholt Fern.gif", PicturePath(QStringLiteral("Rose")));
    CopyPicture("Quillmoor Azure.gif", PicturePath(QStringLiteral("Fern")));
}

// After this body the members go in reverse order of declaration: the list wrapper, the window,
// the directory and last the host, so the window is gone before what it was built on.
WindowHarness::~WindowHarness() {
    // A popup or modal left open by a failed test must not reach the next one.
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

QString WindowHarness::PicturePath(const QString& brand) const {
    return data_.path() + QLatin1Char('/') + brand + QStringLiteral(".gif");
}

frmMain& WindowHarness::Create() {
    // The old window is destroyed first; assigning the new one directly would have two alive at
    // once. Pointers to controls taken from the old window, and the old Brands() pointer, are
    // invalid from here on.
    window_.reset();
    brands_.reset();
    window_ =
        std::make_unique<frmMain>(host, frmMain::Installation{data_.path(), InstallSettingsFile()});
    brands_ = std::make_unique<BrandList>(Named<QListView>(*window_, "lstBrands"));
    return *window_;
}

frmMain::LoadOutcome WindowHarness::Load() { return Create().Load(); }

frmMain& WindowHarness::Start() {
    // A wrong outcome is recorded, but the window is still shown and returned.
    EXPECT_EQ(Load(), frmMain::LoadOutcome::Ready);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    // Qt reports a focus widget only while a window of the application is active, and Press and
    // FocusName depend on it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
}

QWidget* WindowHarness::Surface() const { return Named<QWidget>(*window_, "frmMainClientArea"); }
BrandList* WindowHarness::Brands() const { return brands_.get(); }
QCheckBox* WindowHarness::Piece(int index) const {
    return Member<QCheckBox>(*window_, "chkChinaItem", index);
}
QCheckBox* WindowHarness::CompletePlaceSetting() const {
    return Named<QCheckBox>(*window_, "chkCompletePlaceSetting");
}
QRadioButton* WindowHarness::Quantity(int index) const {
    return Member<QRadioButton>(*window_, "optQuantity", index);
}
QPushButton* WindowHarness::Calculate() const {
    return Named<QPushButton>(*window_, "cmdCalculate");
}
QPushButton* WindowHarness::Reset() const { return Named<QPushButton>(*window_, "cmdReset"); }
QLabel* WindowHarness::Price() const { return Named<QLabel>(*window_, "lblPrice"); }
QLabel* WindowHarness::DateAndTime() const { return Named<QLabel>(*window_, "lblDateAndTime"); }
QLabel* WindowHarness::Picture() const { return Named<QLabel>(*window_, "imgChina"); }
QTimer* WindowHarness::Timer() const { return Named<QTimer>(*window_, "tmrChina"); }
QAction* WindowHarness::Action(const char* name) const { return Named<QAction>(*window_, name); }
QMenu* WindowHarness::Menu(const char* name) const {
    QAction* item = Action(name);
    return item == nullptr ? nullptr : item->menu();
}

// Reads the model anew on each call. A row out of range gives an empty string.
QString BrandList::Row::text() const {
    return view_->model()->index(row_, 0).data(Qt::DisplayRole).toString();
}

int BrandList::count() const { return view_->model()->rowCount(); }
int BrandList::currentRow() const { return view_->currentIndex().row(); }
void BrandList::setCurrentRow(int row) {
    view_->selectionModel()->setCurrentIndex(view_->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect);
}
QModelIndexList BrandList::selectedItems() const {
    return view_->selectionModel()->selectedIndexes();
}
QAbstractItemView::SelectionMode BrandList::selectionMode() const { return view_->selectionMode(); }
// Looks only at the model set on the view itself, not at one beneath it.
bool BrandList::isSortingEnabled() const {
    return qobject_cast<const QSortFilterProxyModel*>(view_->model()) != nullptr;
}
void BrandList::setFocus(Qt::FocusReason reason) { view_->setFocus(reason); }
void BrandList::scrollToBottom() { view_->scrollToBottom(); }
QScrollBar* BrandList::verticalScrollBar() const { return view_->verticalScrollBar(); }
QWidget* BrandList::viewport() const { return view_->viewport(); }

QString WindowHarness::FocusName() const { return ControlName(QApplication::focusWidget()); }

QString ControlName(const QWidget* widget) {
    if (widget == nullptr) return QStringLiteral("(none)");
    // Tests whether the property exists, not its value, so the first member of an array still
    // reads as "chkChinaItem(0)".
    const QVariant index = widget->property("index");
    if (!index.isValid()) return widget->objectName();
    return widget->objectName() + QLatin1Char('(') + index.toString() + QLatin1Char(')');
}

void Press(int key, Qt::KeyboardModifiers modifiers) {
    // An open menu comes first because it takes the keys while the focus widget stays the control
    // beneath it. The active window is the last resort, when no control has the focus.
    QWidget* target = QApplication::activePopupWidget();
    if (target == nullptr) target = QApplication::focusWidget();
    if (target == nullptr) target = QApplication::activeWindow();
    ASSERT_NE(target, nullptr) << "no widget to take the key";
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    HandlePendingEvents();
}

void Click(QAbstractButton* button, Qt::MouseButton mouseButton) {
    ASSERT_NE(button, nullptr);
    QPoint spot = button->rect().center();
    if (qobject_cast<QCheckBox*>(button) != nullptr ||
        qobject_cast<QRadioButton*>(button) != nullptr) {
        // The middle of a wide box may lie past its caption, where a click hits nothing.
        QStyleOptionButton option;
        // initFrom fills in the size and state but not the caption, so the text is set separately
        // before the style works out where the indicator lies.
        option.initFrom(button);
        option.text = button->text();
        const bool isCheck = qobject_cast<QCheckBox*>(button) != nullptr;
        spot = button->style()
                   ->subElementRect(
                       isCheck ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                       &option, button)
                   .center();
    }
    QTest::mouseClick(button, mouseButton, Qt::NoModifier, spot);
}

void ClickRow(BrandList* list, int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    ASSERT_NE(list, nullptr);
    ASSERT_LT(row, list->count());
    // visualRect answers in viewport coordinates, so the click below goes to the viewport and not
    // to the view. A negative row passes the check above but gives an empty rectangle and stops at
    // the next one.
    const QRect cell = list->view()->visualRect(list->view()->model()->index(row, 0));
    ASSERT_FALSE(cell.isEmpty());
    QTest::mouseClick(list->viewport(), button, modifiers, cell.center());
    HandlePendingEvents();
}

void HandlePendingEvents() {
    // What the event loop does next after an input event: posted events and zero timers.
    QCoreApplication::sendPostedEvents();
    // Handles what is due now and returns; it does not wait for timers whose interval is still
    // running.
    QCoreApplication::processEvents();
}

// The breaks stand between the five lines, with none after the last, so a comparison with the
// shown text must match blanks and CR LF exactly.
QString MissingPriceListMessage() {
    // Every line but the last ends in a blank.
    return QStringList{
        QStringLiteral("A file required by the Dishmere program "),
        QStringLiteral("is missing. Please ensure that "), QStringLiteral("Prices.txt is in "),
        QStringLiteral("the Dishmere directory "), QStringLiteral("on the computer's hard drive")}
        .join(QStringLiteral("\r\n"));
}

}  // namespace dishmere::test
