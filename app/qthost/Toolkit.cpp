#include "app/qthost/Toolkit.h"

#include <chrono>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/qthost/WindowMap.h"

namespace dishmere {

void DisableToolkitSettings() {
    // Qt's dialogs use QSettings(UserScope, "QtProject"), always in the native format: on
    // Unix a .conf file, with the system folders behind it. A resource folder that the
    // program does not hold can neither give nor take a file. (On Windows the native format
    // is the registry, which paths do not reach.)
    const QString nowhere = QStringLiteral(":/no-toolkit-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, nowhere);
}

namespace {

constexpr std::chrono::milliseconds kAskAgainEvery{1000};
// The timer a shown window keeps until it has appeared.
const QString kWaitName = QStringLiteral("dishmere_waiting_to_appear");

bool HasAppeared(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle != nullptr && handle->isExposed();
}

// Windows and dialogs only: menus, tooltips and the like are shown by the toolkit itself,
// past the window manager.
bool IsAskedFor(const QWidget& widget) {
    const Qt::WindowType type = widget.windowType();
    return widget.isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

class WindowsNotShown final : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (IsAskedFor(*window)) Watch(*window);
        }
        return false;
    }

    static void AskAgainNow() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->findChild<QTimer*>(kWaitName, Qt::FindDirectChildrenOnly) != nullptr &&
                window->isVisible() && !HasAppeared(*window)) {
                AskAgainToShow(*window);
            }
        }
    }

  private:
    static void Watch(QWidget& window) {
        delete window.findChild<QTimer*>(kWaitName, Qt::FindDirectChildrenOnly);
        auto* wait = new QTimer(&window);
        wait->setObjectName(kWaitName);
        wait->setInterval(kAskAgainEvery);
        QObject::connect(wait, &QTimer::timeout, &window, [&window, wait] {
            if (!window.isVisible() || HasAppeared(window)) {
                wait->stop();
                wait->deleteLater();
                return;
            }
            AskAgainToShow(window);
        });
        wait->start();
    }
};

}  // namespace

void AskAgainForWindowsNotShown() {
    auto* filter = new WindowsNotShown(qApp);
    qApp->installEventFilter(filter);
    QObject::connect(qApp, &QGuiApplication::screenAdded, filter,
                     [] { WindowsNotShown::AskAgainNow(); });
}

}  // namespace dishmere
