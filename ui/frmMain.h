#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>

#include "app/host/ColorValue.h"
#include "app/host/HostServices.h"
#include "catalogue/PriceList.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

namespace dishmere {

class BrandListModel;
class WindowStyle;
class BrandSelectionModel;

// The program's one window: its controls, menus and every handler behind them.
//
// Names from the window's design: the controls and menus (cmd, lst, chk, opt, fra, img, lbl,
// tmr and mnu prefixes; chkChinaItem and optQuantity are arrays addressed by index), their
// handlers (Load, lstBrands_Click, cmdCalculate_Click, ...), the routines ReadTheRegistry and
// ReadPrices, and the remembered values colPrices, intQuantity, lngBackColor and
// blnDateDisplay. Every other name is the implementation's own, in the project's style
// (members end in an underscore): the client-area surface, the brand list's model and its
// selection rule (ui/BrandList.h), what screen readers are told (ui/ScreenReader.h), the state
// that keeps the design's events in step with Qt's, and the On... adapters from Qt's signals
// and events to the design's handlers. The platform's side of the fixed frame lives in
// ui/platform/WindowFrame.h; all the host offers goes through HostServices.
//
// lngBackColor and backColor_ are two values on purpose: backColor_ is the window's own
// background colour property (BackColor / SetBackColor), kept as the ColorValue it was set to
// because a Qt palette cannot hold "the button face" as such; lngBackColor is the design's
// remembered preference, read from the store at start-up before the window takes it, and read
// back from the window after each colour command.
class frmMain : public QMainWindow {
    Q_OBJECT

  public:
    struct Installation {
        QString dataDirectory;        // holds Prices.txt and the brand pictures
        QString installSettingsFile;  // holds the hash of the exit password
    };

    enum class LoadOutcome { Ready, AnotherCopyRunning, PriceListUnreadable };

    frmMain(HostServices& host, Installation installation, QWidget* parent = nullptr);
    ~frmMain() override;

    // The Load handler: the start-up steps, run once before the window is first shown.
    // Unless it gives Ready, the window has been closed and must not be shown.
    LoadOutcome Load();

    // The window's background colour, given back exactly as it was set.
    ColorValue BackColor() const { return backColor_; }
    // False, and nothing changed, for a colour that is neither plain RGB nor a system colour.
    bool SetBackColor(ColorValue color);

    // The client area: 553 by 367 logical pixels at (136, 155) on the screen.
    static QRect ClientArea();

  signals:
    // Another program destroyed the window's native window: the window is gone for good.
    void nativeWindowDestroyed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    void CreateControls();
    void CreateMenus();
    void KeepChosenBrandMarked();
    void SetKeyboardOrder();
    void ConnectEvents();
    QRect FrameGeometry() const;
    void KeepFrameFixed();
    void CloseWindow();

    // Start-up.
    void ReadTheRegistry();
    bool ReadPrices();

    // Order entry.
    void lstBrands_Click();
    void ShowSelectedBrandPicture();
    void chkCompletePlaceSetting_Click();
    void optQuantity_Click(std::int16_t index);
    void cmdCalculate_Click();
    void cmdReset_Click();

    // Exit and preferences.
    void mnuFileExit_Click();
    void mnuPreferencesDateandTimeOn_Click();
    void mnuPreferencesDateandTimeOff_Click();
    void tmrChina_Timer();
    void mnuColorsCustom_Click();
    void mnuColorsDefault_Click();
    void Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint position);

    void OnListSelectionChanged();
    // Tells screen readers the chosen brand where Qt does not (ui/ScreenReader.h).
    void AnnounceChosenBrand();
    // The button that Enter presses: the focused push button, else Calculate.
    QPushButton* EnterButton() const;
    void ShowEnterButton();
    void OnReturnPressed();
    bool OnMenuBarKey(QKeyEvent* event);
    bool OnListKey(QKeyEvent* event);
    bool OnListMouseButton(QMouseEvent* event);
    bool OnQuantityKey(std::size_t position, QKeyEvent* event);
    void ReportPreferenceWriteFailure();
    // Sets a self-sizing label's text, which is also what a screen reader says for it.
    void SetLabelCaption(QLabel* label, const QString& caption);
    QRadioButton* optQuantity(std::int16_t index) const;
    QString PictureFileName(const std::string& brand) const;

    HostServices& host_;
    const Installation installation_;

    QWidget* surface_ = nullptr;  // the client area below the menu bar
    QListView* lstBrands = nullptr;
    BrandListModel* brandRows_ = nullptr;  // the listed brands' exact texts, by list row
    BrandSelectionModel* brandSelection_ = nullptr;
    QLabel* imgChina = nullptr;
    QGroupBox* fraPieces = nullptr;
    std::array<QCheckBox*, 6> chkChinaItem{};
    QGroupBox* fraQuantity = nullptr;
    std::array<QRadioButton*, 4> optQuantityByPosition{};  // indexes 1, 2, 4 and 8
    QGroupBox* fraCompletePlaceSetting = nullptr;
    QCheckBox* chkCompletePlaceSetting = nullptr;
    QPushButton* cmdCalculate = nullptr;
    QPushButton* cmdReset = nullptr;
    QLabel* lblPrice = nullptr;
    QLabel* lblDateAndTime = nullptr;
    QLabel* orderCleared_ = nullptr;  // never shown: what screen readers say after Reset
    QTimer* tmrChina = nullptr;
    QTimer* exitPasswordWait_ = nullptr;  // runs while File > Exit may not ask for the code

    WindowStyle* windowStyle_ = nullptr;  // the menus and the brand list (ui/WindowStyle.h)
    QMenu* mnuFile = nullptr;
    QAction* mnuDash1 = nullptr;
    QAction* mnuFileExit = nullptr;
    QMenu* mnuPreferences = nullptr;
    QAction* mnuPreferencesDateandTimeOn = nullptr;
    QAction* mnuPreferencesDateandTimeOff = nullptr;
    QMenu* mnoPreferencesColors = nullptr;
    QAction* mnuColorsCustom = nullptr;
    QAction* mnuColorsDefault = nullptr;

    PriceTable colPrices;
    std::int16_t intQuantity = 0;
    ColorValue lngBackColor = kButtonFace;
    bool blnDateDisplay = false;

    ColorValue backColor_ = kButtonFace;
    int listIndex_ = -1;  // the selected row the list's Click was last raised for
    bool startingUp_ = false;
    bool closeAllowed_ = false;
    bool pictureLoadPending_ = false;
    int wrongExitPasswords_ = 0;     // wrong exit codes in a row
    bool listKeyForwarded_ = false;  // a key OnListKey hands on to the list itself
};

}  // namespace dishmere
