"""The fixed frame under a real window manager (openbox): close requests, moving, resizing,
minimising, maximising, rolling up, other desktops, other layers and taking the caption away
leave the window open, in place, the same size, with its caption, on the desktop that is shown.
Another program that unmaps the window sees it mapped again; one that destroys it ends the
program, and the next start is not told that a copy is running.

Openbox still draws close, minimise and maximise buttons on the frame and offers a window
menu (Alt+Space) with Send to desktop, Layer, Iconify, Roll up, Un/Decorate and Close,
whatever the program asks for; the program refuses or undoes what they do. The suite presses
them like a person would, and sends the requests a taskbar or pager would send."""

import ctypes
import os
import signal
import subprocess
import time

import harness
from harness import CLIENT_AREA, TITLE, EndToEndTest, send_window_manager_request, wait_until

NET_WM_STATE_ADD = 1
SOURCE_PAGER = 2
ALL_DESKTOPS = 0xFFFFFFFF
# How soon the window must be back after a change the program undoes.
RESTORE_TIME = 1.0
# The program's exit status once another program destroyed its window.
WINDOW_DESTROYED = 4
# Openbox's title bar layout: the buttons at the right end, 16 pixels apart.
CLOSE_BUTTON, MAXIMISE_BUTTON, ICONIFY_BUTTON = 11, 27, 43  # from the frame's right edge


# The program's Motif hints: functions and decorations given, no functions, border and caption.
PROGRAM_HINTS = "0x3, 0x0, 0xa, 0x0, 0x0"


def set_motif_hints(display, window, values):
    """Writes the window's _MOTIF_WM_HINTS as another program can (xprop cannot give the
    property its own type, which window managers require)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        atom = x11.XInternAtom(connection, b"_MOTIF_WM_HINTS", 0)
        data = (ctypes.c_long * len(values))(*values)
        replace = 0
        x11.XChangeProperty(connection, int(window), atom, atom, 32, replace, data, len(values))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class PropertySpy:
    """Counts how often a property of a window changes while it runs: xprop -spy prints the
    property once at the start and again at each change, also when the program puts it back
    before anyone could read the changed value."""

    def __init__(self, session, xid, name):
        self.session, self.xid, self.name = session, xid, name
        self.path = session.artefacts / f"spy-{name}-{time.monotonic_ns()}.log"

    def __enter__(self):
        with open(self.path, "wb") as log:
            self.process = subprocess.Popen(
                ["stdbuf", "-oL", "xprop", "-spy", "-id", str(self.xid), self.name],
                env=self.session.env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, preexec_fn=harness._die_with_parent)
        wait_until(self.reports, harness.UI_TIMEOUT, f"xprop to report {self.name}")
        time.sleep(0.1)  # xprop listens once it has printed the first value
        return self

    def __exit__(self, *_exception):
        self.process.terminate()
        self.process.wait(5)

    def reports(self):
        text = self.path.read_text(errors="replace")
        return [line for line in text.splitlines() if line.startswith(self.name)]

    def changes(self):
        return len(self.reports()) - 1


class Frame(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.program, self.window = self.start_ready()
        self.xid = self.program.xid()
        menu_height = harness.extents(self.session.find(self.window, role="menu bar")).height
        x, y, width, height = CLIENT_AREA
        self.home = harness.Geometry(x, y - menu_height, width, height + menu_height)
        self.assertEqual(self.session.window_geometry(self.xid), self.home)
        self.caption = self.session.frame_extents(self.xid)
        left, right, top, bottom = self.caption
        self.assertGreater(top, max(left, right, bottom), "the frame has a caption")
        # Every desktop, so that no desktop is shown without the window.
        self.assertEqual(self.desktop(), ALL_DESKTOPS)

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

    def desktop(self):
        text = self.session.window_property(self.xid, "_NET_WM_DESKTOP")
        value = text.partition("=")[2].strip()
        return int(value) if value else None

    def current_desktop(self):
        text = self.session.run(["xprop", "-root", "_NET_CURRENT_DESKTOP"])
        return int(text.partition("=")[2])

    def state(self):
        wm_state = self.session.window_property(self.xid, "WM_STATE")
        net_state = self.session.window_property(self.xid, "_NET_WM_STATE")
        info = self.session.run(["xwininfo", "-id", str(self.xid)])
        return {"geometry": self.session.window_geometry(self.xid),
                "viewable": "Map State: IsViewable" in info,
                "normal": "window state: Normal" in wm_state,
                "states": net_state.partition("=")[2].strip(),
                "desktop": self.desktop(),
                "frame": self.session.frame_extents(self.xid),
                "hints": self.session.window_property(self.xid, "_MOTIF_WM_HINTS")}

    def home_state(self):
        """Open, in place, the same size, not minimised, maximised or rolled up, no state such as
        above or below the other windows, on every desktop, with its caption and its hints."""
        return {"geometry": self.home, "viewable": True, "normal": True, "states": "",
                "desktop": ALL_DESKTOPS, "frame": self.caption,
                "hints": f"_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = {PROGRAM_HINTS}"}

    def assert_unchanged(self, action):
        """The window is in its home state, and back in it within RESTORE_TIME of the action.
        Judged once the window has held still for half a second: the window manager and the
        program both act a moment after the request."""
        start = time.monotonic()
        held = {"state": None, "since": 0.0}

        def settled():
            current = (self.state(), self.program.running())
            if current != held["state"]:
                held.update(state=current, since=time.monotonic())
            return time.monotonic() - held["since"] >= 0.5
        wait_until(settled, harness.UI_TIMEOUT, f"the window to settle after {action}")
        state, running = held["state"]
        if state != self.home_state() or not running:
            self.session.screenshot(f"after-{action.replace(' ', '-')}")
        self.assertTrue(running, f"{action} ended the program")
        self.assertEqual(state, self.home_state(), f"after {action}")
        self.assertLessEqual(held["since"] - start, RESTORE_TIME,
                             f"the window came back only {held['since'] - start:.2f} s after {action}")
        self.assertTrue(harness.is_showing(self.window))
        self.assertEqual(harness.extents(self.session.find(self.window, role="filler")),
                         harness.Geometry(*CLIENT_AREA))

    def assert_undone(self, action, changed, act):
        """act() makes the window manager change the window's property named changed (which
        the program never writes while the window is shown), and the window is back."""
        with PropertySpy(self.session, self.xid, changed) as spy:
            act()
            self.assert_unchanged(action)
        self.assertGreater(spy.changes(), 0, f"{action} changed no {changed}")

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

    def window_menu(self, *keys):
        """Alt+Space opens openbox's window menu; keys choose in it. An item's underlined letter
        (Ico_nify, Un/_Decorate) chooses it at once; in a submenu, Return takes the highlighted
        item."""
        self.session.key("alt+space")
        time.sleep(0.3)  # openbox shows no accessible menu; give it a moment to grab the keys
        self.session.key(*keys)

    def hints_while_busy(self, values, changed):
        """Another program writes the window's Motif hints while the program is stopped, so
        that the window manager acts on them (the property changed shows it) before the program
        can answer; then the program goes on."""
        before = self.session.window_property(self.xid, changed)
        os.kill(self.program.pid, signal.SIGSTOP)
        try:
            set_motif_hints(self.session.env["DISPLAY"], self.xid, values)
            wait_until(lambda: self.session.window_property(self.xid, changed) != before,
                       harness.UI_TIMEOUT, f"the window manager to change {changed}")
        finally:
            os.kill(self.program.pid, signal.SIGCONT)

    def open_exit_prompt(self):
        """File > Exit: the prompt for the exit code, once its field has the keyboard."""
        self.session.key("alt+f")
        self.session.find(self.program.app(), role="menu item", name="Exit")
        self.session.key("x")
        prompt = self.session.find(self.program.app(), role="dialog", name="Exit the Program?")
        field = self.session.find(prompt, role="password text")
        wait_until(lambda: "focused" in harness.states_of(field), harness.UI_TIMEOUT,
                   "the code field to have the keyboard")
        return prompt

    def assert_keyboard_reaches_it(self):
        self.session.wait_active(self.window)
        self.session.key("alt+f")
        self.session.find(self.program.app(), role="menu item", name="Exit")
        self.session.key("Escape")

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
        self.window_menu("c")  # _Close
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
        self.assert_undone("Iconify in the window menu", "WM_STATE", lambda: self.window_menu("n"))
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
        self.assert_keyboard_reaches_it()

    def test_rolling_up_is_undone(self):
        middle, right_edge = self.title_bar(self.xid)
        self.session.move_pointer(right_edge - 200, middle)
        self.assert_undone("the mouse wheel on the title bar", "_NET_WM_STATE",
                           lambda: self.session.run(["xdotool", "click", "4"]))
        self.assert_undone("Roll up/down in the window menu", "_NET_WM_STATE",
                           lambda: self.window_menu("r"))

    def test_desktops_layers_and_caption_are_restored(self):
        request = self.request
        add = NET_WM_STATE_ADD
        cases = [
            ("Send to desktop 2 in the window menu", "_NET_WM_DESKTOP",
             lambda: self.window_menu("s", "Down", "Return")),
            ("Shift+Alt+Right", "_NET_WM_DESKTOP", lambda: self.session.key("shift+alt+Right")),
            ("a pager's desktop request", "_NET_WM_DESKTOP",
             lambda: request("_NET_WM_DESKTOP", 3, SOURCE_PAGER)),
            ("xdotool set_desktop_for_window", "_NET_WM_DESKTOP",
             lambda: self.session.run(["xdotool", "set_desktop_for_window", self.xid, "1"])),
            ("Layer > Always on top in the window menu", "_NET_WM_STATE",
             lambda: self.window_menu("l", "t")),
            ("Layer > Always on bottom in the window menu", "_NET_WM_STATE",
             lambda: self.window_menu("l", "b")),
            ("an above request", "_NET_WM_STATE",
             lambda: request("_NET_WM_STATE", add, "_NET_WM_STATE_ABOVE", 0, SOURCE_PAGER)),
            ("a below request", "_NET_WM_STATE",
             lambda: request("_NET_WM_STATE", add, "_NET_WM_STATE_BELOW", 0, SOURCE_PAGER)),
            ("Un/Decorate in the window menu", "_NET_FRAME_EXTENTS",
             lambda: self.window_menu("d")),
            ("an undecorate request", "_NET_FRAME_EXTENTS",
             lambda: request("_NET_WM_STATE", add, "_OB_WM_STATE_UNDECORATED", 0, SOURCE_PAGER)),
            ("another program's Motif hints without a caption", "_NET_FRAME_EXTENTS",
             lambda: self.hints_while_busy([2, 0, 0, 0, 0], "_NET_FRAME_EXTENTS")),
            ("another program's Motif hints with every function", "_NET_WM_ALLOWED_ACTIONS",
             lambda: self.hints_while_busy([1, 1, 0, 0, 0], "_NET_WM_ALLOWED_ACTIONS")),
        ]
        # Shift+Alt+Right also shows the next desktop.
        self.addCleanup(self.session.run, ["xdotool", "set_desktop", "0"])
        for action, changed, act in cases:
            with self.subTest(action):
                self.assert_undone(action, changed, act)
        self.assert_keyboard_reaches_it()

    def test_every_desktop_shows_it(self):
        self.assertEqual(self.current_desktop(), 0)
        self.addCleanup(self.session.run, ["xdotool", "set_desktop", "0"])
        for action, act, desktop in [
                ("Ctrl+Alt+Right", lambda: self.session.key("ctrl+alt+Right"), 1),
                ("a pager's desktop switch", lambda: self.session.run(
                    ["xdotool", "set_desktop", "3"]), 3)]:
            with self.subTest(action):
                act()
                wait_until(lambda: self.current_desktop() == desktop, harness.UI_TIMEOUT,
                           f"desktop {desktop + 1} to be shown")
                self.assert_unchanged(action)
                self.assert_keyboard_reaches_it()
        # The boxes the window waits for are on every desktop too, and keep the keyboard.
        prompt = self.open_exit_prompt()
        self.session.key("ctrl+alt+Left")
        wait_until(lambda: self.current_desktop() == 2, harness.UI_TIMEOUT, "desktop 3 to be shown")
        self.session.wait_active(prompt)
        self.session.type("1")
        self.session.key("Return")
        self.program.answer_message("The password is not correct!")
        self.assert_unchanged("a desktop switch with the exit prompt open")
        self.assert_keyboard_reaches_it()

    def test_unmapped_window_is_mapped_again(self):
        # The window manager lets go of a window another program unmaps (WM_STATE goes).
        self.assert_undone("xdotool windowunmap", "WM_STATE",
                           lambda: self.session.run(["xdotool", "windowunmap", self.xid]))
        self.assertEqual(self.session.run(["xdotool", "search", "--all", "--onlyvisible",
                                           "--name", f"^{TITLE}$"]).split(), [self.xid])
        self.assert_keyboard_reaches_it()

    def test_destroyed_window_ends_the_program(self):
        # xdotool windowclose destroys the window; windowkill cuts the program's X connection,
        # on which Qt ends the program with status 1.
        for number, (action, command, before, status) in enumerate([
                ("xdotool windowclose", "windowclose", None, WINDOW_DESTROYED),
                ("xdotool windowclose with the exit prompt open", "windowclose",
                 self.open_exit_prompt, WINDOW_DESTROYED),
                ("xdotool windowkill", "windowkill", None, 1)], start=1):
            with self.subTest(action):
                if before:
                    before()
                self.session.run(["xdotool", command, self.xid])
                self.assertEqual(self.program.wait_exit(), status, action)
                # The lock went with it: the next start shows its window.
                self.program, self.window = self.start_ready(label=f"start-after-case-{number}")
                self.xid = self.program.xid()
                self.assert_unchanged(f"the start after {action}")


if __name__ == "__main__":
    harness.main()
