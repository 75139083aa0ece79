#include <vector>

#include <QApplication>
#include <QIcon>

#include "BuildConfig.h"
#include "app/Desktop.h"
#include "app/ExitStatus.h"
#include "app/qthost/AdministratorLog.h"
#include "app/qthost/QtHostServices.h"
#include "app/qthost/Toolkit.h"
#include "ui/ScreenReader.h"
#include "ui/frmMain.h"

namespace {

int Status(dishmere::ExitStatus status) { return static_cast<int>(status); }

}  // namespace

int main(int argc, char* argv[]) {
    // Without a display the toolkit would abort with a text that blames the installation:
    // say what is wrong, in one line, and end.
    if (const auto problem = dishmere::DisplayProblem()) {
        dishmere::WriteAdministratorLine(QString::fromLocal8Bit(problem->c_str()));
        return Status(dishmere::ExitStatus::NoDisplay);
    }
    // The program has no command line, and the toolkit's own options (-reverse, -style,
    // -stylesheet, -platform ...) would change its window: the toolkit is started with the
    // program's name and this platform's own options alone.
    char programName[] = "dishmere";
    std::vector<char*> toolkitArguments =
        dishmere::ToolkitArguments(argc > 0 ? argv[0] : programName);
    int toolkitArgumentCount = static_cast<int>(toolkitArguments.size()) - 1;
    dishmere::DisableToolkitSettings();
    QApplication application(toolkitArgumentCount, toolkitArguments.data());
    dishmere::EndDisplayCheck();
    dishmere::AskAgainForWindowsNotShown();
    dishmere::HideHiddenTextFromScreenReaders();
    QApplication::setWindowIcon(dishmere::ProgramIcon());
    dishmere::QtHostServices host;
    dishmere::frmMain window(
        host, {QString::fromUtf8(DISHMERE_DATA_DIR), QString::fromUtf8(DISHMERE_INSTALL_SETTINGS)});
    switch (window.Load()) {
        case dishmere::frmMain::LoadOutcome::Ready:
            break;
        case dishmere::frmMain::LoadOutcome::AnotherCopyRunning:
            return Status(dishmere::ExitStatus::AnotherCopyRunning);
        case dishmere::frmMain::LoadOutcome::PriceListUnreadable:
            return Status(dishmere::ExitStatus::PriceListUnreadable);
    }
    // Another program destroyed the window: end, so that the one-copy lock goes too.
    QObject::connect(&window, &dishmere::frmMain::nativeWindowDestroyed, &application,
                     [] { QCoreApplication::exit(Status(dishmere::ExitStatus::WindowDestroyed)); });
    window.show();
    return application.exec();
}
