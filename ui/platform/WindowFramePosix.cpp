// The frame functions under X11, through xcb: Motif hints for the frame's buttons and move
// action; the EWMH desktop and window state, and the ICCCM window state, for what the window
// manager's own menu does to the window (other desktops, layers, no caption, rolling up).

#include "ui/platform/WindowFrame.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace dishmere::platform {

namespace {

// _NET_WM_DESKTOP's value for a window shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// Motif hints with no functions at all and only a border and a caption.
enum : std::uint32_t { kMotifFunctions = 1, kMotifDecorations = 2, kBorder = 2, kTitle = 8 };
constexpr std::array<std::uint32_t, 5> kMotifHints = {kMotifFunctions | kMotifDecorations, 0,
                                                      kBorder | kTitle, 0, 0};

// The ICCCM WM_STATE of a window no window manager has.
constexpr std::uint32_t kWithdrawnState = 0;

// The window manager's states that the fixed frame never keeps: rolled up, above or below the
// other windows, and (openbox's own) without a caption.
constexpr std::array<std::string_view, 4> kRefusedStates = {
    "_NET_WM_STATE_SHADED", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW",
    "_OB_WM_STATE_UNDECORATED"};

// The properties whose change IsFrameChange reports.
constexpr std::array<std::string_view, 4> kWatchedProperties = {"_NET_WM_STATE", "_NET_WM_DESKTOP",
                                                                "WM_STATE", "_MOTIF_WM_HINTS"};

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeReply>;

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

xcb_window_t WindowId(const QWidget& window) {
    return static_cast<xcb_window_t>(window.internalWinId());
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen == nullptr ? xcb_window_t{XCB_WINDOW_NONE} : screen->root;
}

// A property's 32-bit values (empty when the window has no such property).
std::vector<std::uint32_t> Property32(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property) {
    const PropertyReply reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr));
    if (reply == nullptr || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return {values, values + count};
}

std::optional<std::uint32_t> FirstValue(const std::vector<std::uint32_t>& values) {
    if (values.empty()) return std::nullopt;
    return values.front();
}

void SetProperty32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                   xcb_atom_t type, const std::uint32_t* values, std::uint32_t count) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, count,
                        values);
}

// An EWMH request about the window, sent to the root window as a pager would send it.
void SendRequest(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                 const std::array<std::uint32_t, 5>& data) {
    const xcb_window_t root = RootWindow(connection);
    if (root == XCB_WINDOW_NONE || type == XCB_ATOM_NONE) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

constexpr std::uint32_t kFromApplication = 1;  // the EWMH source indication

void RequestAllDesktops(xcb_connection_t* connection, xcb_window_t window) {
    SendRequest(connection, window, Atom(connection, "_NET_WM_DESKTOP"),
                {kAllDesktops, kFromApplication, 0, 0, 0});
}

void RequestStatesRemoved(xcb_connection_t* connection, xcb_window_t window,
                          const std::vector<xcb_atom_t>& states) {
    constexpr std::uint32_t kRemove = 0;
    // One request names at most two states.
    for (std::size_t first = 0; first < states.size(); first += 2) {
        const xcb_atom_t second =
            first + 1 < states.size() ? states[first + 1] : xcb_atom_t{XCB_ATOM_NONE};
        SendRequest(connection, window, Atom(connection, "_NET_WM_STATE"),
                    {kRemove, states[first], second, kFromApplication, 0});
    }
}

bool IsManaged(const std::optional<std::uint32_t>& wmState) {
    return wmState.has_value() && *wmState != kWithdrawnState;
}

void PutOnAllDesktops(xcb_connection_t* connection, xcb_window_t window) {
    // Before the window manager has taken the window, its first desktop is a property of the
    // window's own; afterwards only a request changes it.
    const auto wmState = FirstValue(Property32(connection, window, Atom(connection, "WM_STATE")));
    if (IsManaged(wmState)) {
        RequestAllDesktops(connection, window);
    } else {
        SetProperty32(connection, window, Atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                      &kAllDesktops, 1);
    }
}

// Puts each dialog on every desktop as it is shown (the show event comes before the window is
// mapped).
class DialogsOnAllDesktops : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            xcb_connection_t* connection = X11Connection();
            if (widget->windowType() == Qt::Dialog && connection != nullptr) {
                PutOnAllDesktops(connection, WindowId(*widget));
                xcb_flush(connection);
            }
        }
        return false;
    }
};

}  // namespace

// The window manager keeps the boxes by its own rules; SetUpFrame puts them on every desktop.
void KeepBoxesInPlace() {}

void SetUpFrame(QWidget& window) {
    // Qt's window flags leave the close, minimise and maximise buttons and the move action
    // to the window manager's discretion. Window managers that read the Motif hints take away
    // what they name; openbox takes away the move and resize actions only.
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const xcb_window_t id = WindowId(window);
    const xcb_atom_t hintsAtom = Atom(connection, "_MOTIF_WM_HINTS");
    if (hintsAtom != XCB_ATOM_NONE) {
        SetProperty32(connection, id, hintsAtom, hintsAtom, kMotifHints.data(), kMotifHints.size());
    }
    PutOnAllDesktops(connection, id);
    // The boxes and prompts the window waits for go on every desktop too, or a desktop switch
    // would hide them and leave the window waiting where no one can answer.
    const QString filterName = QStringLiteral("DialogsOnAllDesktops");
    if (qGuiApp->findChild<QObject*>(filterName, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* filter = new DialogsOnAllDesktops(qGuiApp);
        filter->setObjectName(filterName);
        qGuiApp->installEventFilter(filter);
    }
    xcb_flush(connection);
}

bool IsFrameChange(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
        case XCB_UNMAP_NOTIFY:
            return true;
        case XCB_PROPERTY_NOTIFY: {
            xcb_connection_t* connection = X11Connection();
            if (connection == nullptr) return false;
            const xcb_atom_t atom = static_cast<const xcb_property_notify_event_t*>(message)->atom;
            return std::any_of(
                kWatchedProperties.begin(), kWatchedProperties.end(),
                [&](std::string_view name) { return atom == Atom(connection, name); });
        }
        default:
            return false;
    }
}

void RestoreFrame(QWidget& window) {
    // Hidden by the program itself (closing, or not shown yet): nothing to keep.
    if (!window.isVisible()) return;
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const xcb_window_t id = WindowId(window);

    const xcb_atom_t hintsAtom = Atom(connection, "_MOTIF_WM_HINTS");
    const auto hints = Property32(connection, id, hintsAtom);
    if (hintsAtom != XCB_ATOM_NONE &&
        !std::equal(hints.begin(), hints.end(), kMotifHints.begin(), kMotifHints.end())) {
        SetProperty32(connection, id, hintsAtom, hintsAtom, kMotifHints.data(), kMotifHints.size());
    }

    const auto wmState = FirstValue(Property32(connection, id, Atom(connection, "WM_STATE")));
    if (!IsManaged(wmState)) {
        // Another program unmapped the window, and the window manager let go of it: map it
        // again, on every desktop. (A window the window manager is still taking on is
        // unmapped and withdrawn too; mapping it once more does no harm.)
        const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id),
                                            nullptr));
        if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
            SetProperty32(connection, id, Atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                          &kAllDesktops, 1);
            xcb_map_window(connection, id);
        }
        xcb_flush(connection);
        return;
    }

    const auto desktop =
        FirstValue(Property32(connection, id, Atom(connection, "_NET_WM_DESKTOP")));
    if (desktop.has_value() && *desktop != kAllDesktops) {
        RequestAllDesktops(connection, id);
        // The window manager took the keyboard away with the window; give it back.
        QWidget* modal = QApplication::activeModalWidget();
        (modal != nullptr ? modal : &window)->activateWindow();
    }

    const auto states = Property32(connection, id, Atom(connection, "_NET_WM_STATE"));
    std::vector<xcb_atom_t> refused;
    for (const std::string_view name : kRefusedStates) {
        const xcb_atom_t state = Atom(connection, name);
        if (state != XCB_ATOM_NONE &&
            std::find(states.begin(), states.end(), state) != states.end())
            refused.push_back(state);
    }
    RequestStatesRemoved(connection, id, refused);
    xcb_flush(connection);
}

// The session manager's end reaches Qt as its commitDataRequest.
bool IsSessionEnd(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

bool IsWindowDestroyed(QWidget& window, const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    return destroyed->window == WindowId(window);
}

}  // namespace dishmere::platform
