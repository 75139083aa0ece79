#include <QApplication>
#include <QIcon>

#include "BuildConfig.h"
#include "app/qthost/QtHostServices.h"
#include "ui/frmMain.h"

int main(int argc, char* argv[]) {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // The window's fixed place, frame hints and shading are X11's: on a Wayland session the
    // program runs through XWayland, whatever the session asks of Qt.
    qputenv("QT_QPA_PLATFORM", "xcb");
#endif
    QApplication application(argc, argv);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/dishmere-32.png"));
    icon.addFile(QStringLiteral(":/icons/dishmere-16.png"));
    QApplication::setWindowIcon(icon);
    dishmere::QtHostServices host;
    dishmere::frmMain window(
        host, {QString::fromUtf8(DISHMERE_DATA_DIR), QString::fromUtf8(DISHMERE_INSTALL_SETTINGS)});
    switch (window.Load()) {
        case dishmere::frmMain::LoadOutcome::Ready:
            break;
        case dishmere::frmMain::LoadOutcome::AnotherCopyRunning:
            return 3;
        case dishmere::frmMain::LoadOutcome::PriceListUnreadable:
            return 2;
    }
    window.show();
    return application.exec();
}
