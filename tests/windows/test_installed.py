"""End-to-end test of the Windows installer and the installed program, under Wine.

A fresh Wine prefix; the installer run silently (/S); the shop's price list and pictures put
into C:\\StoreData\\China\\; the exit code set with the installed dishmere-admin.exe --stdin;
Dishmere.exe started on an Xvfb display under openbox, as the counter PC starts it. Then, with
the keyboard only: an order and its price (the chosen brand marked alike with and without the
focus), the clock turned on and read back from the registry, a second copy refused, what
another program can do to the window, to the exit prompt and to its message refused or undone
(window_messages.exe, a program of the test's own, sends the messages and makes the calls any
program can), File > Exit with the code; the window destroyed with another program's window
and the program's end that follows. Then, with the program running again, the installer and the
uninstaller refuse to go on and change nothing, until the session's end ends the program.
Last, installing again (the upgrade) and uninstalling, which both keep every file of the data
folders.

What Wine cannot show is not asked of it: the folders' access lists (Wine keeps none) and the
window's text to a screen reader. The price is read off the screen by drawing the expected
caption with the same Qt, style and fonts in the same prefix (render_caption.exe) and finding
exactly that drawing in the price label's place; a caption one cent off must not match.

    test_installed.py --setup SETUP.exe --helpers DIR --artefacts DIR --work DIR

(DIR of --helpers: render_caption.exe and window_messages.exe with the DLLs they need.)

Screenshots and logs go to the artefacts folder. Exit status 0 when every check passed.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
# Importing the end-to-end harness starts no session; its Xvfb start is shared.
from harness import PIECES, price_caption, read_price_list, start_xvfb  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SAMPLE_DATA = ROOT / "data"
TITLE = "The Marvona Dishmere"
MESSAGE_TITLE = "Dishmere"
EXIT_PROMPT = "Exit the Program?"
EXIT_CODE = "480213"
# The window's place: the client area of the twips layout at (2040, 2325) twips, 553 x 367
# pixels below a menu bar of 21 pixels. Wine's X window holds the menu bar and the client.
WINDOW = (136, 134, 553, 388)
# Wine's Motif hints for the styles of the fixed frame (WS_CAPTION alone): functions move and
# close (Wine offers close to every window), decorations border and title; no resize, no
# minimise or maximise, no window menu.
FIXED_FRAME_HINTS = "0x3, 0x24, 0xa, 0x0, 0x0"
# The price label's top-left corner on the screen (client point 21, 308), and how far the
# search for its text goes on either side.
PRICE_LABEL = (136 + 315 // 15, 155 + 4620 // 15)
CLOCK_LABEL = (136 + 4200 // 15, 155 + 105 // 15)
# The brand list on the screen (client rectangle 210, 735, 1695 x 1620 twips): left, top,
# and the width of its rows left of the scroll bar, and its height.
BRAND_LIST = (136 + 210 // 15, 155 + 735 // 15, 1695 // 15 - 20, 1620 // 15)
SEARCH = 4
TIMEOUT = 20.0
# What another program does to the program's windows (window_messages.exe's actions), one row
# per call: while which of its windows is open ("window": the window alone; "prompt": File >
# Exit's prompt, the window disabled behind it; "message": the prompt's message "The password
# is not correct!"), to which window, and the answer it must get (None: whatever it is, but an
# answer: a message sent that gets none within 5 seconds fails). After each the program runs
# on and every window open is as it was: shown, neither minimised nor maximised, not topmost,
# the fixed frame's styles and no others (no WS_CHILD, no layered, tool, transparent or
# never-activated window), a window of the desktop's own with the owner it had (none for the
# window), no window region, its title, enabled unless a box of its own is open, and its
# client area in its place: the window's 553 x 367 pixels at (136, 155) below the menu bar of
# 21 pixels, which Windows counts in the client area; a box's where it was shown.
OTHER_PROGRAMS = [
    # A question only: the answer is "yes", and another program may still cancel the end.
    ("window", TITLE, "query-end-session", 1),
    ("window", TITLE, "end-session-no", None),  # the end was cancelled
    ("window", TITLE, "close", None),
    ("window", TITLE, "sc-close", 0),
    ("window", TITLE, "sc-minimize", 0),
    ("window", TITLE, "sc-maximize", 0),
    ("window", TITLE, "sc-move", 0),
    # Refused at once: the default window procedure would wait in its sizing loop.
    ("window", TITLE, "sc-size", 0),
    ("window", TITLE, "sc-size-left", 0),
    ("window", TITLE, "sc-size-bottom-right", 0),
    ("window", TITLE, "hide", None),
    ("window", TITLE, "minimize", None),
    ("window", TITLE, "maximize", None),
    ("window", TITLE, "move", None),
    ("window", TITLE, "move-off-screen", None),
    ("window", TITLE, "size", None),
    ("window", TITLE, "topmost", None),
    ("window", TITLE, "style", None),
    ("window", TITLE, "child", None),
    ("window", TITLE, "message-only", None),
    # Put inside, or under, another program's window that ends 3 seconds later: the window was
    # put back before, and is not destroyed with it.
    ("window", TITLE, "adopt", None),
    ("window", TITLE, "own", None),
    ("window", TITLE, "empty-region", None),
    # Its alpha is set only when the layered style is still there to take it.
    ("window", TITLE, "layered", None),
    ("window", TITLE, "tool-window", None),
    ("window", TITLE, "transparent", None),
    ("window", TITLE, "no-activate", None),
    ("window", TITLE, "disable", None),
    ("window", TITLE, "disabled-style", None),
    ("window", TITLE, "title", None),
    # Qt's timer window among them: the clock keeps time (checked after this row).
    ("window", TITLE, "close-hidden", None),
    ("prompt", EXIT_PROMPT, "query-end-session", 1),
    ("prompt", TITLE, "query-end-session", 1),
    ("prompt", TITLE, "enable", None),  # disabled again while the prompt is open
    ("prompt", EXIT_PROMPT, "move-off-screen", None),
    ("prompt", EXIT_PROMPT, "hide", None),
    ("prompt", EXIT_PROMPT, "minimize", None),
    ("prompt", EXIT_PROMPT, "maximize", None),
    ("prompt", EXIT_PROMPT, "sc-minimize", 0),
    ("prompt", EXIT_PROMPT, "sc-size", 0),
    ("prompt", EXIT_PROMPT, "style", None),
    ("prompt", EXIT_PROMPT, "message-only", None),
    ("prompt", EXIT_PROMPT, "adopt", None),
    ("prompt", EXIT_PROMPT, "title", None),
    ("message", MESSAGE_TITLE, "move-off-screen", None),
    ("message", MESSAGE_TITLE, "hide", None),
    ("message", MESSAGE_TITLE, "minimize", None),
    ("message", MESSAGE_TITLE, "sc-size", 0),
    ("message", MESSAGE_TITLE, "style", None),
    ("message", MESSAGE_TITLE, "message-only", None),
    ("message", MESSAGE_TITLE, "adopt", None),
]
HELD = ("visible=1 iconic=0 zoomed=0 topmost=0 fixed=1 toplevel=1 owner=0 region=0 exstyle=0 "
        "enabled=1 client=136,134,553,388")
# The same, while a box of its own is open.
HELD_BEHIND_A_BOX = HELD.replace("enabled=1", "enabled=0")
# What a box must be when it is shown: the rest (its owner, the window, and its place) stays
# as it is then.
BOX_SHOWN = {"visible": "1", "iconic": "0", "zoomed": "0", "topmost": "0", "fixed": "1",
             "toplevel": "1", "region": "0", "exstyle": "0", "enabled": "1"}
# The exit status of a program whose window another program destroyed.
WINDOW_DESTROYED = 4
# What the installer and the uninstaller say when the program runs, and their exit status.
CLOSE_FIRST = "Close Dishmere on this counter first."
REFUSED_STATUS = 3

PROGRAM_DIR = r"C:\Program Files\Dishmere"
DATA_DIR = r"C:\StoreData\China"
SETTINGS_DIR = r"C:\ProgramData\Dishmere"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dishmere"
USER_KEY = r"HKCU\Software\Dishmere\RORUVEDUDUDI\STARTUP"

OPTIONS = None


def wait_until(condition, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


class Screenshot:
    def __init__(self, path):
        self.path = path
        self.width, self.height = image_size(path)
        self.pixels = raw_rgb(path)

    def colour(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def dark(self, x, y):
        offset = (y * self.width + x) * 3
        r, g, b = self.pixels[offset:offset + 3]
        return r + g + b < 3 * 128

    def ink(self, x, y, width, height):
        """The dark pixels of a rectangle, as rows of booleans."""
        return [[self.dark(px, py) for px in range(x, x + width)] for py in range(y, y + height)]


def image_size(path):
    out = subprocess.run(["identify", "-format", "%w %h", str(path)], capture_output=True,
                         text=True, check=True, timeout=30).stdout.split()
    return int(out[0]), int(out[1])


def raw_rgb(path):
    return subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], capture_output=True,
                          check=True, timeout=30).stdout


class Wine:
    """A fresh Wine prefix with its server, an Xvfb display and openbox; everything started
    here is ended by its process id in close()."""

    def __init__(self, work, artefacts):
        self.work = work
        self.artefacts = artefacts
        self.prefix = work / "prefix"
        if self.prefix.exists():
            shutil.rmtree(self.prefix)
        self.prefix.mkdir(parents=True)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("DISPLAY", "WAYLAND", "QT_", "XDG_SESSION", "WINE"))}
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.services = []
        self.shots = 0

    def start(self):
        self.env["DISPLAY"] = start_xvfb(self.spawn)
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                   20, "openbox to manage the screen")
        # The prefix made under a server of its own that ends with it (made under a server
        # that runs on, it keeps two service managers, and a program asking for the RPC
        # service waits 10 seconds for it; tests/windows/wine-session.sh). Then a persistent
        # server started with its output on /dev/null: no later command waits for it, and
        # each Wine command starts in a fraction of a second.
        self.run(["wineboot", "-i"], timeout=180)
        self.run(["wineserver", "-w"], timeout=180)
        self.spawn("wineserver", ["wineserver", "-f", "-p"], log=False)
        # A crash ends the program at once instead of waiting in the debugger's dialog.
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                  "/t", "REG_DWORD", "/d", "0", "/f"])
        return self

    def spawn(self, name, argv, log=True, **kwargs):
        out = open(self.artefacts / f"{name}.log", "wb") if log else subprocess.DEVNULL
        try:
            process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=out, **kwargs)
        finally:
            if log:
                out.close()
        self.services.append(process)
        return process

    def close(self):
        # Every process of the prefix (its services, programs left running) ends with its
        # server; then the display and the window manager.
        if "DISPLAY" in self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for process in reversed(self.services):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    # -- commands --

    def run(self, argv, input=None, timeout=60, check=True, cwd=None):
        """Runs a command to its end. Its output goes through files, not pipes: the services
        a Wine command starts inherit its output and outlive it, and a pipe would stay open
        until they end."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(argv, env=self.env, input=input, stdout=out, stderr=err,
                                    timeout=timeout, cwd=cwd)
            out.seek(0)
            err.seek(0)
            result.stdout, result.stderr = out.read(), err.read()
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} ended with {result.returncode}: "
                                 f"{result.stdout.decode(errors='replace')}"
                                 f"{result.stderr.decode(errors='replace')}")
        return result

    def x(self, argv):
        return self.run(argv, check=False).stdout.decode(errors="replace")

    def wine(self, *args, input=None, timeout=60, check=True, cwd=None):
        return self.run(["wine", *args], input=input, timeout=timeout, check=check, cwd=cwd)

    def start_program(self, name, exe, *args):
        log = open(self.artefacts / f"{name}.log", "wb")
        try:
            return subprocess.Popen(["wine", exe, *args], env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log)
        finally:
            log.close()

    def path(self, windows_path):
        """The Linux path of a path on drive C: of the prefix."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def reg_values(self, key):
        """The values of a registry key as {name: data}; None when the key is not there."""
        result = self.wine("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    # -- the screen and the keyboard --

    def windows_named(self, title):
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"])
        return [int(line) for line in out.split()]

    def active_window(self):
        out = self.x(["xdotool", "getactivewindow"]).strip()
        return int(out) if out.isdigit() else None

    def wait_active(self, title, count=1):
        """Waits until a window of that title is the active one; gives its id."""
        def active():
            named = self.windows_named(title)
            window = self.active_window()
            return window if len(named) >= count and window in named else None
        try:
            return wait_until(active, TIMEOUT, f"a window {title!r} to be active")
        except AssertionError as error:
            shown = [self.x(["xdotool", "getwindowname", str(window)]).strip() for window in
                     self.x(["xdotool", "search", "--onlyvisible", "--name", "."]).split()]
            self.screenshot("not-active")
            raise AssertionError(f"{error}; shown: {shown}, active: "
                                 f"{self.x(['xdotool', 'getactivewindow', 'getwindowname'])}")

    def key(self, *keys):
        for key in keys:
            self.run(["xdotool", "key", key])
            time.sleep(0.15)

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "60", text])

    def geometry(self, window):
        values = {}
        for line in self.x(["xwininfo", "-id", str(window)]).splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def screenshot(self, name):
        self.shots += 1
        path = self.artefacts / f"{self.shots:02d}-{name}.png"
        self.run(["import", "-window", "root", str(path)])
        return Screenshot(path)


def marked_rows(shot):
    """The bands of the brand list at least a few lines high (a row, not a line of its
    frame) drawn in another colour than its background, as (top, bottom, colour): each line's
    colour is the one most of it has, clear of the text."""
    left, top, width, height = BRAND_LIST
    lines = []
    for y in range(top + 2, top + height - 2):
        colours = [shot.colour(x, y) for x in range(left + 2, left + width)]
        lines.append((y, max(set(colours), key=colours.count)))
    background = max(set(c for _, c in lines), key=[c for _, c in lines].count)
    bands = []
    for y, colour in lines:
        if sum(abs(a - b) for a, b in zip(colour, background)) < 24:
            continue
        if bands and bands[-1][1] == y - 1 and bands[-1][2] == colour:
            bands[-1] = (bands[-1][0], y, colour)
        else:
            bands.append((y, y, colour))
    return [band for band in bands if band[1] - band[0] >= 4]


def find_drawing(shot, drawing_ink, place):
    """Whether the drawing's dark pixels are exactly those of the screen somewhere within
    SEARCH pixels of place."""
    height, width = len(drawing_ink), len(drawing_ink[0])
    for dy in range(-SEARCH, SEARCH + 1):
        for dx in range(-SEARCH, SEARCH + 1):
            if shot.ink(place[0] + dx, place[1] + dy, width, height) == drawing_ink:
                return True
    return False


def data_files(wine):
    """Every file of the two data folders with its content."""
    files = {}
    for folder in (DATA_DIR, SETTINGS_DIR):
        root = wine.path(folder)
        for path in sorted(root.rglob("*")):
            if path.is_file():
                files[str(path.relative_to(wine.prefix))] = path.read_bytes()
    return files


class InstalledProgram(unittest.TestCase):
    """The steps build on each other, so they are one test, in the order a shop goes."""

    def setUp(self):
        self.artefacts = Path(OPTIONS.artefacts).resolve()
        if self.artefacts.exists():
            shutil.rmtree(self.artefacts)
        self.artefacts.mkdir(parents=True)
        self.wine = Wine(Path(OPTIONS.work).resolve(), self.artefacts)
        self.addCleanup(self.wine.close)
        self.wine.start()
        self.programs = []
        self.addCleanup(self.end_programs)

    def tearDown(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not outcome.success:
            self.wine.screenshot("at-failure")

    def end_programs(self):
        for program in self.programs:
            if program.poll() is None:
                program.kill()
                program.wait()

    def install(self):
        self.wine.wine(OPTIONS.setup, "/S", timeout=180)

    def other_program(self, *args):
        """window_messages.exe's answer: another program acting on a window, from a process of
        its own."""
        result = self.wine.wine(str(Path(OPTIONS.helpers) / "window_messages.exe"), *args,
                                check=False)
        return result.stdout.decode(errors="replace").strip()

    def installation(self):
        """The installed files with their digests, and the uninstall key."""
        folder = self.wine.path(PROGRAM_DIR)
        files = {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
                 for path in sorted(folder.rglob("*")) if path.is_file()}
        return files, self.wine.reg_values(UNINSTALL_KEY), self.shortcut().read_bytes()

    def test_install_use_upgrade_uninstall(self):
        wine = self.wine
        self.install()
        self.check_installed()

        # The shop's data, and the exit code set with the installed command.
        data = wine.path(DATA_DIR)
        for path in SAMPLE_DATA.iterdir():
            if path.name == "Prices.txt" or path.suffix == ".gif":
                shutil.copy(path, data / path.name)
        admin = PROGRAM_DIR + r"\dishmere-admin.exe"
        set_code = wine.wine(admin, "set-exit-code", "--stdin",
                             input=(EXIT_CODE + "\n").encode())
        # In the folder the installer made, from the prefix's administrator: no warning.
        self.assertEqual(set_code.stdout.decode().replace("\r\n", "\n"),
                         f"The exit code is set in {SETTINGS_DIR}\\installation.ini.\n")
        self.assertEqual(set_code.stderr.decode(), "")
        self.assertTrue(wine.path(SETTINGS_DIR + r"\installation.ini").is_file())
        wine.wine(admin, "check-exit-code")
        # check-prices checks the default price list, C:\StoreData\China\Prices.txt, and finds
        # every picture beside it (Maison Célandrine's among them), run from another folder.
        checked = wine.wine(admin, "check-prices", cwd=wine.prefix / "drive_c")
        report = checked.stdout.decode("utf-8", errors="replace")
        self.assertIn(DATA_DIR + r"\Prices.txt: ", report)
        self.assertIn("; 0 errors, 0 warnings.", report)
        self.assertIn("The program would start and could price every brand.", report)
        self.check_prices_of_odd_names(admin)

        self.use_the_program()
        self.install_over_running_copy()

        kept = data_files(wine)
        self.assertIn(str(Path("drive_c/StoreData/China/Prices.txt")), kept)
        self.assertIn(str(Path("drive_c/ProgramData/Dishmere/installation.ini")), kept)

        # Installing again replaces the program and keeps the data.
        self.install()
        self.check_installed()
        self.assertEqual(data_files(wine), kept, "the upgrade changed the data folders")

        # Uninstalling removes the program, its shortcut and its key, and keeps the data.
        wine.wine(PROGRAM_DIR + r"\uninstall.exe", "/S")
        # The uninstaller goes on in a copy of its own in the temporary folder.
        wait_until(lambda: not wine.path(PROGRAM_DIR).exists(), TIMEOUT,
                   "the program folder to be removed")
        wait_until(lambda: wine.reg_values(UNINSTALL_KEY) is None, TIMEOUT,
                   "the uninstall key to be removed")
        self.assertFalse(self.shortcut().exists())
        self.assertEqual(data_files(wine), kept, "the uninstall changed the data folders")

    def check_prices_of_odd_names(self, admin):
        """check-prices on a backslash path, from another folder: each brand's picture looked
        for in the price list's folder, then in the data folder (a list outside it is one to
        publish), an accented name found as it is, and each name Windows refuses given its own
        reason."""
        folder = r"C:\Checks\Odd Names"
        local = self.wine.path(folder)
        local.mkdir(parents=True)
        picture = (SAMPLE_DATA / "Quillmoor Azure.gif").read_bytes()
        prices = read_price_list(SAMPLE_DATA / "Prices.txt")["Quillmoor Azure"]
        device = "Windows reads it as a device name"
        # brand: whether its picture is there, and what the report says of it (None: nothing)
        brands = {
            "Maison Célandrine": (True, None),
            "Trailing.": (True, None),
            # Only that the blank may be a typing slip; its picture is found.
            "Space ": (True, 'ends with a blank inside its quotes, which belongs to the brand '
                             '(its picture is "Space .gif")'),
            "Missing": (False, 'error: the picture "Missing.gif" of the brand "Missing" is '
                               f"missing; put it in {folder}\\ (the data folder {DATA_DIR}\\ "
                               "has none either, so publish refuses the list)"),
            "CON": (False, device),
            "NUL": (False, device),
            "COM1": (False, device),
            "AUX": (False, device),
            "con.txt": (False, device),
            "Rose: Gold": (False, "it holds a colon, which Windows reads as a drive or a stream"),
            "Best?": (False, "it holds a character that Windows file names cannot hold"),
        }
        lines = []
        for brand, (has_picture, _) in brands.items():
            lines += [f'"{brand}","{name}",{price}' + "\r\n" for name, price in prices.items()]
            if has_picture:
                (local / f"{brand}.gif").write_bytes(picture)
        (local / "Prices.txt").write_bytes("".join(lines).encode("utf-8"))
        result = self.wine.wine(admin, "check-prices", folder + r"\Prices.txt", check=False,
                                cwd=self.wine.prefix / "drive_c" / "users")
        report = result.stdout.decode("utf-8", errors="replace")
        (self.artefacts / "check-prices-odd-names.txt").write_text(report, encoding="utf-8")
        # The program would start and price every brand, but publish would refuse the list for
        # the picture that is in neither folder; the rest are warnings.
        self.assertEqual(result.returncode, 1, report)
        self.assertIn("but publish refuses this list", report)
        for brand, (has_picture, said) in brands.items():
            with self.subTest(brand=brand):
                about = [line for line in report.splitlines() if f'"{brand}"' in line]
                if said is None:
                    self.assertEqual(about, [], report)
                else:
                    self.assertEqual(len(about), 1, report)
                    self.assertIn(said, about[0])
                    self.assertNotIn("path separator", about[0])
                    if has_picture:
                        self.assertNotIn("missing", about[0])
        self.assertNotIn("letter case", report)

    def shortcut(self):
        return self.wine.path(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
                              r"\Dishmere.lnk")

    def check_installed(self):
        wine = self.wine
        folder = wine.path(PROGRAM_DIR)
        for name in ("Dishmere.exe", "dishmere-admin.exe", "uninstall.exe", "Qt6Core.dll",
                     "Qt6Gui.dll", "Qt6Widgets.dll", r"platforms\qwindows.dll"):
            self.assertTrue((folder / name.replace("\\", "/")).is_file(), name)
        # The shortcut starts the program and takes its icon from it.
        shortcut = self.shortcut().read_bytes()
        self.assertIn((PROGRAM_DIR + r"\Dishmere.exe").encode("utf-16-le"), shortcut)
        values = wine.reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, "no uninstall key")
        self.assertEqual(values["DisplayName"], "Dishmere")
        self.assertEqual(values["UninstallString"], f'"{PROGRAM_DIR}\\uninstall.exe"')
        self.assertEqual(values["QuietUninstallString"], f'"{PROGRAM_DIR}\\uninstall.exe" /S')
        self.assertEqual(values["DisplayIcon"], PROGRAM_DIR + r"\Dishmere.exe,0")
        self.assertEqual(values["InstallLocation"], PROGRAM_DIR)
        self.assertGreater(int(values["EstimatedSize"], 16), 10 * 1024, "EstimatedSize in KiB")
        for data_folder in (DATA_DIR, SETTINGS_DIR):
            self.assertTrue(wine.path(data_folder).is_dir(), data_folder)

    # -- the program at the counter --

    def use_the_program(self):
        wine = self.wine
        exe = PROGRAM_DIR + r"\Dishmere.exe"
        # Preferences that do not convert, as a hand in the registry may leave them.
        for name, text in (("DateDisplay", "Yes"), ("BackColor", "blue")):
            wine.wine("reg", "add", USER_KEY, "/v", name, "/t", "REG_SZ", "/d", text, "/f")
        program = wine.start_program("dishmere", exe)
        self.programs.append(program)
        window = wine.wait_active(TITLE)
        # Start-up applies the date display (off, the default) and writes it back; the colour
        # that does not convert is the default one and stays in the store as it was.
        self.assertEqual(wine.reg_values(USER_KEY), {"DateDisplay": "False", "BackColor": "blue"})
        self.assertEqual(wine.windows_named(TITLE), [window])
        self.assertEqual(wine.geometry(window), WINDOW)
        self.assertEqual(wine.x(["xprop", "-id", str(window), "_MOTIF_WM_HINTS"]).split("=")[-1]
                         .strip(), FIXED_FRAME_HINTS)
        # The window's icon is the .ico's: Wine hands its 16 and 32 pixel images on.
        icon = wine.x(["xprop", "-id", str(window), "_NET_WM_ICON"])
        for size in ("16 x 16", "32 x 32"):
            self.assertIn(f"Icon ({size})", icon)
        wine.screenshot("started")

        # Moved by another program, it goes back; Alt+F4 (the window manager's close) is
        # refused.
        wine.run(["xdotool", "windowmove", str(window), "300", "300"])
        wait_until(lambda: wine.geometry(window) == WINDOW, TIMEOUT,
                   "the window to go back to its place")
        wine.key("alt+F4")
        time.sleep(1.5)
        self.assertIsNone(program.poll(), "Alt+F4 ended the program")
        self.assertEqual(wine.windows_named(TITLE), [window])
        self.assertEqual(wine.windows_named(MESSAGE_TITLE), [])
        wine.wait_active(TITLE)

        self.order_by_keyboard()
        self.clock_on()
        self.custom_colour()
        self.second_copy(exe)
        self.other_programs(program)

        # File > Exit, the code, and the thank-you message: the program ends with status 0.
        wine.key("alt+f")
        time.sleep(0.5)  # the menu opens
        wine.screenshot("file-menu")
        wine.key("x")
        wine.wait_active(EXIT_PROMPT)
        wine.type(EXIT_CODE)
        wine.key("Return")
        wine.wait_active(MESSAGE_TITLE)
        wine.screenshot("thank-you")
        wine.key("Return")
        self.assertEqual(program.wait(TIMEOUT), 0)
        self.destroyed_with_another_programs_window(exe)

    def order_by_keyboard(self):
        """The third brand, the complete place setting and the platter, quantity 4, Enter;
        the two messages answered; the price read off the screen."""
        wine = self.wine
        prices = read_price_list(SAMPLE_DATA / "Prices.txt")
        brand = list(prices)[2]
        wine.key("Down", "Down", "Down")
        # The chosen brand is marked as clearly once a check box has the focus as while the
        # list has it (the pointer rests outside the list, so no row is drawn as hovered).
        focused = wait_until(lambda: marked_rows(wine.screenshot("brand-chosen")), TIMEOUT,
                             "the chosen brand to be marked", interval=0.5)
        wine.key("Tab")
        time.sleep(0.5)  # the list repaints as it loses the focus
        unfocused = marked_rows(wine.screenshot("brand-chosen-list-unfocused"))
        self.assertEqual(len(focused), 1, f"rows marked in the list: {focused}")
        (top, bottom, marked), = focused
        self.assertEqual(len(unfocused), 1, f"rows marked without the focus: {unfocused}")
        self.assertEqual(unfocused[0][:2], (top, bottom))
        self.assertTrue(all(abs(a - b) <= 4 for a, b in zip(unfocused[0][2], marked)),
                        f"the chosen row is {unfocused[0][2]} without the focus, {marked} with it")
        wine.key("space")
        for _ in PIECES:
            wine.key("Tab")
        wine.key("space", "Tab", "space", "Down", "Return")
        for message in ("platter-limit", "place-setting-discount"):
            wine.wait_active(MESSAGE_TITLE)
            wine.screenshot(message)
            wine.key("Return")
        wine.wait_active(TITLE)
        total = 4 * prices[brand]["Complete Place Setting"] + prices[brand]["Platter"]
        expected = price_caption(total)
        one_cent_off = price_caption(total + Decimal("0.01"))
        drawings = self.drawings(expected, one_cent_off)

        def shows_price():
            shot = wine.screenshot("price")
            return shot if find_drawing(shot, drawings[0], PRICE_LABEL) else None
        wait_until(shows_price, TIMEOUT, f"the price label to show {expected!r}", interval=0.5)
        shot = wine.screenshot("price-shown")
        self.assertTrue(find_drawing(shot, drawings[0], PRICE_LABEL))
        self.assertFalse(find_drawing(shot, drawings[1], PRICE_LABEL),
                         "a caption one cent off matches as well: the check sees no digits")

    def drawings(self, *captions):
        """The dark pixels of each caption as render_caption.exe draws it."""
        out = self.artefacts / "caption.png"
        self.wine.wine(str(Path(OPTIONS.helpers) / "render_caption.exe"),
                       "Z:" + str(out).replace("/", "\\"), *captions)
        drawings = []
        for n in range(1, len(captions) + 1):
            drawing = Screenshot(self.artefacts / f"caption-{n}.png")
            drawings.append(drawing.ink(0, 0, drawing.width, drawing.height))
        return drawings

    def clock_on(self):
        """Preferences > Date and Time On: the clock shows, and the registry holds True."""
        wine = self.wine
        before = wine.screenshot("clock-off")
        self.assertFalse(any(any(row) for row in before.ink(*CLOCK_LABEL, 120, 13)))
        wine.key("alt+p", "Return")
        wait_until(lambda: (wine.reg_values(USER_KEY) or {}).get("DateDisplay") == "True",
                   TIMEOUT, f"DateDisplay=True under {USER_KEY}")
        wait_until(lambda: any(any(row) for row in
                               wine.screenshot("clock-on").ink(*CLOCK_LABEL, 120, 13)),
                   TIMEOUT, "the clock to show", interval=0.5)

    def state(self, title):
        return self.other_program(title, "state")

    def activate(self, title):
        """Gives a window of that title the keyboard (another program's window may have had
        it last) and waits until it has it."""
        named = self.wine.windows_named(title)
        if named and self.wine.active_window() != named[0]:
            self.wine.run(["xdotool", "windowactivate", str(named[0])], check=False)
        self.wine.wait_active(title)

    def open_box(self, phase):
        """Opens the box of a phase of OTHER_PROGRAMS by the keyboard: File > Exit's prompt, or
        its message (Esc on the prompt, a cancelled code). Gives its title and its state as it
        is shown, which must be a box's."""
        wine = self.wine
        if phase == "prompt":
            self.activate(TITLE)
            wine.key("alt+f")
            time.sleep(0.5)  # the menu opens
            wine.key("x")
            title = EXIT_PROMPT
        else:
            self.activate(EXIT_PROMPT)
            wine.key("Escape")
            title = MESSAGE_TITLE
        wine.wait_active(title)
        wine.screenshot(f"{phase}-shown")
        shown = self.state(title)
        values = dict(field.split("=", 1) for field in shown.split())
        self.assertEqual({key: values.get(key) for key in BOX_SHOWN}, BOX_SHOWN, shown)
        self.assertNotEqual(values["owner"], "0", f"the {phase} has no owner: {shown}")
        return title, shown

    def clock_ticks(self, what):
        """The clock shows and changes within a few seconds."""
        wine = self.wine
        first = wine.screenshot(f"clock-{what}").ink(*CLOCK_LABEL, 120, 13)
        self.assertTrue(any(any(row) for row in first), f"no clock on the screen {what}")
        wait_until(lambda: wine.screenshot(f"clock-{what}").ink(*CLOCK_LABEL, 120, 13) != first,
                   5, f"the clock to tick {what}", interval=0.5)

    def other_programs(self, program):
        """What another program does to the window, to the exit prompt and to its message is
        refused or undone at once, and the program runs on (OTHER_PROGRAMS)."""
        self.assertEqual(self.state(TITLE), HELD)
        phase, box = "window", None
        for row_phase, target, action, answer in OTHER_PROGRAMS:
            if row_phase != phase:
                phase, box = row_phase, self.open_box(row_phase)
            expected = {TITLE: HELD} if box is None else {TITLE: HELD_BEHIND_A_BOX, box[0]: box[1]}
            with self.subTest(phase=phase, window=target, action=action):
                got = self.other_program(target, action)
                self.assertNotIn("no-answer", got, f"{action} got no answer")
                if answer is not None:
                    self.assertEqual(got, f"result={answer}")
                time.sleep(0.5)
                self.assertIsNone(program.poll(), f"{action} ended the program")

                def held():
                    return all(self.state(title) == state for title, state in expected.items())
                try:
                    wait_until(held, TIMEOUT, f"the windows to be as they were after {action}")
                except AssertionError as error:
                    self.wine.screenshot(f"after-{phase}-{action}")
                    now = {title: self.state(title) for title in expected}
                    raise AssertionError(f"{error}: {now}, expected {expected}")
                if action == "close-hidden":
                    self.clock_ticks("after-close-hidden")
        # The message answered: the window is enabled again and has the keyboard.
        self.activate(MESSAGE_TITLE)
        self.wine.key("Return")
        self.activate(TITLE)
        wait_until(lambda: self.state(TITLE) == HELD, TIMEOUT, "the window to be enabled again")
        self.clock_ticks("at-the-end")

    def destroyed_with_another_programs_window(self, exe):
        """Put inside another program's window that ends at once, the window is destroyed with
        it before it can be put back: the program ends with the status that says so, and its
        one-copy mutex goes with it, so that the next start runs."""
        wine = self.wine
        program = wine.start_program("dishmere-destroyed", exe)
        self.programs.append(program)
        wine.wait_active(TITLE)
        self.assertEqual(self.other_program(TITLE, "adopt-and-exit"), "result=1")
        self.assertEqual(program.wait(TIMEOUT), WINDOW_DESTROYED)
        again = wine.start_program("dishmere-after-destroyed", exe)
        self.programs.append(again)
        wine.wait_active(TITLE)
        self.assertEqual(wine.windows_named(MESSAGE_TITLE), [], "refused as another copy")
        self.assertEqual(self.other_program(TITLE, "end-session-yes"), "result=0")
        self.assertEqual(again.wait(TIMEOUT), 0)

    def install_over_running_copy(self):
        """While the program runs, the installer and the uninstaller, silent or not, stop
        without changing anything. Then the session's real end ends the program, status 0."""
        wine = self.wine
        program = wine.start_program("dishmere-again", PROGRAM_DIR + r"\Dishmere.exe")
        self.programs.append(program)
        wine.wait_active(TITLE)
        before = self.installation()
        # "_?=", unquoted and last, keeps the uninstaller in its folder, so that its exit status
        # is its own (without it the status is that of NSIS's first uninstaller process, which
        # starts a copy of itself in the temporary folder and ends at once with 0):
        # window_messages.exe passes the command line as it is.
        helper = str(Path(OPTIONS.helpers) / "window_messages.exe")

        def uninstall(flags):
            line = " ".join([f'"{PROGRAM_DIR}\\uninstall.exe"', *flags, "_?=" + PROGRAM_DIR])
            return [helper, "run", line]
        runs = [("setup", lambda flags: [OPTIONS.setup, *flags]), ("uninstall", uninstall)]
        for name, argv in runs:
            with self.subTest(run=f"{name} /S"):
                result = wine.wine(*argv(["/S"]), timeout=180, check=False)
                self.assertEqual(result.returncode, REFUSED_STATUS)
                self.assertEqual(self.installation(), before)
            with self.subTest(run=name):
                started = wine.start_program(f"{name}-interactive", *argv([]))
                self.programs.append(started)

                def refusal():
                    texts = self.other_program("texts").splitlines()
                    for n, line in enumerate(texts):
                        if line == "text\t" + CLOSE_FIRST:
                            return [t for t in texts[:n] if t.startswith("window\t")][-1][7:]
                    return None
                title = wait_until(refusal, TIMEOUT, f"the {name}'s message {CLOSE_FIRST!r}")
                wine.wait_active(title)
                wine.screenshot(f"{name}-refused")
                wine.key("Return")
                self.assertEqual(started.wait(TIMEOUT), REFUSED_STATUS)
                self.assertEqual(self.installation(), before)
        self.assertIsNone(program.poll())
        # The session really ends: the program ends, with status 0.
        self.assertEqual(self.other_program(TITLE, "end-session-yes"), "result=0")
        self.assertEqual(program.wait(TIMEOUT), 0)

    def custom_colour(self):
        """Preferences > Colors > Custom opens the system's colour dialog (ChooseColor, titled
        "Color"; Qt's own is "Select Color"). A colour chosen there is the window's background
        and is stored as on Linux; Cancel gives its message and changes nothing."""
        wine = self.wine
        # What another program types into the dialog, and the value stored after it.
        for answer, stored in (("color=255,0,0", "255"), ("color=18,52,86", "5649426"),
                               ("cancel", "5649426")):
            with self.subTest(answer=answer):
                before = wine.reg_values(USER_KEY)
                wine.key("alt+p", "c", "Return")
                wine.wait_active("Color")
                wine.screenshot(f"colour-dialog-{answer}")
                self.assertEqual(self.other_program("Color", answer), "result=1")
                if answer == "cancel":
                    # Its message (a Qt box: its text is no window of its own to read here;
                    # the window's tests check it).
                    wine.wait_active(MESSAGE_TITLE)
                    wine.screenshot("colour-cancelled")
                    wine.key("Return")
                    wine.wait_active(TITLE)
                    self.assertEqual(wine.reg_values(USER_KEY), before)
                    continue
                wait_until(lambda: (wine.reg_values(USER_KEY) or {}).get("BackColor") == stored,
                           TIMEOUT, f"BackColor={stored} under {USER_KEY}")
                wine.wait_active(TITLE)
                self.assertEqual({k: v for k, v in wine.reg_values(USER_KEY).items()
                                  if k != "BackColor"},
                                 {k: v for k, v in before.items() if k != "BackColor"})

    def second_copy(self, exe):
        """A second copy says so in a message of its own and ends with a non-zero status; the
        first goes on."""
        wine = self.wine
        second = wine.start_program("second-copy", exe)
        self.programs.append(second)
        wine.wait_active(MESSAGE_TITLE)
        wine.screenshot("second-copy")
        self.assertEqual(len(wine.windows_named(TITLE)), 1)
        wine.key("Return")
        self.assertNotEqual(second.wait(TIMEOUT), 0)
        self.assertIsNone(self.programs[0].poll(), "the first copy ended")
        wine.run(["xdotool", "windowactivate", str(wine.windows_named(TITLE)[0])], check=False)
        wine.wait_active(TITLE)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup", required=True, help="the installer")
    parser.add_argument("--helpers", required=True,
                        help="the folder of render_caption.exe and window_messages.exe")
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--work", required=True)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.setup = str(Path(OPTIONS.setup).resolve())
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
