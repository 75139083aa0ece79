#include <iterator>

#include <QApplication>
#include <QIcon>

#include "BuildConfig.h"
#include "app/qthost/QtHostServices.h"
#include "app/qthost/Toolkit.h"
#include "ui/ScreenReader.h"
#include "ui/frmMain.h"

int main(int argc, char* argv[]) {
    // The program has no command line, and the toolkit's own options (-reverse, -style,
    // -stylesheet, -platform ...) would change its window: the toolkit is started with the
    // program's name alone. Where the window's fixed frame is X11's, the X11 platform is
    // chosen here whatever the session asks for, so a Wayland session runs it in XWayland.
    char programName[] = "dishmere";
#ifdef DISHMERE_X11_PLATFORM
    char platformOption[] = "-platform";
    char platform[] = "xcb";
    char* toolkitArguments[] = {argc > 0 ? argv[0] : programName, platformOption, platform,
                                nullptr};
#else
    char* toolkitArguments[] = {argc > 0 ? argv[0] : programName, nullptr};
#endif
    int toolkitArgumentCount = static_cast<int>(std::size(toolkitArguments)) - 1;
    dishmere::DisableToolkitSettings();
    QApplication application(toolkitArgumentCount, toolkitArguments);
    dishmere::HideHiddenTextFromScreenReaders();
    QIcon icon;
#ifdef Q_OS_WIN
    // The same three images as the executable's icon resource.
    icon.addFile(QStringLiteral(":/icons/dishmere.ico"));
#else
    icon.addFile(QStringLiteral(":/icons/dishmere-32.png"));
    icon.addFile(QStringLiteral(":/icons/dishmere-16.png"));
#endif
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
    // Another program destroyed the window: end, so that the one-copy lock goes too.
    QObject::connect(&window, &dishmere::frmMain::nativeWindowDestroyed, &application,
                     [] { QCoreApplication::exit(4); });
    window.show();
    return application.exec();
}
