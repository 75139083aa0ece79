// The frame functions under X11, through xcb: Motif hints for the frame's buttons and move
// action, and the EWMH window state for shading.

#include "ui/platform/WindowFrame.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

namespace dishmere::platform {

namespace {

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    static std::map<std::string_view, xcb_atom_t> known;
    if (const auto found = known.find(name); found != known.end()) return found->second;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    known.emplace(name, atom);
    return atom;
}

xcb_window_t WindowId(QWidget& window) { return static_cast<xcb_window_t>(window.winId()); }

}  // namespace

void RemoveFrameFunctions(QWidget& window) {
    // Qt's window flags leave the close, minimise and maximise buttons and the move action
    // to the window manager's discretion. Motif hints with no functions at all and only a
    // border and a caption take them away under X11 window managers that read them.
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const xcb_atom_t hintsAtom = Atom(connection, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE) return;
    enum : std::uint32_t { kFunctions = 1, kDecorations = 2, kBorder = 2, kTitle = 8 };
    const std::uint32_t hints[5] = {kFunctions | kDecorations, 0, kBorder | kTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, WindowId(window), hintsAtom, hintsAtom,
                        32, 5, hints);
    xcb_flush(connection);
}

bool IsWindowStateChange(const QByteArray& eventType, const void* message) {
    // The window manager only changes the window's _NET_WM_STATE.
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    xcb_connection_t* connection = X11Connection();
    return connection != nullptr && change->atom == Atom(connection, "_NET_WM_STATE");
}

bool IsShaded(QWidget& window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return false;
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t shaded = Atom(connection, "_NET_WM_STATE_SHADED");
    if (state == XCB_ATOM_NONE || shaded == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* current = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, WindowId(window), state, XCB_ATOM_ATOM, 0, 64),
        nullptr);
    if (current == nullptr) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current));
    const int count = xcb_get_property_value_length(current) / static_cast<int>(sizeof(xcb_atom_t));
    const bool isShaded = std::find(atoms, atoms + count, shaded) != atoms + count;
    std::free(current);
    return isShaded;
}

void Unshade(QWidget& window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t shaded = Atom(connection, "_NET_WM_STATE_SHADED");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (state == XCB_ATOM_NONE || shaded == XCB_ATOM_NONE || screen == nullptr) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = WindowId(window);
    message.type = state;
    constexpr std::uint32_t kRemove = 0, kFromApplication = 1;
    message.data.data32[0] = kRemove;
    message.data.data32[1] = shaded;
    message.data.data32[3] = kFromApplication;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace dishmere::platform
