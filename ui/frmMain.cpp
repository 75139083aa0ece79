#include "ui/frmMain.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>

#include "app/password/ExitPassword.h"
#include "app/password/ExitPasswordWait.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/Quotation.h"
#include "prefs/Preferences.h"
#include "ui/BrandList.h"
#include "ui/ScreenReader.h"
#include "ui/SystemColors.h"
#include "ui/WindowStyle.h"
#include "ui/platform/WindowFrame.h"

namespace dishmere {

namespace {

// Places and sizes are kept in twips, as the layout was drawn; 15 twips make a logical pixel.
constexpr int Px(int twips) { return twips / 15; }
QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

constexpr qreal kLayoutFontPoints = 8.0;

constexpr std::array<std::int16_t, 4> kQuantityIndexes = {1, 2, 4, 8};

// What a screen reader says for the two labels while they are empty; once they show text,
// they say the text itself.
const QString kPriceLabelName = QStringLiteral("Price");
const QString kDateAndTimeLabelName = QStringLiteral("Date and time");

// What screen readers say when Reset has cleared the order.
const QString kOrderClearedAnnouncement = QStringLiteral("Order cleared");

const QString kUnexpectedError =
    QStringLiteral("Unexpected error has occurred\r\nContact a member of staff");
const QString kNoExitPassword =
    QStringLiteral("No exit code is set up for this installation\r\nContact a member of staff");

}  // namespace

frmMain::frmMain(HostServices& host, Installation installation, QWidget* parent)
    : QMainWindow(parent), host_(host), installation_(std::move(installation)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("The Marvona Dishmere"));
    // A fixed frame: a caption, but no window menu, close, minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The window offers no context menu of its own; a right button release on its surface
    // is handled as its MouseUp instead.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The layout was drawn for an 8-point user-interface font: the host's own family at
    // that size keeps every caption inside its control.
    QFont layoutFont = QApplication::font();
    layoutFont.setPointSizeF(kLayoutFontPoints);
    setFont(layoutFont);

    windowStyle_ = new WindowStyle;
    windowStyle_->setParent(this);
    CreateControls();
    CreateMenus();
    SetKeyboardOrder();
    ConnectEvents();

    const QRect frame = FrameGeometry();
    setFixedSize(frame.size());
    setGeometry(frame);
    lstBrands->setFocus();
    // The start-up's boxes (another copy running, no price list) are kept as fixed as the rest.
    platform::KeepBoxesInPlace();

    // Ending the desktop session is honoured: nothing needs saving, so the window may close.
    // (Where the platform tells the session's end by a native event, nativeEvent closes it.)
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { CloseWindow(); });
}

frmMain::~frmMain() = default;

QRect frmMain::ClientArea() { return QRect(Px(2040), Px(2325), Px(8295), Px(5505)); }

QRect frmMain::FrameGeometry() const {
    // Qt's window geometry includes the menu bar; the client area lies below it.
    const int menuHeight = menuBar()->sizeHint().height();
    const QRect client = ClientArea();
    return QRect(client.left(), client.top() - menuHeight, client.width(),
                 client.height() + menuHeight);
}

void frmMain::CreateControls() {
    surface_ = new QWidget(this);
    surface_->setObjectName(QStringLiteral("frmMainClientArea"));
    setCentralWidget(surface_);
    surface_->installEventFilter(this);

    // Controls placed on the surface paint their own background, so that the window's
    // background colour never shows through them. Controls inside a frame take the frame's.
    auto place = [this](QWidget* control, const char* name, QRect geometry) {
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(geometry);
        if (control->parentWidget() == surface_) control->setAutoFillBackground(true);
    };

    // A view over the brands where they are kept: no item is made for each brand.
    lstBrands = new QListView(surface_);
    place(lstBrands, "lstBrands", TwipsRect(210, 735, 1695, 1620));
    brandRows_ = new BrandListModel(lstBrands);
    lstBrands->setModel(brandRows_);
    QItemSelectionModel* plainSelection = lstBrands->selectionModel();
    lstBrands->setStyle(windowStyle_);
    KeepChosenBrandMarked();
    brandSelection_ = new BrandSelectionModel(brandRows_, lstBrands);
    lstBrands->setSelectionModel(brandSelection_);
    delete plainSelection;
    lstBrands->setSelectionMode(QAbstractItemView::SingleSelection);
    lstBrands->setUniformItemSizes(true);
    lstBrands->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstBrands->setToolTip(QStringLiteral("Select a Brand of China"));
    lstBrands->setAccessibleName(QStringLiteral("Brands"));
    lstBrands->installEventFilter(this);
    lstBrands->viewport()->installEventFilter(this);

    imgChina = new QLabel(surface_);
    place(imgChina, "imgChina", TwipsRect(315, 2520, 1485, 1485));
    imgChina->setScaledContents(true);
    imgChina->setAccessibleName(QStringLiteral("Pattern of the selected brand"));

    fraPieces = new QGroupBox(QStringLiteral("China Pieces"), surface_);
    place(fraPieces, "fraPieces", TwipsRect(2205, 630, 1590, 3165));
    struct PieceBox {
        const char* caption;
        int width;
        const char* toolTip;
    };
    const PieceBox pieces[6] = {
        {"Plate", 750, "Check to Select a Plate"},
        {"Butter Plate", 1275, "Check to Select a Butter Plate"},
        {"Soup Bowl", 1170, "Check to Select a Soup Bowl"},
        {"Cup", 750, "Check to Select a Cup"},
        {"Saucer", 855, "Check to Select a Saucer"},
        {"Platter", 855, "Check to Select a Platter. Sorry, only one to a Sales Quotation"}};
    for (std::size_t i = 0; i < chkChinaItem.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(pieces[i].caption), fraPieces);
        place(box, "chkChinaItem",
              TwipsRect(210, 420 + 420 * static_cast<int>(i), pieces[i].width, 330));
        box->setProperty("index", static_cast<int>(i));
        box->setToolTip(QString::fromUtf8(pieces[i].toolTip));
        box->setStyle(windowStyle_);  // a click anywhere on it switches it
        chkChinaItem[i] = box;
    }

    fraQuantity = new QGroupBox(QStringLiteral("Quantity"), surface_);
    place(fraQuantity, "fraQuantity", TwipsRect(5670, 630, 1275, 2640));
    // Top to bottom: 8, 4, 2, 1, made in that order, which is the order screen readers
    // read them in.
    const int quantityTops[4] = {1890, 1365, 840, 315};
    for (std::size_t i = kQuantityIndexes.size(); i-- > 0;) {
        auto* option = new QRadioButton(QString::number(kQuantityIndexes[i]), fraQuantity);
        place(option, "optQuantity", TwipsRect(420, quantityTops[i], 540, 330));
        option->setProperty("index", static_cast<int>(kQuantityIndexes[i]));
        option->setStyle(windowStyle_);
        optQuantityByPosition[i] = option;
        option->installEventFilter(this);
    }

    fraCompletePlaceSetting = new QGroupBox(QStringLiteral("Complete Place Setting?"), surface_);
    place(fraCompletePlaceSetting, "fraCompletePlaceSetting", TwipsRect(4725, 3465, 2745, 750));
    chkCompletePlaceSetting =
        new QCheckBox(QStringLiteral("Complete Place Setting"), fraCompletePlaceSetting);
    place(chkCompletePlaceSetting, "chkCompletePlaceSetting", TwipsRect(210, 315, 2325, 225));
    chkCompletePlaceSetting->setToolTip(QStringLiteral("Click to Select a Complete Place Setting"));
    chkCompletePlaceSetting->setStyle(windowStyle_);

    cmdCalculate = new QPushButton(QStringLiteral("Calculate"), surface_);
    place(cmdCalculate, "cmdCalculate", TwipsRect(5250, 4305, 2115, 435));
    cmdCalculate->setToolTip(QStringLiteral("Click to Calculate a Sales Quotation"));
    cmdCalculate->setDefault(true);

    cmdReset = new QPushButton(QStringLiteral("Reset"), surface_);
    place(cmdReset, "cmdReset", TwipsRect(5250, 4935, 2115, 435));
    cmdReset->setToolTip(QStringLiteral("Click to Begin a New Sales Quotation"));

    lblPrice = new QLabel(surface_);
    // The price is the program's whole answer: screen readers say it when it shows.
    MakeNotification(*lblPrice);
    place(lblPrice, "lblPrice", TwipsRect(315, 4620, 45, 195));
    lblPrice->setTextFormat(Qt::PlainText);
    lblPrice->setAccessibleName(kPriceLabelName);

    // Reset's spoken feedback goes the price's way, without a box and without the focus
    // moving; the label itself never shows.
    orderCleared_ = new QLabel(surface_);
    MakeNotification(*orderCleared_);
    orderCleared_->setObjectName(QStringLiteral("orderCleared"));
    orderCleared_->setAccessibleName(kOrderClearedAnnouncement);
    orderCleared_->setVisible(false);

    lblDateAndTime = new QLabel(surface_);
    place(lblDateAndTime, "lblDateAndTime", TwipsRect(4200, 105, 45, 195));
    lblDateAndTime->setTextFormat(Qt::PlainText);
    lblDateAndTime->setAccessibleName(kDateAndTimeLabelName);

    tmrChina = new QTimer(this);
    tmrChina->setObjectName(QStringLiteral("tmrChina"));
    tmrChina->setInterval(1000);
    tmrChina->start();

    // Runs while File > Exit may not ask for the code yet; on the event loop, so the window
    // goes on painting and its clock ticking meanwhile.
    exitPasswordWait_ = new QTimer(this);
    exitPasswordWait_->setObjectName(QStringLiteral("exitPasswordWait"));
    exitPasswordWait_->setSingleShot(true);
    exitPasswordWait_->setTimerType(Qt::PreciseTimer);  // its seconds are shown to the user
}

void frmMain::KeepChosenBrandMarked() {
    // The chosen brand stays as clearly marked while the list does not have the focus (some
    // styles give an unfocused selection a very light grey).
    QPalette palette = lstBrands->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    lstBrands->setPalette(palette);
}

void frmMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    // The menus belong to this window, also on desktops that offer a global menu bar.
    bar->setNativeMenuBar(false);

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->setStyle(windowStyle_);
    mnuFile->setObjectName(QStringLiteral("mnuFileMenu"));
    mnuFile->menuAction()->setObjectName(QStringLiteral("mnuFile"));
    // The separator is the File menu's first entry; Qt would otherwise hide it.
    mnuFile->setSeparatorsCollapsible(false);
    mnuDash1 = mnuFile->addSeparator();
    mnuDash1->setObjectName(QStringLiteral("mnuDash1"));
    mnuFileExit = mnuFile->addAction(QStringLiteral("E&xit"));
    mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));

    mnuPreferences = bar->addMenu(QStringLiteral("&Preferences"));
    mnuPreferences->setStyle(windowStyle_);
    mnuPreferences->setObjectName(QStringLiteral("mnuPreferencesMenu"));
    mnuPreferences->menuAction()->setObjectName(QStringLiteral("mnuPreferences"));
    mnuPreferencesDateandTimeOn = mnuPreferences->addAction(QStringLiteral("Date and Time On"));
    mnuPreferencesDateandTimeOn->setObjectName(QStringLiteral("mnuPreferencesDateandTimeOn"));
    mnuPreferencesDateandTimeOn->setCheckable(true);
    mnuPreferencesDateandTimeOff = mnuPreferences->addAction(QStringLiteral("Date and Time Off"));
    mnuPreferencesDateandTimeOff->setObjectName(QStringLiteral("mnuPreferencesDateandTimeOff"));
    mnuPreferencesDateandTimeOff->setCheckable(true);
    mnoPreferencesColors = mnuPreferences->addMenu(QStringLiteral("&Colors"));
    mnoPreferencesColors->setStyle(windowStyle_);
    mnoPreferencesColors->setObjectName(QStringLiteral("mnoPreferencesColorsMenu"));
    mnoPreferencesColors->menuAction()->setObjectName(QStringLiteral("mnoPreferencesColors"));
    mnuColorsCustom = mnoPreferencesColors->addAction(QStringLiteral("Custom"));
    mnuColorsCustom->setObjectName(QStringLiteral("mnuColorsCustom"));
    mnuColorsDefault = mnoPreferencesColors->addAction(QStringLiteral("Default"));
    mnuColorsDefault->setObjectName(QStringLiteral("mnuColorsDefault"));
}

void frmMain::SetKeyboardOrder() {
    // Frames and labels never take the focus; the image has no place in the order.
    for (QWidget* passive : std::initializer_list<QWidget*>{
             fraPieces, fraQuantity, fraCompletePlaceSetting, lblPrice, lblDateAndTime, imgChina}) {
        passive->setFocusPolicy(Qt::NoFocus);
    }
    std::vector<QWidget*> order = {lstBrands, chkCompletePlaceSetting};
    order.insert(order.end(), chkChinaItem.begin(), chkChinaItem.end());
    for (auto position = kQuantityIndexes.size(); position-- > 0;) {
        order.push_back(optQuantityByPosition[position]);  // 8, 4, 2, 1
    }
    order.push_back(cmdCalculate);
    order.push_back(cmdReset);
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void frmMain::ConnectEvents() {
    connect(brandSelection_, &QItemSelectionModel::selectionChanged, this,
            &frmMain::OnListSelectionChanged);
    connect(chkCompletePlaceSetting, &QCheckBox::toggled, this,
            [this] { chkCompletePlaceSetting_Click(); });
    for (const std::int16_t index : kQuantityIndexes) {
        connect(optQuantity(index), &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked) optQuantity_Click(index);
        });
    }
    connect(cmdCalculate, &QPushButton::clicked, this, [this] { cmdCalculate_Click(); });
    connect(cmdReset, &QPushButton::clicked, this, [this] { cmdReset_Click(); });
    connect(tmrChina, &QTimer::timeout, this, [this] { tmrChina_Timer(); });

    connect(mnuFileExit, &QAction::triggered, this, [this] { mnuFileExit_Click(); });
    connect(mnuPreferencesDateandTimeOn, &QAction::triggered, this,
            [this] { mnuPreferencesDateandTimeOn_Click(); });
    connect(mnuPreferencesDateandTimeOff, &QAction::triggered, this,
            [this] { mnuPreferencesDateandTimeOff_Click(); });
    connect(mnuColorsCustom, &QAction::triggered, this, [this] { mnuColorsCustom_Click(); });
    connect(mnuColorsDefault, &QAction::triggered, this, [this] { mnuColorsDefault_Click(); });

    // Enter presses Calculate, or the focused button; Esc presses Reset. Window-wide, so they
    // hold wherever the focus is, and not while a menu or a modal box has the keyboard.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, &frmMain::OnReturnPressed);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, cmdReset, &QPushButton::click);
    // A menu closed with Esc leaves the menu bar holding the keyboard, where the next Esc
    // would only let go of it; with no menu open, it presses Reset there too.
    menuBar()->installEventFilter(this);
    // The default-button frame follows the focus to the button that Enter presses.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && now->window() == this) ShowEnterButton();
    });
}

QRadioButton* frmMain::optQuantity(std::int16_t index) const {
    for (std::size_t i = 0; i < kQuantityIndexes.size(); ++i) {
        if (kQuantityIndexes[i] == index) return optQuantityByPosition[i];
    }
    return nullptr;
}

QPushButton* frmMain::EnterButton() const {
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    return button != nullptr && button->window() == this ? button : cmdCalculate;
}

void frmMain::ShowEnterButton() {
    QPushButton* enter = EnterButton();
    for (QPushButton* button : {cmdCalculate, cmdReset}) button->setDefault(button == enter);
}

void frmMain::OnReturnPressed() { EnterButton()->click(); }

bool frmMain::OnMenuBarKey(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        QApplication::activePopupWidget() == nullptr) {
        cmdReset->click();
    }
    return false;  // the menu bar lets go of the keyboard as well
}

void frmMain::OnListSelectionChanged() {
    const QModelIndexList selected = brandSelection_->selectedIndexes();
    const int index = selected.isEmpty() ? -1 : selected.first().row();
    if (index == listIndex_) return;
    const bool firstChoice = listIndex_ < 0;
    listIndex_ = index;
    // After the list's own reports of the change, so that the brand is said last.
    if (firstChoice && index >= 0) QTimer::singleShot(0, this, [this] { AnnounceChosenBrand(); });
    lstBrands_Click();
}

void frmMain::AnnounceChosenBrand() {
    if (listIndex_ >= 0) AnnounceCurrentRow(*lstBrands, listIndex_);
}

bool frmMain::OnListKey(QKeyEvent* event) {
    if (listKeyForwarded_ || listIndex_ >= 0 || brandRows_->rowCount() == 0) return false;
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    const auto selectCurrentRow = [this] {
        const int row = std::max(0, lstBrands->currentIndex().row());
        brandSelection_->setCurrentIndex(brandRows_->index(row),
                                         QItemSelectionModel::ClearAndSelect);
    };
    switch (event->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
            // With nothing selected, the first arrow key selects the row it stands on instead
            // of moving past it, so the first brand can be reached from the keyboard.
            selectCurrentRow();
            return true;
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The list moves and selects as usual; where it stays on its row (Home on the
            // first row, Page Up at the top), it would select nothing, so the row is chosen.
            listKeyForwarded_ = true;
            QCoreApplication::sendEvent(lstBrands, event);
            listKeyForwarded_ = false;
            if (listIndex_ < 0) selectCurrentRow();
            return true;
        default:
            return false;
    }
}

bool frmMain::OnListMouseButton(QMouseEvent* event) {
    // Only the left button chooses a brand; the others do nothing over the list, so the
    // order priced is always the one the salesperson chose.
    return event->button() != Qt::LeftButton;
}

bool frmMain::OnQuantityKey(std::size_t position, QKeyEvent* event) {
    // The arrow keys move through the group and select the option they reach, also when
    // none was selected before (Qt would only move the focus then).
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_Left;
    const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_Right;
    if (!up && !down) return false;
    // By position the options run 1, 2, 4, 8 from the bottom of the frame to its top.
    const bool atEnd = up ? position + 1 == optQuantityByPosition.size() : position == 0;
    if (!atEnd) {
        QRadioButton* next = optQuantityByPosition[up ? position + 1 : position - 1];
        next->setFocus(Qt::OtherFocusReason);
        if (!next->isChecked()) next->click();
    }
    return true;
}

// Frame.

void frmMain::CloseWindow() {
    closeAllowed_ = true;
    close();
}

void frmMain::KeepFrameFixed() {
    const QRect frame = FrameGeometry();
    if (geometry() != frame) setGeometry(frame);
}

// Qt's event overrides.

void frmMain::closeEvent(QCloseEvent* event) {
    // Close requests from the window manager (Alt+F4, a close command) are refused; the
    // program itself closes the window only through File > Exit, start-up or a session end.
    if (closeAllowed_) {
        event->accept();
    } else {
        event->ignore();
    }
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) KeepChosenBrandMarked();
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        QTimer::singleShot(0, this, [this] {
            setWindowState(Qt::WindowNoState);
            showNormal();
            KeepFrameFixed();
        });
    }
}

void frmMain::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible() && geometry().topLeft() != FrameGeometry().topLeft()) {
        QTimer::singleShot(0, this, [this] { KeepFrameFixed(); });
    }
}

void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    KeepFrameFixed();
    platform::SetUpFrame(*this);
}

bool frmMain::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // What the window manager's menu or another program does to the frame (another desktop,
    // a layer, no caption, rolled up, unmapped) is undone; only the platform's events tell of it.
    if (platform::IsFrameChange(eventType, message)) {
        QTimer::singleShot(0, this, [this] { platform::RestoreFrame(*this); });
    }
    if (platform::IsSessionEnd(eventType, message)) {
        // Nothing needs saving. A prompt open at that moment ends with the program: every
        // event loop returns, and none starts after (so no message follows the prompt).
        CloseWindow();
        QCoreApplication::exit(0);
    }
    if (platform::IsWindowDestroyed(*this, eventType, message)) emit nativeWindowDestroyed();
    return QMainWindow::nativeEvent(eventType, message, result);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == surface_) {
        if (event->type() == QEvent::Paint) {
            QPainter painter(surface_);
            const auto color = ScreenColor(backColor_, QApplication::palette());
            painter.fillRect(surface_->rect(),
                             color.value_or(QApplication::palette().button().color()));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint position = mouse->position().toPoint();
            // Only the window's own surface: a release over any control is not its MouseUp.
            if (surface_->rect().contains(position) && surface_->childAt(position) == nullptr) {
                Form_MouseUp(mouse->button(), mouse->modifiers(), position);
            }
        }
    } else if (watched == menuBar() && event->type() == QEvent::KeyPress) {
        return OnMenuBarKey(static_cast<QKeyEvent*>(event));
    } else if (watched == lstBrands && event->type() == QEvent::KeyPress) {
        return OnListKey(static_cast<QKeyEvent*>(event));
    } else if (watched == lstBrands && event->type() == QEvent::FocusIn) {
        // Coming back to the list, the chosen brand is said after the list itself.
        QTimer::singleShot(0, this, [this] { AnnounceChosenBrand(); });
    } else if (watched == lstBrands->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                                    event->type() == QEvent::MouseButtonRelease ||
                                                    event->type() == QEvent::MouseButtonDblClick)) {
        return OnListMouseButton(static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::KeyPress) {
        const auto option =
            std::find(optQuantityByPosition.begin(), optQuantityByPosition.end(), watched);
        if (option != optQuantityByPosition.end()) {
            return OnQuantityKey(static_cast<std::size_t>(option - optQuantityByPosition.begin()),
                                 static_cast<QKeyEvent*>(event));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool frmMain::focusNextPrevChild(bool next) {
    const bool moved = QMainWindow::focusNextPrevChild(next);
    // Tab enters the quantity group at its selected option or, with none selected, at its
    // first option in the keyboard order (8), not at the one that had the focus last.
    const auto& options = optQuantityByPosition;
    QRadioButton* first = options.back();
    const bool inGroup =
        std::find(options.begin(), options.end(), QApplication::focusWidget()) != options.end();
    const bool noneSelected =
        std::none_of(options.begin(), options.end(),
                     [](const QRadioButton* option) { return option->isChecked(); });
    if (moved && inGroup && noneSelected && QApplication::focusWidget() != first) {
        first->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return moved;
}

// Start-up.

frmMain::LoadOutcome frmMain::Load() {
    startingUp_ = true;
    // 1. One copy at a time.
    if (host_.IsAnotherInstanceRunning()) {
        host_.ShowMessage(QStringLiteral("The Dishmere Program is already running..."));
        CloseWindow();
        return LoadOutcome::AnotherCopyRunning;
    }
    // 2. The stored preferences.
    ReadTheRegistry();
    // 3. The price list and the brands.
    if (!ReadPrices()) return LoadOutcome::PriceListUnreadable;
    // 4. The date display, through the menu command itself (which writes the flag back).
    if (blnDateDisplay) {
        mnuPreferencesDateandTimeOn_Click();
    } else {
        mnuPreferencesDateandTimeOff_Click();
    }
    // 5. The background colour. A stored colour the window cannot take (an edited store)
    // gives the default instead.
    if (!SetBackColor(lngBackColor)) {
        lngBackColor = kButtonFace;
        SetBackColor(lngBackColor);
    }
    startingUp_ = false;
    return LoadOutcome::Ready;
}

void frmMain::ReadTheRegistry() {
    const StoredPreferences stored = ReadStoredPreferences(host_);
    blnDateDisplay = stored.dateDisplay;
    lngBackColor = stored.backColor;
}

bool frmMain::ReadPrices() {
    QString folder = installation_.dataDirectory;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\'))) {
        folder += QLatin1Char('/');
    }
    const QString path = folder + QStringLiteral("Prices.txt");
    PriceListResult result = ReadPriceListFile(std::filesystem::path(path.toStdU16String()));
    if (auto* error = std::get_if<PriceListError>(&result)) {
        // The box says little, as it must; the administrator's line says where and why.
        QString line = path + QStringLiteral(": ");
        if (error->line > 0) line += QStringLiteral("line %1: ").arg(error->line);
        line += error->failure == PriceListFailure::Missing
                    ? QStringLiteral("no such file")
                    : QString::fromStdString(error->explanation);
        host_.ReportToAdministrator(line);
        if (error->failure == PriceListFailure::Missing) {
            host_.ShowMessage(
                QStringLiteral("A file required by the Dishmere program \r\n"
                               "is missing. Please ensure that \r\n"
                               "Prices.txt is in \r\n"
                               "the Dishmere directory \r\n"
                               "on the computer's hard drive"));
        } else {
            host_.ShowMessage(QStringLiteral("Unexpected error has occurred\r\nContact Tovrin"));
        }
        CloseWindow();
        return false;
    }
    PriceList& list = std::get<PriceList>(result);
    colPrices = std::move(list.prices);
    brandRows_->SetBrands(std::move(list.brands));
    return true;
}

// Order entry.

QString frmMain::PictureFileName(const std::string& brand) const {
    // The brand names a file in the data directory and nothing else; a brand that could
    // name anything outside it has no picture.
    const std::optional<std::string> name = BrandPictureFileName(brand);
    if (!name) return QString();
    const QDir folder(installation_.dataDirectory);
    QString path = folder.filePath(QString::fromStdString(*name));
    if (QFileInfo(path).absoluteDir() != QDir(folder.absolutePath())) return QString();
    return path;
}

void frmMain::lstBrands_Click() {
    if (listIndex_ < 0) return;
    // The picture is loaded once the input already waiting has been handled, so arrow keys
    // that pass several brands in a row decode only the picture of the brand they stop at.
    if (pictureLoadPending_) return;
    pictureLoadPending_ = true;
    QTimer::singleShot(0, this, [this] { ShowSelectedBrandPicture(); });
}

void frmMain::ShowSelectedBrandPicture() {
    pictureLoadPending_ = false;
    if (listIndex_ < 0) return;  // cleared meanwhile (Reset clears the picture itself)
    const QString path = PictureFileName(std::string(brandRows_->Brand(listIndex_)));
    std::optional<QImage> picture;
    if (!path.isEmpty()) picture = host_.LoadPictureFile(path);
    if (!picture) {
        // A brand without a readable picture shows none: the last brand's pattern must not
        // stay on screen under another name.
        imgChina->setPixmap(QPixmap::fromImage(host_.ClearPicture()));
        return;
    }
    // Stretched to the box once, here, rather than from the full picture at every paint.
    const QSize box = imgChina->size() * imgChina->devicePixelRatioF();
    QPixmap shown =
        QPixmap::fromImage(picture->scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    shown.setDevicePixelRatio(imgChina->devicePixelRatioF());
    imgChina->setPixmap(shown);
}

void frmMain::chkCompletePlaceSetting_Click() {
    if (chkCompletePlaceSetting->isChecked()) {
        for (std::size_t i = 0; i < 5; ++i) chkChinaItem[i]->setChecked(true);
    }
    if (!chkCompletePlaceSetting->isChecked()) {
        for (std::size_t i = 0; i < 5; ++i) chkChinaItem[i]->setChecked(false);
    }
}

void frmMain::optQuantity_Click(std::int16_t index) { intQuantity = index; }

void frmMain::cmdCalculate_Click() {
    Order order;
    if (listIndex_ >= 0) order.brand = std::string(brandRows_->Brand(listIndex_));
    for (std::size_t i = 0; i < chkChinaItem.size(); ++i) {
        order.pieces[i] = chkChinaItem[i]->isChecked() ? 1 : 0;
    }
    for (std::size_t i = 0; i < kQuantityIndexes.size(); ++i) {
        order.quantityOptions[i] = optQuantityByPosition[i]->isChecked();
    }
    order.quantity = intQuantity;

    const QLocale locale = QLocale::system();
    const NumberSeparators separators{locale.groupSeparator().toStdString(),
                                      locale.decimalPoint().toStdString()};
    const Quotation quotation = CalculateQuotation(order, colPrices, separators);
    for (const std::string& message : quotation.messages) {
        host_.ShowMessage(QString::fromStdString(message));
    }
    if (quotation.priceCaption) {
        // Said wherever the focus is: as the label shows or, shown already, once more.
        const bool shownAlready = !lblPrice->isHidden();
        SetLabelCaption(lblPrice, QString::fromStdString(*quotation.priceCaption));
        lblPrice->setVisible(true);
        if (shownAlready) AnnounceAgain(*lblPrice);
    }
}

void frmMain::cmdReset_Click() {
    brandSelection_->ClearForReset();
    for (QCheckBox* piece : chkChinaItem) piece->setChecked(false);
    // An exclusive group keeps one option checked; lifting the exclusivity for a moment
    // clears them all without any option's Click.
    for (QRadioButton* option : optQuantityByPosition) {
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
    }
    chkCompletePlaceSetting->setChecked(false);
    lblPrice->setVisible(false);
    imgChina->setPixmap(QPixmap::fromImage(host_.ClearPicture()));
    // A screen reader on the list lets go of the brand that was chosen, so that choosing it
    // again is said; then it says that the order is cleared.
    AnnounceCurrentRow(*lstBrands, -1);
    AnnounceAgain(*orderCleared_);
}

// Exit.

void frmMain::mnuFileExit_Click() {
    // Read at the moment of asking, so a code set while the program runs is the one asked for.
    const std::optional<std::string> hash = ReadExitPasswordHash(installation_.installSettingsFile);
    if (!hash) {
        host_.ShowMessage(kNoExitPassword);
        return;
    }
    if (exitPasswordWait_->isActive()) {
        const int seconds = std::max(1, (exitPasswordWait_->remainingTime() + 999) / 1000);
        host_.ShowMessage(ExitPasswordWaitMessage(seconds));
        return;
    }
    const QString typed =
        host_.AskForText(QStringLiteral("Enter a password in order to exit the program"),
                         QStringLiteral("Exit the Program?"));
    if (ExitPasswordMatches(*hash, typed)) {
        wrongExitPasswords_ = 0;
        host_.ShowMessage(QStringLiteral("Thank you for using the Dishmere Program!"));
        CloseWindow();
    } else {
        // A cancelled prompt counts too: the host gives the same empty text for both.
        ++wrongExitPasswords_;
        if (const int seconds = ExitPasswordWaitSeconds(wrongExitPasswords_); seconds > 0) {
            exitPasswordWait_->start(seconds * 1000);
        }
        host_.ShowMessage(QStringLiteral("The password is not correct!"));
    }
}

// Preferences.

void frmMain::ReportPreferenceWriteFailure() {
    // At start-up the flag is only written back; a failure there changes nothing the user did.
    if (!startingUp_) host_.ShowMessage(kUnexpectedError);
}

void frmMain::mnuPreferencesDateandTimeOn_Click() {
    mnuPreferencesDateandTimeOff->setChecked(false);
    mnuPreferencesDateandTimeOn->setChecked(true);
    // Already running: the interval goes on as it was.
    if (!tmrChina->isActive()) tmrChina->start();
    lblDateAndTime->setVisible(true);
    blnDateDisplay = true;
    if (!WriteDateDisplay(host_, true)) ReportPreferenceWriteFailure();
}

void frmMain::mnuPreferencesDateandTimeOff_Click() {
    mnuPreferencesDateandTimeOff->setChecked(true);
    mnuPreferencesDateandTimeOn->setChecked(false);
    tmrChina->stop();
    lblDateAndTime->setVisible(false);
    blnDateDisplay = false;
    if (!WriteDateDisplay(host_, false)) ReportPreferenceWriteFailure();
}

void frmMain::SetLabelCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->setAccessibleName(!caption.isEmpty()  ? caption
                             : label == lblPrice ? kPriceLabelName
                                                 : kDateAndTimeLabelName);
    label->adjustSize();
}

void frmMain::tmrChina_Timer() { SetLabelCaption(lblDateAndTime, host_.CurrentDateTimeText()); }

bool frmMain::SetBackColor(ColorValue color) {
    if (!ScreenColor(color, QApplication::palette())) return false;
    backColor_ = color;
    surface_->update();
    return true;
}

void frmMain::mnuColorsCustom_Click() {
    const ColorChoice choice = host_.ChooseColor();
    if (choice.outcome == ColorChoice::Outcome::Cancelled) {
        host_.ShowMessage(QStringLiteral("Color change canceled"));
        return;
    }
    if (choice.outcome != ColorChoice::Outcome::Chosen || !SetBackColor(choice.color)) {
        host_.ShowMessage(kUnexpectedError);
        return;
    }
    lngBackColor = BackColor();
    if (!WriteBackColor(host_, lngBackColor)) host_.ShowMessage(kUnexpectedError);
}

void frmMain::mnuColorsDefault_Click() {
    SetBackColor(kButtonFace);
    lngBackColor = BackColor();
    if (!WriteBackColor(host_, lngBackColor)) ReportPreferenceWriteFailure();
}

void frmMain::Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers /*shift*/,
                           QPoint position) {
    if (button == Qt::RightButton) mnuPreferences->popup(surface_->mapToGlobal(position));
}

}  // namespace dishmere
