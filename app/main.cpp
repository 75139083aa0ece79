#include <QApplication>
#include <QIcon>

#include "BuildConfig.h"
#include "app/qthost/QtHostServices.h"
#include "ui/ScreenReader.h"
#include "ui/frmMain.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    dishmere::HideHiddenTextFromScreenReaders();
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
