"""Harness of the end-to-end suite.

Each test file is one process and one session: its own Xvfb display (a free number chosen by
the server, -displayfd), openbox as the window manager, a private D-Bus session bus with the
accessibility bus behind it, and private per-user folders. The program under test is the real
one, built as dishmere_e2e with an installation inside the build folder. The tests use only
what a person at the counter has: keys and the mouse (xdotool), what the screen shows
(screenshots, xwininfo, xprop) and what a screen reader hears (the AT-SPI tree, pyatspi).

Everything started here is ended when the session closes, also when a test fails: every
child gets SIGKILL if this process dies, and this process is the sub-reaper of whatever the
D-Bus daemons start, so nothing outlives the test.
"""

import atexit
import configparser
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

PROGRAM = os.environ.get("DISHMERE_E2E_PROGRAM", "")
ADMIN = os.environ.get("DISHMERE_E2E_ADMIN", "")
# The fixture window manager that loses each window's first map request (first_map_dropper.cpp).
FIRST_MAP_DROPPER = os.environ.get("DISHMERE_E2E_FIRST_MAP_DROPPER", "")
DATA_DIR = Path(os.environ.get("DISHMERE_E2E_DATA_DIR", "/nonexistent"))
INSTALL_SETTINGS = Path(os.environ.get("DISHMERE_E2E_INSTALL_SETTINGS", "/nonexistent"))
ARTEFACTS = Path(os.environ.get("DISHMERE_E2E_ARTEFACTS", "/tmp/dishmere-e2e"))
SAMPLE_DATA = Path(os.environ.get("DISHMERE_E2E_SAMPLE_DATA", "/nonexistent"))
FIXTURES = Path(os.environ.get("DISHMERE_E2E_FIXTURES", str(Path(__file__).parent / "fixtures")))
README_SCREENSHOT = os.environ.get("DISHMERE_E2E_SCREENSHOT", "")

TITLE = "The Marvona Dishmere"
APP_NAME = "dishmere_e2e"
MESSAGE_TITLE = "Dishmere"
EXIT_CODE = "480213"  # the installation's exit code in this suite
THANK_YOU = "Thank you for using the Dishmere Program!"
CLIENT_AREA = (136, 155, 553, 367)  # x, y, width, height on the screen
SCREEN = (1024, 768)

# How long a started program may take to show its window; generous for the sanitizer build.
START_TIMEOUT = 20.0
UI_TIMEOUT = 5.0

# pyatspi calls deprecated libatspi entry points; that is not the program's concern.
warnings.filterwarnings("ignore", category=DeprecationWarning)

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start_xvfb(spawn, *options):
    """Starts Xvfb on a display number of its own choosing, through spawn(name, argv,
    pass_fds=...), and returns that display (":N") once the server is ready."""
    read_end, write_end = os.pipe()
    server = spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", *options],
                   pass_fds=[write_end])
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    try:
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or server.poll() is not None:
                raise RuntimeError("Xvfb did not start; see xvfb.log")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb closed its display pipe; see xvfb.log")
            number += chunk
    finally:
        os.close(read_end)
    return ":" + number.decode().strip()


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it gives a true value, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # an accessible that went away, a window not there yet
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


# ---- Price list, for computing the expected prices ----

PIECES = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter"]


def read_price_list(path):
    """The sample price list as {brand: {price name: Decimal}}, brands in file order."""
    prices = {}
    for line in Path(path).read_text(encoding="utf-8-sig").splitlines():
        if not line.strip():
            continue
        fields, field, quoted = [], "", False
        for char in line:
            if char == '"':
                quoted = not quoted
            elif char == "," and not quoted:
                fields.append(field)
                field = ""
            else:
                field += char
        fields.append(field)
        brand, name, price = (f.strip() for f in fields)
        prices.setdefault(brand, {})[name] = Decimal(price)
    return prices


def price_caption(total):
    """The caption for a total, in a comma-and-period locale: $1,234.50, $.50."""
    whole, cents = f"{total:.2f}".split(".")
    grouped = f"{int(whole):,}" if int(whole) else ""
    return f"The price of your order is ${grouped}.{cents}"


# ---- Screen ----


@dataclass
class Screenshot:
    path: Path
    width: int
    height: int
    pixels: bytes

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def changed_pixels(self, other, box):
        """How many pixels of the rectangle differ between this screenshot and other."""
        return sum(1 for py in range(box.y, box.y + box.height)
                   for px in range(box.x, box.x + box.width)
                   if self.pixel(px, py) != other.pixel(px, py))

    def region_colours(self, x, y, width, height):
        """The set of colours in a rectangle of the screen."""
        return {self.pixel(px, py) for py in range(y, y + height) for px in range(x, x + width)}


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


# ---- Per-user folders and the program ----


# The program takes its one-copy lock in a place that follows from the user id alone
# (/run/user/<uid>), so every copy this suite starts would meet every other one. Each User of
# the suite stands for a counter user of its own: the program runs in a private mount
# namespace in which /run/user is an empty tmpfs and /run/user/<uid> is that User's lock
# folder. Copies of one User share the folder (and so the lock); other Users' copies, and the
# machine's own /run/user, are out of sight.
_LOCK_PLACE = r"""
set -e
lock_dir=$1; shift
if [ -d /run/user ]; then
    mount -t tmpfs -o mode=0755,size=1m dishmere-e2e /run/user
else
    mount -t tmpfs -o mode=0755,size=1m dishmere-e2e /run
    mkdir /run/user
fi
mkdir -m 0700 "/run/user/$(id -u)"
mount --bind "$lock_dir" "/run/user/$(id -u)"
exec "$@"
"""


def lock_place_prefix(user):
    """The command line that runs a program with user's lock folder as the system's runtime
    folder of this user id (see _LOCK_PLACE)."""
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", _LOCK_PLACE,
            "lock-place", str(user.lock_dir)]


def runtime_folder():
    """Where the program sees its lock folder: the system's runtime folder of this user id."""
    return Path(f"/run/user/{os.geteuid()}")


class User:
    """A counter user's private folders: the configuration home that holds the preferences,
    the session's runtime folder, and the folder that the program sees as /run/user/<uid>,
    which holds the one-copy lock."""

    def __init__(self, root):
        self.root = Path(root)
        self.config_home = self.root / "config"
        self.runtime_dir = self.root / "runtime"
        self.lock_dir = self.root / "lock"
        self.config_home.mkdir(parents=True)
        for folder in (self.runtime_dir, self.lock_dir):
            folder.mkdir(mode=0o700)
            os.chmod(folder, 0o700)

    @property
    def settings_file(self):
        return self.config_home / "Dishmere" / "RORUVEDUDUDI.ini"

    def settings(self):
        """The stored preferences as {key: text} of the STARTUP group, {} when none."""
        if not self.settings_file.exists():
            return {}
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.settings_file, encoding="utf-8")
        return dict(parser["STARTUP"]) if parser.has_section("STARTUP") else {}

    def write_settings(self, **values):
        self.settings_file.parent.mkdir(parents=True, exist_ok=True)
        lines = ["[STARTUP]"] + [f"{key}={value}" for key, value in values.items()]
        self.settings_file.write_text("\n".join(lines) + "\n")

    def snapshot(self):
        """Every file under the configuration home with its size, time stamp and content."""
        files = {}
        for path in sorted(self.config_home.rglob("*")):
            if path.is_file():
                stat = path.stat()
                files[str(path.relative_to(self.config_home))] = (
                    stat.st_size, stat.st_mtime_ns, path.read_bytes())
        return files


class Program:
    """One run of dishmere_e2e."""

    def __init__(self, session, user, label, wrapper=(), extra_env=None, args=(), command=None,
                 cwd=None):
        """`command` (run in `cwd`) stands for the program and `args` when it ends by exec'ing
        the program, under the same process id (the README's demo script)."""
        self.session = session
        self.user = user
        self.label = label
        self.log_path = session.artefacts / f"{label}.log"
        env = dict(session.env,
                   XDG_CONFIG_HOME=str(user.config_home),
                   XDG_RUNTIME_DIR=str(user.runtime_dir),
                   HOME=str(user.root),
                   LC_ALL="en_US.UTF-8",
                   TZ="UTC",
                   QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("LANG", None)
        env.pop("LANGUAGE", None)
        env.update(extra_env or {})
        for key in [key for key, value in env.items() if value is None]:
            del env[key]  # extra_env's None: a variable the start goes without
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(lock_place_prefix(user) + list(wrapper)
                                            + (command or [PROGRAM, *args]), env=env, cwd=cwd,
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        # The lock place's commands end in the program itself, under the same process id.
        self._pid = None if wrapper else self.process.pid
        self._app = None

    # -- process --

    @property
    def pid(self):
        """The program's own process id, also when it runs under a wrapper (strace)."""
        if self._pid is None:
            self._pid = wait_until(lambda: _descendant_running(self.process.pid, PROGRAM),
                                   START_TIMEOUT, f"{self.label} to start under its wrapper")
        return self._pid

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=15.0):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.label}: the program did not end within {timeout:g} s")
        return status

    def stop(self):
        if self.process.poll() is None:
            if self._pid != self.process.pid:
                # Under a wrapper (strace) the program is the wrapper's child, and a killed
                # strace lets its tracee run on: end the program itself first.
                inner = self._pid or _descendant_running(self.process.pid, PROGRAM)
                if inner:
                    try:
                        os.kill(inner, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            self.process.kill()
            self.process.wait(10)

    # -- accessibility --

    def app(self, timeout=START_TIMEOUT):
        """The program's application node in the accessibility tree. The wait lasts as long
        as the program is running and still using the processor (a loaded machine, or a
        start under strace, is slow but busy); it fails at once when the program has ended,
        and after `timeout` seconds in which it has used no processor time."""
        if self._app is None:
            self._app = self._wait_while_starting(lambda: self.session.application(self.pid),
                                                  timeout,
                                                  f"{self.label} to appear in the accessibility tree")
        return self._app

    def _cpu_ticks(self):
        """The processor time the program and its wrapper have used, in clock ticks."""
        total = 0
        for pid in {self.process.pid, self._pid or self.process.pid}:
            try:
                fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            total += int(fields[11]) + int(fields[12])  # utime, stime
        return total

    def _wait_while_starting(self, condition, idle_timeout, what, longest=150.0):
        start = time.monotonic()
        last_ticks, last_progress = self._cpu_ticks(), start
        while True:
            value = condition()
            if value:
                return value
            now = time.monotonic()
            if self.process.poll() is not None:
                raise AssertionError(f"{self.label} ended (status {self.process.returncode}) "
                                     f"while waiting for {what}")
            ticks = self._cpu_ticks()
            if ticks != last_ticks:
                last_ticks, last_progress = ticks, now
            if now - last_progress > idle_timeout or now - start > longest:
                raise AssertionError(f"timed out after {now - start:.0f} s waiting for {what} "
                                     f"({now - last_progress:.0f} s without progress)")
            time.sleep(0.05)

    def main_window(self, timeout=START_TIMEOUT):
        """The frame "The Marvona Dishmere", once it is showing: waited for, as the program's
        appearance is, while the program runs and uses the processor."""
        app = self.app(timeout)

        def showing():
            frames = self.session.find_all(app, role="frame", name=TITLE, showing=True)
            if frames:
                return frames[0]
            # A start-up message keeps the window from showing until it is answered, while
            # the program goes on using the processor: no use waiting for the window then.
            if self.session.find_all(app, role=("dialog", "alert"), name=MESSAGE_TITLE,
                                     showing=True):
                raise AssertionError(f"a message box showed while waiting for {TITLE!r}")
            return None
        try:
            return self._wait_while_starting(showing, timeout, f"a frame named {TITLE!r}")
        except AssertionError as waited:
            # What the program shows instead (a message box, say), for the failure's reader.
            self.session.screenshot(f"no-main-window-{self.label}")
            shown = [f"{role_of(node)} {node.name!r}" + "".join(
                         f" {label_text(child, None) or child.name!r}" for child in walk(node)
                         if role_of(child) == "label" and child.name)
                     for node in self.session.find_all(app, role=("dialog", "alert", "frame"))]
            raise AssertionError(f"{waited}; {self.label} shows: {'; '.join(shown) or 'nothing'}"
                                 ) from None

    def control(self, name, role=None, timeout=UI_TIMEOUT):
        return self.session.find(self.app(), role=role, name=name, timeout=timeout)

    def message_box(self, timeout=UI_TIMEOUT):
        """The message box that is showing: (box, its text)."""
        box = self.session.find(self.app(), role=("dialog", "alert"), name=MESSAGE_TITLE,
                                timeout=timeout)
        # The text as the box shows it: a label's name may be worded for speech instead.
        texts = [label_text(node, None) or node.name for node in walk(box)
                 if role_of(node) == "label" and node.name]
        return box, "\n".join(texts)

    def no_message_box(self):
        return not self.session.find_all(self.app(), role=("dialog", "alert"),
                                         name=MESSAGE_TITLE)

    def answer_message(self, expected, timeout=UI_TIMEOUT):
        """Waits for the message box, checks its text, and closes it with Enter."""
        box, text = self.message_box(timeout)
        if text != expected:
            raise AssertionError(f"message box says {text!r}, expected {expected!r}")
        self.session.wait_active(box)
        self.session.key("Return")
        wait_until(lambda: not is_showing(box), UI_TIMEOUT, f"the message {expected!r} to close")

    # -- X --

    def xid(self, timeout=START_TIMEOUT):
        """The X window of the main window (Qt's client window inside the openbox frame)."""
        def search():
            found = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      str(self.pid), "--name", f"^{TITLE}$"], check=False)
            ids = found.split()
            return ids[0] if ids else None
        return wait_until(search, timeout, f"the window of {self.label} to be mapped")


def _descendant_running(root, executable):
    """The id of a process below root that runs executable, if any."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    pending = list(children.get(root, []))
    while pending:
        pid = pending.pop()
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(executable):
                return pid
        except OSError:
            pass
        pending.extend(children.get(pid, []))
    return None


# ---- Accessibility tree helpers ----


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:
        return None


def states_of(node):
    import pyatspi
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def is_showing(node):
    try:
        return "showing" in states_of(node)
    except Exception:
        return False  # it has gone


def walk(node):
    yield node
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is not None:
            yield from walk(child)


def extents(node):
    import pyatspi
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return Geometry(box.x, box.y, box.width, box.height)


def centre(node):
    box = extents(node)
    return box.x + box.width // 2, box.y + box.height // 2


def label_text(node, fixed_name):
    """What a screen reader can read of a label's caption: the text of its Text interface,
    else its description, else its name unless that is only the label's fixed name. None when
    nothing but the fixed name is exposed."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    if node.description:
        return node.description
    if node.name != fixed_name:
        return node.name
    return None


# ---- The session ----


class Session:
    """An X display with openbox, a D-Bus session with accessibility, and the tools."""

    def __init__(self, name, window_manager=("openbox", "--sm-disable")):
        self.name = name
        self.window_manager = list(window_manager)
        self.artefacts = ARTEFACTS
        if self.artefacts.exists():
            shutil.rmtree(self.artefacts)
        self.artefacts.mkdir(parents=True)
        self.tmp = Path(tempfile.mkdtemp(prefix=f"dishmere-e2e-{name}-"))
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "DBUS_", "AT_SPI", "DISPLAY", "WAYLAND",
                                           "QT_", "SESSION_MANAGER"))}
        self.env["HOME"] = str(self.tmp / "home")
        self.env["XDG_RUNTIME_DIR"] = str(self.tmp / "session-runtime")
        self.env["XDG_CONFIG_HOME"] = str(self.tmp / "session-config")
        for folder in ("home", "session-runtime", "session-config"):
            (self.tmp / folder).mkdir(mode=0o700)
        self._services = []  # (name, Popen), in start order
        self._programs = []
        self._shots = 0
        self._pyatspi = None

    # -- start and end --

    def start(self):
        _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        try:
            self._start_x()
            self._start_dbus()
            self._start_window_manager()
            os.environ.update({key: self.env[key] for key in
                               ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
            import pyatspi  # connects to the accessibility bus of this session
            self._pyatspi = pyatspi
            set_exit_code(EXIT_CODE)
        except BaseException:
            self.close()
            raise
        return self

    def _log(self, name):
        return open(self.artefacts / f"{name}.log", "wb")

    def _spawn(self, name, argv, **kwargs):
        log = self._log(name)
        kwargs.setdefault("stdout", log)
        try:
            process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stderr=log,
                                       preexec_fn=_die_with_parent, **kwargs)
        finally:
            log.close()  # the child holds its own copy
        self._services.append((name, process))
        return process

    def _start_x(self):
        self.env["DISPLAY"] = start_xvfb(self._spawn, "-noreset")

    def _start_dbus(self):
        bus = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the D-Bus session daemon gave no address; see dbus.log")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    @property
    def window_manager_name(self):
        """Its program's name, which is also its log's (<artefacts>/<name>.log)."""
        return Path(self.window_manager[0]).name

    def _start_window_manager(self):
        name = self.window_manager_name
        self._spawn(name, self.window_manager)
        wait_until(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   check=False),
                   20, f"{name} to manage the screen")

    def close(self):
        for program in self._programs:
            program.stop()
        for _name, process in reversed(self._services):
            if process.stdout is not None:
                process.stdout.close()
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)
        self._end_orphans()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _end_orphans(self):
        """Ends what the daemons started (the accessibility bus and registry): as sub-reaper,
        this process became their parent when the daemons ended."""
        me = os.getpid()
        for attempt in range(40):
            orphans = []
            for entry in Path("/proc").iterdir():
                if not entry.name.isdigit():
                    continue
                try:
                    fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == me and fields[0] != "Z":
                    orphans.append(int(entry.name))
            for pid in orphans:
                try:
                    os.kill(pid, signal.SIGTERM if attempt < 20 else signal.SIGKILL)
                except ProcessLookupError:
                    pass
            while True:
                try:
                    pid, _ = os.waitpid(-1, os.WNOHANG)
                except ChildProcessError:
                    break
                if pid == 0:
                    break
            if not orphans:
                return
            time.sleep(0.05)

    # -- tools --

    def run(self, argv, check=True, input=None):
        result = subprocess.run(argv, env=self.env, input=input, capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed with {result.returncode}: {result.stderr}")
        return result.stdout

    def new_user(self, name="user"):
        root = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=self.tmp))
        return User(root)

    def start_program(self, user, label="dishmere", wrapper=(), extra_env=None, args=()):
        program = Program(self, user, label, wrapper, extra_env, args)
        self._programs.append(program)
        return program

    # -- input --

    def key(self, *keys):
        """Presses keys in turn, each as xdotool names it (Return, Tab, alt+p, space)."""
        for key in keys:
            self.run(["xdotool", "key", "--delay", "40", key])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "40", "--", text])

    def move_pointer(self, x, y):
        # --sync waits for the pointer to move, so not when it is there already.
        where = self.run(["xdotool", "getmouselocation", "--shell"])
        if f"X={x}\nY={y}\n" not in where:
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.run(["xdotool", "click", str(button)])

    def park_pointer(self):
        """Moves the mouse off the window, so that no control shows a hover look."""
        self.move_pointer(SCREEN[0] - 1, SCREEN[1] - 1)

    def click_node(self, node, button=1):
        self.click(*centre(node), button=button)

    # -- accessibility --

    def application(self, pid):
        desktop = self._pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == pid:
                    self._no_cache(app)
                    return app
            except Exception:
                continue  # an application that ended
        return None

    def _no_cache(self, app):
        # Read every name, state and child afresh from the program: nothing here runs the
        # event loop that would keep a cache up to date.
        try:
            from gi.repository import Atspi
            app.set_cache_mask(Atspi.Cache.NONE)
        except Exception:
            pass

    def find_all(self, root, role=None, name=None, showing=None):
        roles = (role,) if isinstance(role, str) else role
        found = []
        for node in walk(root):
            try:
                if roles and node.getRoleName() not in roles:
                    continue
                if name is not None and node.name != name:
                    continue
                if showing is not None and is_showing(node) != showing:
                    continue
            except Exception:
                continue
            found.append(node)
        return found

    def find(self, root, role=None, name=None, timeout=UI_TIMEOUT, showing=True):
        """The first node with the role(s) and name that is showing (or any, showing=None)."""
        def search():
            nodes = self.find_all(root, role, name, showing)
            return nodes[0] if nodes else None
        return wait_until(search, timeout, f"a {role or 'node'} named {name!r}")

    def wait_active(self, node, timeout=UI_TIMEOUT):
        """Waits until a window (frame or dialog) is the active one, so keys reach it."""
        wait_until(lambda: "active" in states_of(node), timeout,
                   f"the window {node.name!r} to become active")

    # -- screen --

    def screenshot(self, name):
        """The whole screen, saved as an artefact: <artefacts>/<nn>-<name>.png."""
        self._shots += 1
        path = self.artefacts / f"{self._shots:02d}-{name}.png"
        self.run(["import", "-window", "root", str(path)])
        raw = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=30).stdout
        return Screenshot(path, SCREEN[0], SCREEN[1], raw)

    def window_geometry(self, xid):
        """The window's place on the screen and its size, as xwininfo reports them."""
        info = self.run(["xwininfo", "-id", str(xid)])
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return Geometry(int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                        int(values["Width"]), int(values["Height"]))

    def window_property(self, xid, name):
        return self.run(["xprop", "-id", str(xid), name], check=False).strip()

    def frame_extents(self, xid):
        """left, right, top, bottom of the window manager's frame around the window."""
        text = self.window_property(xid, "_NET_FRAME_EXTENTS")
        _, _, numbers = text.partition("=")
        return tuple(int(n) for n in numbers.split(","))


# ---- Requests to the window manager, as a taskbar or pager sends them ----


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_window_manager_request(display, window, message, *data):
    """Sends an EWMH client message about window to the root window, where the window
    manager takes it (_NET_CLOSE_WINDOW, _NET_WM_STATE, _NET_ACTIVE_WINDOW ...). Atom names in
    data are turned into atoms."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(connection, message.encode(), 0)
        event.xclient.format = 32
        for index, value in enumerate(data):
            if isinstance(value, str):
                value = x11.XInternAtom(connection, value.encode(), 0)
            event.xclient.data[index] = value
        substructure_redirect_and_notify = (1 << 20) | (1 << 19)
        if not x11.XSendEvent(connection, x11.XDefaultRootWindow(connection), 0,
                              substructure_redirect_and_notify, ctypes.byref(event)):
            raise RuntimeError(f"XSendEvent of {message} failed")
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def set_exit_code(code):
    INSTALL_SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([ADMIN, "set-exit-code", "--stdin", "--settings", str(INSTALL_SETTINGS)],
                   input=(code + "\n").encode(), check=True, capture_output=True, timeout=60)


def install_data(files=None):
    """Refills the program's data folder: the sample data, or {name: bytes} when given."""
    if DATA_DIR.exists():
        for path in DATA_DIR.iterdir():
            if path.is_dir() and not path.is_symlink():
                os.chmod(path, 0o755)
                shutil.rmtree(path)
            else:
                path.unlink()
    DATA_DIR.mkdir(parents=True, exist_ok=True)
    if files is None:
        for path in SAMPLE_DATA.iterdir():
            if path.name == "Prices.txt" or path.suffix == ".gif":
                shutil.copy(path, DATA_DIR / path.name)
    else:
        for name, content in files.items():
            (DATA_DIR / name).write_bytes(content)


# ---- Test case base ----

_session = None


def session():
    return _session


# What a test file ends with when it cannot run here: CTest's SKIP_RETURN_CODE for these
# tests, so that they show as not run rather than passed.
SKIPPED_STATUS = 77


def exit_unless_root():
    """Only root can give each counter user of the suite a lock place of its own (see
    _LOCK_PLACE); a user namespace would show root's files as nobody's, which the program's
    trust rule for the installation settings rightly refuses."""
    if os.geteuid() != 0:
        print("skipped: the end-to-end tests need root, for a private mount namespace per "
              "counter user", file=sys.stderr)
        sys.exit(SKIPPED_STATUS)


def start_session(name, **options):
    global _session
    if not PROGRAM or not Path(PROGRAM).exists():
        raise unittest.SkipTest("dishmere_e2e is not built")
    exit_unless_root()
    # A CTest time-out or Ctrl+C still ends the session's processes and removes its folders.
    signal.signal(signal.SIGTERM, _interrupt)
    atexit.register(end_session)
    _session = Session(name, **options).start()
    return _session


def _interrupt(_signal, _frame):
    raise KeyboardInterrupt


def end_session():
    global _session
    if _session is not None:
        _session.close()
        _session = None


def client_point(x, y):
    """A point of the client area (pixels from its top-left corner) on the screen."""
    return CLIENT_AREA[0] + x, CLIENT_AREA[1] + y


# The two labels whose captions change: their fixed accessible names and their places.
PRICE_LABEL = ("Price", client_point(315 // 15, 4620 // 15))
CLOCK_LABEL = ("Date and time", client_point(4200 // 15, 105 // 15))


def act(node, name):
    """Runs the accessible action called name on node, as assistive technology does."""
    actions = node.queryAction()
    names = [actions.getName(index) for index in range(actions.nActions)]
    if name not in names:
        raise AssertionError(f"{node.name!r} offers {names}, not {name!r}")
    actions.doAction(names.index(name))


class EndToEndTest(unittest.TestCase):
    """A test of the real program: a fresh user and the sample data for each test."""

    def setUp(self):
        self.session = session()
        self.user = self.session.new_user()
        install_data()
        self.programs = []

    def tearDown(self):
        outcome = getattr(self, "_outcome", None)
        passed = outcome is None or outcome.success
        if not passed:
            self.session.screenshot(f"{self._testMethodName}-at-failure")
        for program in self.programs:
            program.stop()

    # -- labels --

    def label(self, program, which):
        """The label by its accessible name, or, when it has another name, by its place."""
        name, place = which
        # The price label is a notification for screen readers, the clock a plain label.
        for node in self.session.find_all(program.app(), role=("label", "notification")):
            try:
                if node.name == name:
                    return node
                box = extents(node)
                if (box.x, box.y) == place and box.width > 0:
                    return node
            except Exception:
                continue
        return None

    def label_showing(self, program, which):
        node = self.label(program, which)
        return node is not None and is_showing(node)

    def wait_caption(self, program, which, accept, what, timeout=UI_TIMEOUT):
        """Waits until the label shows a caption that accept() takes, and gives the caption.
        An empty label says only its fixed name, which is no caption."""
        def ready():
            node = self.label(program, which)
            if node is None or not is_showing(node):
                return None
            text = label_text(node, which[0])
            return text if text is not None and accept(text) else None
        return wait_until(ready, timeout, what)

    # -- the Preferences menu --

    def open_menu(self, program, key, first_item):
        """Opens a menu by its access key and waits for its first item to be highlighted."""
        self.session.key(key)
        item = self.session.find(program.app(), role="menu item", name=first_item)
        wait_until(lambda: "focused" in states_of(item), UI_TIMEOUT,
                   f"{first_item!r} to be highlighted")

    def preferences_command(self, program, name):
        """A command of the Preferences menu by the keyboard: Alt+P (and C for Colors), the
        arrow keys (the date items have no access key), Enter."""
        self.open_menu(program, "alt+p", "Date and Time On")
        if name in ("Custom", "Default"):
            self.open_menu(program, "c", "Custom")
        if name in ("Date and Time Off", "Default"):
            self.session.key("Down")
            item = self.session.find(program.app(), role="menu item", name=name)
            wait_until(lambda: "focused" in states_of(item), UI_TIMEOUT,
                       f"{name!r} to be highlighted")
        self.session.key("Return")

    def date_items_checked(self, program):
        return {name: "checked" in states_of(self.session.find(
                    program.app(), role="menu item", name=name, showing=None))
                for name in ("Date and Time On", "Date and Time Off")}

    def pick_colour(self, program, html):
        """Confirms a colour in the colour dialog by typing it into its HTML field."""
        dialog = self.session.find(program.app(), role="dialog", name="Select Color")
        self.session.wait_active(dialog)
        field = self.session.find(dialog, role="text", name="HTML:")
        self.session.click_node(field)
        self.session.key("ctrl+a")
        self.session.type(html)
        self.session.key("Return")
        wait_until(lambda: not is_showing(dialog), UI_TIMEOUT, "the colour dialog to close")

    # -- the guarded exit --

    def exit_attempt(self, program, code, answer):
        """File > Exit by the keyboard: types the code into the prompt and answers the message
        that follows, which must be the one given."""
        self.session.key("alt+f")
        self.session.find(program.app(), role="menu item", name="Exit")
        self.session.key("x")
        prompt = self.session.find(program.app(), role="dialog", name="Exit the Program?")
        self.session.wait_active(prompt)
        field = self.session.find(prompt, role="password text")
        wait_until(lambda: "focused" in states_of(field), UI_TIMEOUT,
                   "the code field to have the keyboard")
        self.session.type(code)
        self.session.key("Return")
        program.answer_message(answer)

    # -- the program --

    def start(self, user=None, label=None, wrapper=(), extra_env=None):
        program = self.session.start_program(user or self.user,
                                             label or self._testMethodName, wrapper, extra_env)
        self.programs.append(program)
        return program

    def start_ready(self, user=None, label=None):
        """Starts the program and waits until its window shows and has the keyboard."""
        program = self.start(user, label)
        window = program.main_window()
        self.session.wait_active(window, START_TIMEOUT)
        return program, window


def main(**options):
    """unittest.main inside one session for the whole file; options go to Session (the
    window manager's command line)."""
    name = Path(sys.argv[0]).stem.removeprefix("test_")
    exit_unless_root()
    module = sys.modules["__main__"]
    module.setUpModule = lambda: start_session(name, **options)
    module.tearDownModule = end_session
    unittest.main(module=module, warnings="")  # keep the filter above
