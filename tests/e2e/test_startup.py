"""Start-up of the real program: the window, where it stands and how it first looks, and the
one-copy rule (a second start, ten starts at once); a start with no display; SIGTERM."""

import os
import signal
import subprocess
import unittest
from pathlib import Path

import harness
from harness import CLIENT_AREA, MESSAGE_TITLE, TITLE, EndToEndTest, wait_until

ALREADY_RUNNING = "The Dishmere Program is already running..."
# The calls a copy makes on its lock file until it holds the one-copy lock, each as strace
# names it with its place among the calls of its kind: looking at what stands at the name,
# opening (making) the file, locking it, looking at the file locked, checking that the name
# still leads to it, reading whose it was, emptying it, writing its own name into it.
LOCK_STEPS = [("newfstatat", 1), ("openat", 1), ("flock", 1), ("newfstatat", 2),
              ("newfstatat", 3), ("pread64", 1), ("ftruncate", 1), ("pwrite64", 1)]


class WindowAppears(EndToEndTest):
    def test_window_title_place_and_first_state(self):
        program, window = self.start_ready()
        self.assertEqual(program.app().name, harness.APP_NAME)
        xid = program.xid()
        self.assertEqual(self.session.window_property(xid, "_NET_WM_NAME"),
                         f'_NET_WM_NAME(UTF8_STRING) = "{TITLE}"')

        # Qt's window holds the menu bar and, below it, the client area at its fixed place.
        menu_bar = self.session.find(window, role="menu bar")
        menu_height = harness.extents(menu_bar).height
        self.assertGreater(menu_height, 10)
        geometry = self.session.window_geometry(xid)
        x, y, width, height = CLIENT_AREA
        self.assertEqual((geometry.x, geometry.y + menu_height, geometry.width, geometry.height),
                         (x, y, width, height + menu_height))
        client = self.session.find(window, role="filler")
        self.assertEqual(harness.extents(client), harness.Geometry(*CLIENT_AREA))

        # The first state: the brands of the price list in their order, nothing chosen, the
        # keyboard on the list, the clock off.
        brands = list(harness.read_price_list(harness.DATA_DIR / "Prices.txt"))
        brand_list = program.control("Brands", "list")
        items = self.session.find_all(brand_list, role="list item")
        self.assertEqual([item.name for item in items], brands)
        self.assertIn("focused", harness.states_of(brand_list))
        self.assertFalse([item.name for item in items if "selected" in harness.states_of(item)])
        boxes = self.session.find_all(program.app(), role=("check box", "radio button"))
        self.assertEqual(sorted(box.name for box in boxes),
                         sorted(harness.PIECES + ["Complete Place Setting", "1", "2", "4", "8"]))
        self.assertFalse([box.name for box in boxes if "checked" in harness.states_of(box)])
        self.assertFalse(self.label_showing(program, harness.CLOCK_LABEL))
        self.session.screenshot("first-start")


class OneCopyOnly(EndToEndTest):
    def test_second_start_shows_the_message_reads_nothing_and_ends(self):
        first, first_window = self.start_ready(label="first")
        before = self.user.snapshot()
        trace = self.session.artefacts / "second-copy.strace"
        # LeakSanitizer cannot work under ptrace: the sanitizer build leaves it out here.
        second = self.start(label="second", wrapper=[
            "strace", "-f", "-qq", "-e", "trace=%file", "-o", str(trace)],
            extra_env={"ASAN_OPTIONS": "detect_leaks=0"})

        box, text = second.message_box(timeout=harness.START_TIMEOUT)
        self.assertEqual(text, ALREADY_RUNNING)
        self.session.screenshot("second-copy-message")
        # The second copy never shows a window of its own.
        self.assertEqual(self.session.find_all(second.app(), role="frame"), [])
        second.answer_message(ALREADY_RUNNING)
        self.assertEqual(second.wait_exit(), 3)
        self.assertTrue(harness.is_showing(first_window))

        # It read neither the price list nor the preferences, and wrote nothing.
        opened = trace.read_text()
        self.assertIn("dishmere.lock", opened)  # the trace did see the program's files
        self.assertNotIn(str(harness.DATA_DIR), opened)
        self.assertNotIn("RORUVEDUDUDI", opened)
        self.assertEqual(self.user.snapshot(), before)

        # The first copy goes on as before.
        self.assertTrue(first.running())
        self.session.wait_active(first_window)
        self.session.click_node(self.session.find(first.control("Brands", "list"),
                                                  role="list item", name="Marrowby Ivy"))
        wait_until(lambda: "selected" in harness.states_of(self.session.find(
            first.app(), role="list item", name="Marrowby Ivy")), harness.UI_TIMEOUT,
            "the first copy to take a click")

    def test_second_start_from_another_environment_is_refused_as_well(self):
        # A launcher or terminal that drops the runtime folder's variable, sudo -u, cron with
        # DISPLAY set: the second start's environment names other folders of the same user,
        # and it is the same user's second copy all the same.
        first, first_window = self.start_ready(label="first")
        elsewhere = self.session.new_user("elsewhere")
        cases = [
            ("XDG_RUNTIME_DIR unset", {"XDG_RUNTIME_DIR": None}),
            ("XDG_RUNTIME_DIR empty", {"XDG_RUNTIME_DIR": ""}),
            ("XDG_RUNTIME_DIR another private folder of the user's",
             {"XDG_RUNTIME_DIR": str(elsewhere.runtime_dir)}),
            ("HOME and the cache folder elsewhere",
             {"HOME": str(elsewhere.root), "XDG_CACHE_HOME": str(elsewhere.root / "cache")}),
            ("no XDG variable and another HOME",
             {"XDG_RUNTIME_DIR": None, "XDG_CONFIG_HOME": None, "HOME": str(elsewhere.root)}),
        ]
        for name, env in cases:
            with self.subTest(environment=name):
                second = self.start(label="second-" + name.replace(" ", "-").replace("'", ""),
                                    extra_env=env)
                box, text = second.message_box(timeout=harness.START_TIMEOUT)
                self.assertEqual(text, ALREADY_RUNNING)
                self.assertEqual(self.session.find_all(second.app(), role="frame"), [])
                second.answer_message(ALREADY_RUNNING)
                self.assertEqual(second.wait_exit(), 3)
                self.assertTrue(first.running())
                self.assertTrue(harness.is_showing(first_window))
        # One lock, the first copy's, and none made where the environments pointed.
        self.assertEqual(sorted(os.listdir(self.user.lock_dir)), ["dishmere.lock"])
        self.assertEqual((self.user.lock_dir / "dishmere.lock").read_text().split("\n")[0],
                         str(first.pid))
        self.assertEqual([str(p) for p in elsewhere.root.rglob("*dishmere*")], [])

    def test_ten_starts_at_once_leave_exactly_one_window(self):
        programs = [self.start(label=f"copy-{n}") for n in range(10)]

        # Each copy either shows the window or the message; nine show the message.
        def outcomes():
            shown = {}
            for program in programs:
                if not program.running():
                    return {"ended early": program}
                app = self.session.application(program.pid)
                if app is None:
                    return None
                if self.session.find_all(app, role="frame", name=TITLE, showing=True):
                    shown[program.pid] = "window"
                elif self.session.find_all(app, role="alert", name=MESSAGE_TITLE, showing=True):
                    shown[program.pid] = "message"
                else:
                    return None
            return shown
        shown = wait_until(outcomes, 60, "all ten copies to show a window or the message")
        self.session.screenshot("ten-copies")
        self.assertNotIn("ended early", shown)
        winners = [p for p in programs if shown[p.pid] == "window"]
        losers = [p for p in programs if shown[p.pid] == "message"]
        self.assertEqual(len(winners), 1, shown)

        # Answering the nine messages ends the nine copies with status 3.
        for _ in losers:
            active = wait_until(lambda: self._active_message(losers), harness.UI_TIMEOUT,
                                "one of the messages to have the keyboard")
            program, box = active
            self.session.key("Return")
            self.assertEqual(program.wait_exit(), 3)
            losers.remove(program)
        self.assertTrue(winners[0].running())
        windows = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                                    f"^{TITLE}$"], check=False).split()
        self.assertEqual(len(windows), 1)

    def test_a_copy_stalled_while_taking_the_lock_leaves_exactly_one_window(self):
        # strace stops the first copy (SIGSTOP) right after one step of taking the lock, as a
        # loaded or swapping PC may stall it there; a second copy starts and shows what it
        # shows; then the first goes on. One shows the window, the other the message.
        lock = f"{harness.runtime_folder()}/dishmere.lock"
        for call, nth in LOCK_STEPS:
            with self.subTest(stalled_after=f"{call} {nth}"):
                for entry in self.user.lock_dir.iterdir():
                    entry.unlink()
                name = f"{call}-{nth}"
                trace = self.session.artefacts / f"stalled-after-{name}.strace"
                stalled = self.start(label=f"stalled-after-{name}", wrapper=[
                    "strace", "-f", "-qq", "-P", lock, "-o", str(trace),
                    "-e", f"inject={call}:signal=SIGSTOP:when={nth}"],
                    extra_env={"ASAN_OPTIONS": "detect_leaks=0"})  # no leak check under ptrace
                wait_until(lambda: trace.exists() and "--- stopped by SIGSTOP ---" in
                           trace.read_text(), 60, f"the first copy to stall after {call} {nth}")
                second = self.start(label=f"second-{name}")
                shown = {"second": wait_until(lambda: self._shows(second), 60,
                                              "the second copy's window or message")}
                os.kill(stalled.pid, signal.SIGCONT)
                shown["stalled"] = wait_until(lambda: self._shows(stalled), 60,
                                              "the stalled copy's window or message")
                self.session.screenshot(f"stalled-after-{name}")
                self.assertEqual(sorted(shown.values()), ["message", "window"], shown)
                winner, loser = ((second, stalled) if shown["second"] == "window"
                                 else (stalled, second))
                # The box may have shown before the other copy's window, which then took the
                # keyboard: it is brought back to the front and answered.
                boxes = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                          str(loser.pid), "--name", f"^{MESSAGE_TITLE}$"],
                                         check=False).split()
                self.assertEqual(len(boxes), 1, boxes)
                self.session.run(["xdotool", "windowactivate", "--sync", boxes[0]])
                loser.answer_message(ALREADY_RUNNING)
                self.assertEqual(loser.wait_exit(), 3)
                self.assertTrue(winner.running())
                windows = self.session.run(["xdotool", "search", "--all", "--onlyvisible",
                                            "--name", f"^{TITLE}$"], check=False).split()
                self.assertEqual(len(windows), 1)
                winner.stop()

    def _shows(self, program):
        """"window" or "message" once the program shows either, else None."""
        if not program.running():
            raise AssertionError(f"{program.label} ended (status {program.process.returncode})")
        app = self.session.application(program.pid)
        if app is None:
            return None
        if self.session.find_all(app, role="frame", name=TITLE, showing=True):
            return "window"
        if self.session.find_all(app, role="alert", name=MESSAGE_TITLE, showing=True):
            return "message"
        return None

    def _active_message(self, programs):
        for program in programs:
            for box in self.session.find_all(program.app(), role="alert", name=MESSAGE_TITLE):
                if "active" in harness.states_of(box):
                    return program, box
        return None


def unused_display():
    """A display name with no X server behind it on this machine."""
    number = 90
    while Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
        number += 1
    return f":{number}"


class NoDisplay(unittest.TestCase):
    """Started where there is no X server to show the window on, the program says so in one
    line on standard error and ends with status 1, before the toolkit could abort; the command
    line stays ignored, so --version is no exception. Where there is one, checking it leaves
    the server fit for the toolkit's own connection."""

    def test_one_line_and_status_1_without_a_display(self):
        absent = unused_display()
        # (what the session gives, the arguments, the display the line names)
        cases = [
            ({}, [], "(DISPLAY is not set)"),
            ({}, ["--version"], "(DISPLAY is not set)"),
            ({"WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"}, ["--version"],
             "(DISPLAY is not set)"),
            ({"DISPLAY": absent}, [], absent),
            ({"DISPLAY": absent}, ["-platform", "offscreen"], absent),
        ]
        user = harness.session().new_user()
        for extra, args, named in cases:
            with self.subTest(environment=extra, args=args):
                env = {key: value for key, value in harness.session().env.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
                env.update(extra, XDG_CONFIG_HOME=str(user.config_home),
                           XDG_RUNTIME_DIR=str(user.runtime_dir), HOME=str(user.root))
                result = subprocess.run(harness.lock_place_prefix(user) + [harness.PROGRAM, *args],
                                        env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(),
                                 f"dishmere: cannot open the display {named}: it needs an X11 "
                                 "or XWayland session\n")
                # Nothing was made for the user: no lock, no preferences.
                self.assertEqual(list(user.lock_dir.iterdir()), [])
                self.assertEqual(list(user.config_home.iterdir()), [])

    def test_sole_client_of_a_fresh_server_shows_its_window(self):
        # A kiosk's X server (xinit) with the program as its only client: no window manager,
        # and without -noreset the server resets whenever its last client leaves, so the
        # display check must not leave it before the toolkit has connected.
        harness.install_data()  # this class is no EndToEndTest: nothing else fills the folder
        session = harness.session()
        display = harness.start_xvfb(session._spawn)
        user = session.new_user("kiosk")
        env = dict(session.env, DISPLAY=display, XDG_CONFIG_HOME=str(user.config_home),
                   XDG_RUNTIME_DIR=str(user.runtime_dir), HOME=str(user.root),
                   LC_ALL="en_US.UTF-8")
        program = subprocess.Popen(harness.lock_place_prefix(user) + [harness.PROGRAM], env=env,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=harness._die_with_parent)
        try:
            def window():
                if program.poll() is not None:
                    return "ended"
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                        f"^{TITLE}$"], env=env, capture_output=True,
                                       text=True, timeout=10)
                return found.stdout.split() or None
            shown = wait_until(window, harness.START_TIMEOUT, "the window on the kiosk server")
            if shown == "ended":
                self.fail(f"the program ended with {program.returncode}: "
                          f"{program.stderr.read().decode(errors='replace')}")
        finally:
            program.kill()
            program.wait(10)
            if program.stderr:
                program.stderr.close()


class StopForMaintenance(EndToEndTest):
    def test_sigterm_ends_the_counter_and_frees_the_one_copy_lock(self):
        program, _window = self.start_ready(label="stopped")
        os.kill(program.pid, signal.SIGTERM)
        # Ended by the signal itself: a shell reports 128 + 15 = 143.
        self.assertEqual(program.wait_exit(), -signal.SIGTERM)
        # The next start is not taken for a second copy.
        again, window = self.start_ready(label="restarted")
        self.assertTrue(harness.is_showing(window))
        self.assertTrue(again.running())


if __name__ == "__main__":
    harness.main()
