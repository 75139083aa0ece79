// A window manager for the end-to-end tests that loses the first map request of every
// top-level window, as a real one can while it is busy (openbox taking in a monitor switched
// off, for one), and grants every later request for the same window. It draws no frames and
// manages nothing else: moves and resizes are done as asked, a window it maps gets the
// keyboard, and when one goes the keyboard goes back to the last one mapped before it (no
// _NET_ACTIVE_WINDOW is offered: the toolkit gives the keyboard to its windows itself).
//
// It names itself on the root window as window managers do (_NET_SUPPORTING_WM_CHECK), once
// it holds the redirection, so a test knows when it is in charge; it writes one line per map
// request to standard output ("dropped 0x..." / "mapped 0x...").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The check window of the EWMH, named, on the root window and on itself.
void NameItself(xcb_connection_t* connection, xcb_screen_t* screen) {
    const xcb_window_t check = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, check, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t supportingCheck = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t name = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    const char wmName[] = "first-map-dropper";
    for (const xcb_window_t window : {screen->root, check}) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, supportingCheck,
                            XCB_ATOM_WINDOW, 32, 1, &check);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, check, name, utf8, 8, sizeof wmName - 1,
                        wmName);
}

// A configure request carries the values its mask names, in the order of the mask's bits.
void GrantConfigure(xcb_connection_t* connection, const xcb_configure_request_event_t& request) {
    uint32_t values[7];
    int count = 0;
    const uint16_t mask = request.value_mask;
    if (mask & XCB_CONFIG_WINDOW_X) values[count++] = static_cast<uint32_t>(request.x);
    if (mask & XCB_CONFIG_WINDOW_Y) values[count++] = static_cast<uint32_t>(request.y);
    if (mask & XCB_CONFIG_WINDOW_WIDTH) values[count++] = request.width;
    if (mask & XCB_CONFIG_WINDOW_HEIGHT) values[count++] = request.height;
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[count++] = request.border_width;
    if (mask & XCB_CONFIG_WINDOW_SIBLING) values[count++] = request.sibling;
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values[count++] = request.stack_mode;
    xcb_configure_window(connection, request.window, mask, values);
}

void Focus(xcb_connection_t* connection, xcb_window_t window) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
}

// A window that went: out of the list, and the keyboard to the last one mapped.
void Gone(xcb_connection_t* connection, std::vector<xcb_window_t>& shown, xcb_window_t window) {
    const auto before = shown.size();
    std::erase(shown, window);
    if (shown.size() != before && !shown.empty()) Focus(connection, shown.back());
}

}  // namespace

int main() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "first-map-dropper: cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t events =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused(
        xcb_request_check(connection, xcb_change_window_attributes_checked(
                                          connection, screen->root, XCB_CW_EVENT_MASK, &events)),
        &std::free);
    if (refused) {
        std::fprintf(stderr, "first-map-dropper: another window manager is running\n");
        return 1;
    }
    NameItself(connection, screen);
    xcb_flush(connection);

    std::set<xcb_window_t> asked;     // windows whose first map request was dropped
    std::vector<xcb_window_t> shown;  // the windows mapped, the last mapped last
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        switch (event->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
                if (asked.insert(request->window).second) {
                    std::printf("dropped 0x%x\n", request->window);
                } else {
                    xcb_map_window(connection, request->window);
                    std::erase(shown, request->window);
                    shown.push_back(request->window);
                    Focus(connection, request->window);
                    std::printf("mapped 0x%x\n", request->window);
                }
                std::fflush(stdout);
                break;
            }
            case XCB_CONFIGURE_REQUEST:
                GrantConfigure(connection,
                               *reinterpret_cast<xcb_configure_request_event_t*>(event));
                break;
            case XCB_UNMAP_NOTIFY:
                Gone(connection, shown, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                break;
            case XCB_DESTROY_NOTIFY: {
                const xcb_window_t window =
                    reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
                // The server may give the number to a new window.
                asked.erase(window);
                Gone(connection, shown, window);
                break;
            }
            default:
                break;
        }
        std::free(event);
        xcb_flush(connection);
    }
    return 0;
}
