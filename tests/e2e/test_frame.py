"""The fixed frame under a real window manager (openbox): close requests, moving, resizing,
minimising, maximising and rolling up leave the window open, in place and the same size.

Openbox still draws close, minimise and maximise buttons on the frame and offers a window
menu (Alt+Space) with Close, Iconify and Roll up, whatever the program asks for; the program
refuses or undoes what they do. The suite presses them like a person would, and sends the
requests a taskbar would send."""

import time

import harness
from harness import CLIENT_AREA, TITLE, EndToEndTest, send_window_manager_request, wait_until

NET_WM_STATE_ADD = 1
SOURCE_PAGER = 2
# Openbox's title bar layout: the buttons at the right end, 16 pixels apart.
CLOSE_BUTTON, MAXIMISE_BUTTON, ICONIFY_BUTTON = 11, 27, 43  # from the frame's right edge


class Frame(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.program, self.window = self.start_ready()
        self.xid = self.program.xid()
        menu_height = harness.extents(self.session.find(self.window, role="menu bar")).height
        x, y, width, height = CLIENT_AREA
        self.home = harness.Geometry(x, y - menu_height, width, height + menu_height)
        self.assertEqual(self.session.window_geometry(self.xid), self.home)

    # -- where things are --

    def title_bar(self, xid):
        """The title bar's vertical middle and the frame's right edge, on the screen."""
        geometry = self.session.window_geometry(xid)
        left, right, top, _bottom = self.session.frame_extents(xid)
        return geometry.y - top + top // 2, geometry.x + geometry.width + right

    def frame_button(self, xid, offset):
        middle, right_edge = self.title_bar(xid)
        return right_edge - offset, middle

    # -- what must hold --

    def state(self):
        wm_state = self.session.window_property(self.xid, "WM_STATE")
        net_state = self.session.window_property(self.xid, "_NET_WM_STATE")
        return (self.session.window_geometry(self.xid),
                "window state: Normal" in wm_state,
                net_state.partition("=")[2].strip())

    def assert_unchanged(self, action):
        """The window is open, in place, the same size, not minimised, maximised or rolled up.
        Judged once the window has held still for half a second: the window manager and the
        program both act a moment after the request."""
        held = {"state": None, "since": 0.0}

        def settled():
            current = (self.state(), self.program.running())
            if current != held["state"]:
                held.update(state=current, since=time.monotonic())
            return time.monotonic() - held["since"] >= 0.5
        wait_until(settled, harness.UI_TIMEOUT, f"the window to settle after {action}")
        state, running = held["state"]
        if state != (self.home, True, "") or not running:
            self.session.screenshot(f"after-{action.replace(' ', '-')}")
        self.assertTrue(running, f"{action} ended the program")
        self.assertEqual(state, (self.home, True, ""), f"after {action}")
        self.assertTrue(harness.is_showing(self.window))
        self.assertEqual(harness.extents(self.session.find(self.window, role="filler")),
                         harness.Geometry(*CLIENT_AREA))

    def drag(self, start, end, button=1, modifier=None):
        run = self.session.run
        self.session.move_pointer(*start)
        if modifier:
            run(["xdotool", "keydown", modifier])
        run(["xdotool", "mousedown", str(button)])
        for step in range(1, 11):
            # Not --sync: while the window manager holds the pointer it may not report moves.
            run(["xdotool", "mousemove",
                 str(start[0] + (end[0] - start[0]) * step // 10),
                 str(start[1] + (end[1] - start[1]) * step // 10)])
        run(["xdotool", "mouseup", str(button)])
        if modifier:
            run(["xdotool", "keyup", modifier])

    def request(self, message, *data):
        send_window_manager_request(self.session.env["DISPLAY"], self.xid, message, *data)

    def window_menu(self, key):
        """Alt+Space opens openbox's window menu; key chooses in it."""
        self.session.key("alt+space")
        time.sleep(0.3)  # openbox shows no accessible menu; give it a moment to grab the keys
        self.session.key(key, "Return")

    # -- the tests --

    def test_frame_offers_no_move_resize_or_maximise(self):
        allowed = self.session.window_property(self.xid, "_NET_WM_ALLOWED_ACTIONS")
        for action in ("MOVE", "RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
            self.assertNotIn(f"_NET_WM_ACTION_{action},", allowed + ",")
        self.session.screenshot("frame")

    def test_close_requests_leave_it_open(self):
        # The close button is where this suite clicks: on a message box, it closes the box.
        second = self.start(label="second-copy")
        second.message_box(timeout=harness.START_TIMEOUT)
        box_xid = wait_until(lambda: self.session.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(second.pid), "--name",
             "^Dishmere$"], check=False).split(), harness.UI_TIMEOUT, "the message box window")[0]
        self.session.click(*self.frame_button(box_xid, CLOSE_BUTTON))
        self.assertEqual(second.wait_exit(), 3)
        self.session.wait_active(self.window)

        self.session.key("alt+F4")
        self.assert_unchanged("Alt+F4")
        self.session.click(*self.frame_button(self.xid, CLOSE_BUTTON))
        self.assert_unchanged("the close button")
        self.request("_NET_CLOSE_WINDOW", 0, SOURCE_PAGER)
        self.assert_unchanged("a _NET_CLOSE_WINDOW request")
        self.window_menu("Up")  # the last item: Close
        self.assert_unchanged("Close in the window menu")
        self.assertEqual(self.session.run(["xdotool", "search", "--all", "--onlyvisible",
                                           "--name", f"^{TITLE}$"]).split(), [self.xid])

    def test_moves_are_undone(self):
        middle, right_edge = self.title_bar(self.xid)
        self.session.run(["xdotool", "windowmove", self.xid, "300", "250"])
        self.assert_unchanged("xdotool windowmove")
        self.drag((right_edge - 200, middle), (right_edge - 50, middle + 120))
        self.assert_unchanged("dragging the title bar")
        self.drag((400, 300), (480, 380), modifier="alt")
        self.assert_unchanged("Alt+dragging the window")
        self.request("_NET_MOVERESIZE_WINDOW", (1 << 8) | (1 << 9) | (SOURCE_PAGER << 12), 20, 20)
        self.assert_unchanged("a _NET_MOVERESIZE_WINDOW request")

    def test_resizes_are_refused(self):
        self.session.run(["xdotool", "windowsize", self.xid, "700", "500"])
        self.assert_unchanged("xdotool windowsize")
        corner = (self.home.x + self.home.width, self.home.y + self.home.height)
        self.drag(corner, (corner[0] + 120, corner[1] + 90))
        self.assert_unchanged("dragging the frame's corner")
        self.drag((400, 300), (300, 250), button=3, modifier="alt")
        self.assert_unchanged("Alt+right-dragging the window")
        self.request("_NET_MOVERESIZE_WINDOW", (1 << 10) | (1 << 11) | (SOURCE_PAGER << 12),
                     0, 0, 800, 600)
        self.assert_unchanged("a _NET_MOVERESIZE_WINDOW resize")

    def test_minimise_and_maximise_are_undone(self):
        self.session.run(["xdotool", "windowminimize", self.xid])
        self.assert_unchanged("xdotool windowminimize")
        self.session.click(*self.frame_button(self.xid, ICONIFY_BUTTON))
        self.assert_unchanged("the minimise button")
        self.window_menu("i")  # Iconify
        self.assert_unchanged("Iconify in the window menu")
        self.session.click(*self.frame_button(self.xid, MAXIMISE_BUTTON))
        self.assert_unchanged("the maximise button")
        middle, right_edge = self.title_bar(self.xid)
        self.session.move_pointer(right_edge - 200, middle)
        self.session.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
        self.assert_unchanged("a double click on the title bar")
        self.request("_NET_WM_STATE", NET_WM_STATE_ADD, "_NET_WM_STATE_MAXIMIZED_VERT",
                     "_NET_WM_STATE_MAXIMIZED_HORZ", SOURCE_PAGER)
        self.assert_unchanged("a maximise request")
        self.request("_NET_WM_STATE", NET_WM_STATE_ADD, "_NET_WM_STATE_FULLSCREEN", 0,
                     SOURCE_PAGER)
        self.assert_unchanged("a full-screen request")
        # The window still takes the keyboard: the menu opens.
        self.session.wait_active(self.window)
        self.session.key("alt+f")
        self.session.find(self.program.app(), role="menu item", name="Exit")
        self.session.key("Escape")

    def test_rolling_up_is_undone(self):
        middle, right_edge = self.title_bar(self.xid)
        self.session.move_pointer(right_edge - 200, middle)
        self.session.run(["xdotool", "click", "4"])  # the wheel on the title bar: Shade
        self.assert_unchanged("the mouse wheel on the title bar")


if __name__ == "__main__":
    harness.main()
