// The map request again, on the toolkit's own X connection: the window manager sees it as the
// first one it lost, and a window manager that did map the window gets nothing (mapping a
// mapped window is no request).

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "app/qthost/WindowMap.h"

namespace dishmere {

void AskAgainToShow(QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (handle == nullptr || x11 == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    xcb_map_window(connection, static_cast<xcb_window_t>(handle->winId()));
    xcb_flush(connection);
}

}  // namespace dishmere
