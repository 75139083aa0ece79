// Start-up time and peak memory of a windowed program under X11:
//
//   startup_probe --title TITLE [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGUMENTS...]
//
// Watches the root window for structure changes, starts PROGRAM, and takes the time from just
// before the program is spawned to the X event that makes its main window viewable: the
// MapNotify of the window manager's frame around it (or of the window itself when no window
// manager runs). The main window is the program's (_NET_WM_PID) with the title TITLE
// (_NET_WM_NAME, else WM_NAME): any other window it shows, a message box, is passed over.
// The program is then left running for the settle time (so its first paint is part of its
// memory), ended with SIGTERM, and its peak resident set size is taken from wait4, as
// /usr/bin/time reports it.
//
// Prints one JSON object: {"mapped_ms": ..., "max_rss_kib": ...}. A program that ends, or
// does not show its main window within the time-out, is an error (exit status 1, with the
// titles of the windows it did show), never a figure.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

std::optional<std::uint32_t> WindowPid(xcb_connection_t* connection, xcb_atom_t pidAtom,
                                       xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> pid;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
        pid = value;
    }
    std::free(reply);
    return pid;
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string WindowTitle(xcb_connection_t* connection, xcb_atom_t nameAtom, xcb_atom_t utf8Atom,
                        xcb_window_t window) {
    for (const auto& [property, type] :
         {std::pair{nameAtom, utf8Atom},
          std::pair{xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_STRING}}}) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr);
        if (reply == nullptr) continue;
        std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        const bool found = reply->type != XCB_ATOM_NONE;
        std::free(reply);
        if (found) return title;
    }
    return {};
}

struct Attributes {
    bool viewable = false;
    bool overrideRedirect = false;
};

std::optional<Attributes> WindowAttributes(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    if (reply == nullptr) return std::nullopt;
    Attributes attributes{reply->map_state == XCB_MAP_STATE_VIEWABLE,
                          reply->override_redirect != 0};
    std::free(reply);
    return attributes;
}

void SelectEvents(xcb_connection_t* connection, xcb_window_t window, std::uint32_t mask) {
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: startup_probe --title TITLE [--settle-ms N] [--timeout-ms N] -- "
                 "PROGRAM [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    int settleMs = 500;
    int timeoutMs = 60000;
    std::string title;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string argument = argv[first];
        if (argument == "--") {
            ++first;
            break;
        }
        if (first + 1 >= argc) return Usage();
        if (argument == "--settle-ms") {
            settleMs = std::atoi(argv[++first]);
        } else if (argument == "--timeout-ms") {
            timeoutMs = std::atoi(argv[++first]);
        } else if (argument == "--title") {
            title = argv[++first];
        } else {
            return Usage();
        }
    }
    if (first >= argc || title.empty()) return Usage();

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "startup_probe: cannot connect to the X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t pidAtom = InternAtom(connection, "_NET_WM_PID");
    const xcb_atom_t nameAtom = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8Atom = InternAtom(connection, "UTF8_STRING");
    SelectEvents(connection, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    // A round trip, so the selection is in force before the program starts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    pid_t child = 0;
    const double started = NowMs();
    if (posix_spawn(&child, argv[first], nullptr, nullptr, &argv[first], environ) != 0) {
        std::fprintf(stderr, "startup_probe: cannot start %s: %s\n", argv[first],
                     std::strerror(errno));
        return 1;
    }

    // Frames of the program's windows (frame -> client), and clients being waited for.
    std::map<xcb_window_t, xcb_window_t> frames;
    std::map<xcb_window_t, bool> frameMapped;  // by client
    std::optional<double> mapped;
    const auto isOurs = [&](xcb_window_t window) {
        const auto pid = WindowPid(connection, pidAtom, window);
        return pid && static_cast<pid_t>(*pid) == child;
    };
    std::vector<std::string> others;  // titles of the other windows it showed
    const auto mainWindowShown = [&](xcb_window_t client) {
        const auto attributes = WindowAttributes(connection, client);
        if (!attributes || !attributes->viewable) return false;
        std::string shown = WindowTitle(connection, nameAtom, utf8Atom, client);
        if (shown == title) return true;
        others.push_back(std::move(shown));
        return false;
    };
    const int fd = xcb_get_file_descriptor(connection);
    while (!mapped) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (event == nullptr) {
            if (xcb_connection_has_error(connection)) break;
            const double left = started + timeoutMs - NowMs();
            // Ended already: it is reaped below (waitid leaves it waitable).
            siginfo_t info{};
            if (left <= 0 ||
                (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == child)) {
                break;
            }
            pollfd waitFor{fd, POLLIN, 0};
            poll(&waitFor, 1, static_cast<int>(left < 50 ? left + 1 : 50));
            continue;
        }
        const double at = NowMs();
        switch (event->response_type & 0x7F) {
            case XCB_REPARENT_NOTIFY: {
                const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (reparent->parent != root && isOurs(reparent->window)) {
                    frames[reparent->parent] = reparent->window;
                    // The client's own map may come after the frame's.
                    SelectEvents(connection, reparent->window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (const auto frame = frames.find(map->window); frame != frames.end()) {
                    frameMapped[frame->second] = true;
                    if (mainWindowShown(frame->second)) mapped = at;
                } else if (frameMapped.count(map->window) != 0 && frameMapped[map->window]) {
                    if (mainWindowShown(map->window)) mapped = at;
                } else if (map->event == root && !map->override_redirect && isOurs(map->window)) {
                    // No window manager: the window itself is a child of root.
                    if (mainWindowShown(map->window)) mapped = at;
                }
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
    xcb_disconnect(connection);

    if (mapped) {
        const double until = NowMs() + settleMs;
        while (NowMs() < until) usleep(10000);
    }
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!mapped) {
        std::string shown;
        for (const std::string& other : others) shown += " \"" + other + "\"";
        std::fprintf(stderr,
                     "startup_probe: %s did not show its main window \"%s\" (%s %d; other "
                     "windows shown:%s)\n",
                     argv[first], title.c_str(), WIFEXITED(status) ? "exit status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                     shown.empty() ? " none" : shown.c_str());
        return 1;
    }
    std::printf("{\"mapped_ms\": %.3f, \"max_rss_kib\": %ld}\n", *mapped - started,
                usage.ru_maxrss);
    return 0;
}
