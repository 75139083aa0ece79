"""dishmere-admin.exe under Wine, run as a Windows administrator runs it, in the test run's Wine
prefix: set-exit-code's warnings, publish and rollback into C:\\StoreData\\China\\ (the default
data folder), their refusals, a lock held by another publish, a list held open by another
program while it is replaced, check-installation's checks on an installation laid out in
C:\\Program Files, the spreadsheet round trip, and what a Windows console shows of a report."""

import hashlib
import os
import pty
import re
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

ADMIN = Path(os.environ.get("DISHMERE_ADMIN", ""))
HOLD_OPEN = Path(os.environ.get("DISHMERE_HOLD_OPEN", ""))
QT_PLUGINS = Path(os.environ.get("DISHMERE_QT_PLUGINS", ""))
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
PREFIX = Path(os.environ.get("WINEPREFIX", ""))
DRIVE_C = PREFIX / "drive_c"
DATA = DRIVE_C / "StoreData" / "China"
SETTINGS = DRIVE_C / "ProgramData" / "Dishmere" / "installation.ini"
PIECES = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
          "Complete Place Setting"]
ENV = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def windows(path):
    """The name Windows programs in the prefix give a host path."""
    path = Path(path).resolve()
    try:
        return "C:\\" + str(path.relative_to(DRIVE_C.resolve())).replace("/", "\\")
    except ValueError:
        return "Z:" + str(path).replace("/", "\\")


def admin(*arguments, program=ADMIN, stdin=None):
    return subprocess.run(["wine", str(program), *arguments], input=stdin, capture_output=True,
                          env=ENV, timeout=120)


def said(run, out=None, err=None):
    """All that a command gave back, for a failure's message."""
    out = run.stdout if out is None else out
    err = run.stderr if err is None else err
    return (f"status {run.returncode}; standard output: {out.decode(errors='replace')!r}; "
            f"standard error: {err.decode(errors='replace')!r}")


def sample():
    return {path.name: path.read_bytes() for path in SAMPLE.iterdir()
            if path.name == "Prices.txt" or path.suffix == ".gif"}


def seven(brand, price="12.50"):
    return "".join(f'"{brand}","{name}",{price}\r\n' for name in PIECES).encode()


def version_b():
    """The sample less a brand and its picture, with a new brand and one price changed."""
    files = sample()
    prices = b"".join(line for line in files.pop("Prices.txt").splitlines(keepends=True)
                      if not line.startswith(b'"Brackenholt Fern",'))
    del files["Brackenholt Fern.gif"]
    prices = prices.replace(b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",44.50')
    files["Prices.txt"] = prices + seven("Ashgrove Rose")
    files["Ashgrove Rose.gif"] = files["Marrowby Ivy.gif"]
    return files


def write_folder(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)
    return folder


def live_files(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()
            if path.is_file() and not path.name.startswith(".")}


def every_file(folder):
    return {str(path.relative_to(folder)): path.read_bytes()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def setUpModule():
    # Wine takes every name beginning with a dot for hidden unless told otherwise; told so, it
    # shows the hidden attribute as Windows keeps it.
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "ShowDotFiles", "/d",
                    "Y", "/f"], capture_output=True, env=ENV, check=True, timeout=120)


def attributes(path):
    """The file attributes letters that Windows' attrib shows for the path."""
    shown = subprocess.run(["wine", "cmd", "/c", "attrib", windows(path)], capture_output=True,
                           env=ENV, check=True, timeout=120).stdout.decode()
    return shown.split(windows(path))[0].split()


class HeldOpen:
    """Prices.txt held open by another program, as a counter reading it holds it: shared for
    reading only, so that a rename over it meets a sharing violation until it is closed."""

    def __init__(self, path, program=HOLD_OPEN):
        self.process = subprocess.Popen(["wine", str(program), windows(path)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV)
        line = self.process.stdout.readline()
        assert line.rstrip() == b"held", line

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


class Work(unittest.TestCase):
    def setUp(self):
        if DATA.is_file():
            DATA.unlink()
        shutil.rmtree(DATA, ignore_errors=True)
        DATA.mkdir(parents=True)
        self.work = DRIVE_C / "admin-test"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir()
        self.addCleanup(shutil.rmtree, self.work, True)

    def publish(self, files, *options):
        source = write_folder(self.work / "new", files)
        return admin("publish", windows(source), *options)


class PublishAndRollback(Work):
    def test_publish_lists_the_changes_keeps_the_previous_version_and_rollback_restores(self):
        first = self.publish(sample())
        self.assertEqual(first.returncode, 0, first.stderr.decode())
        self.assertEqual(live_files(DATA), sample())

        run = self.publish(version_b())
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        out = run.stdout.decode()
        self.assertIn("Changes from C:\\admin-test\\new\\", out)
        for line in ["  brand added: Ashgrove Rose\n", "  brand removed: Brackenholt Fern\n",
                     "  price changed: Quillmoor Azure, Plate: $42.00 \u2192 $44.50\n",
                     "  picture added: Ashgrove Rose.gif\n",
                     "  picture removed: Brackenholt Fern.gif\n",
                     "1 brand added, 1 removed; 1 price changed; 1 picture written, 1 removed.\n",
                     "Published as version 2. No counter on this machine is running: each reads "
                     "the new list as it starts.\n"]:
            self.assertIn(line, out)
        self.assertIn("The list it replaced is kept as version 1 in C:\\StoreData\\China\\"
                      ".dishmere\\;", out)
        # Out of sight in Explorer, as it is in a Linux file manager.
        self.assertIn("H", attributes(DATA / ".dishmere"))
        self.assertNotIn("H", attributes(DATA / "Prices.txt"))
        self.assertEqual(live_files(DATA), version_b())
        # Each list and picture of both versions kept once, under its checksum.
        kept = DATA / ".dishmere" / "files"
        self.assertEqual(sorted(p.name for p in kept.iterdir()),
                         sorted({hashlib.sha256(content).hexdigest()
                                 for content in [*sample().values(), *version_b().values()]}))
        self.assertEqual(sorted(p.name for p in (DATA / ".dishmere" / "versions").iterdir()),
                         ["1", "2"])
        self.assertEqual(list(DATA.glob(".*.publishing")), [])

        back = admin("rollback")
        self.assertEqual(back.returncode, 0, back.stderr.decode())
        out = back.stdout.decode()
        self.assertIn("  brand added: Brackenholt Fern\n", out)
        self.assertIn("  brand removed: Ashgrove Rose\n", out)
        self.assertIn("  price changed: Quillmoor Azure, Plate: $44.50 \u2192 $42.00\n", out)
        self.assertEqual(live_files(DATA), sample())

    def test_history_lists_the_versions_and_rollback_puts_back_any_of_them(self):
        third = version_b()
        third["Prices.txt"] = third["Prices.txt"].replace(b'"Ashgrove Rose","Cup",12.50',
                                                          b'"Ashgrove Rose","Cup",13.25')
        for files in (sample(), version_b(), third):
            run = self.publish(files)
            self.assertEqual(run.returncode, 0, run.stderr.decode())
        history = admin("history")
        self.assertEqual(history.returncode, 0, history.stderr.decode())
        lines = history.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[0], "Versions of C:\\StoreData\\China\\Prices.txt, oldest first "
                                   "(the last 100 are kept):")
        when = r"\d{4}-\d\d-\d\d \d\d:\d\d"
        source = re.escape(windows(self.work / "new"))
        self.assertRegex(lines[1], rf"^   1  {when}  \S.*  published from {source}: 8 brands "
                                   r"added, 0 removed; 0 prices changed; 8 pictures written, "
                                   r"0 removed\.$")
        self.assertRegex(lines[3], rf"^   3  {when}  \S.*  published from {source}: 0 brands "
                                   r"added, 0 removed; 1 price changed; 0 pictures written, "
                                   r"0 removed\.  \(live\)$")
        self.assertEqual(len(lines), 5, lines)

        before = every_file(DATA)
        dry = admin("rollback", "1", "--dry-run")
        self.assertEqual(dry.returncode, 0, dry.stderr.decode())
        self.assertIn("brand added: Brackenholt Fern", dry.stdout.decode())
        self.assertEqual(every_file(DATA), before)
        back = admin("rollback", "1")
        self.assertEqual(back.returncode, 0, back.stderr.decode())
        self.assertIn("Rolled back to version 1, now live as version 4.", back.stdout.decode())
        self.assertEqual(live_files(DATA), sample())
        again = admin("rollback")  # to the one it replaced
        self.assertEqual(again.returncode, 0, again.stderr.decode())
        self.assertEqual(live_files(DATA), third)
        missing = admin("rollback", "9")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no version 9 is kept in C:\\StoreData\\China\\.dishmere",
                      missing.stderr.decode())

    def test_a_running_counter_is_counted(self):
        """A process named Dishmere.exe (the test helper, under that name) runs while a list
        is published into this machine's data folder."""
        self.publish(sample())
        counter = self.work / "counter" / "Dishmere.exe"
        counter.parent.mkdir()
        shutil.copy(HOLD_OPEN, counter)
        held = self.work / "held.txt"
        held.write_bytes(b"")
        running = HeldOpen(held, program=counter)
        try:
            run = self.publish(version_b())
        finally:
            running.release()
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        self.assertIn("Published as version 2. 1 counter on this machine is running with the old "
                      "list; it reads the new one at its next start.", run.stdout.decode())
        elsewhere = write_folder(self.work / "elsewhere", {})
        run = self.publish(sample(), "--to", windows(elsewhere))
        self.assertIn("Published as version 1. Counters read the new list at their next start.",
                      run.stdout.decode())

    def test_a_dry_run_lists_the_changes_and_changes_nothing(self):
        self.publish(sample())
        before = every_file(DATA)
        run = self.publish(version_b(), "--dry-run")
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        self.assertIn("price changed: Quillmoor Azure, Plate: $42.00 \u2192 $44.50",
                      run.stdout.decode())
        self.assertIn("Dry run: nothing was changed.", run.stdout.decode())
        self.assertEqual(every_file(DATA), before)

    def test_a_refused_publish_changes_nothing(self):
        bad_price = sample()
        bad_price["Prices.txt"] = bad_price["Prices.txt"].replace(
            b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",4x.00')
        no_picture = version_b()
        del no_picture["Ashgrove Rose.gif"]
        # What is published, with which options, what it says, and the pictures it says
        # are missing (those that are in neither folder only).
        cases = [
            ("a price that is no number", bad_price, (), "refused: ", []),
            ("a new brand without its picture", no_picture, (),
             'the picture of "Ashgrove Rose", Ashgrove Rose.gif, is neither in',
             ["Ashgrove Rose.gif"]),
            ("a data folder that is not there", version_b(), ("--to", "C:\\NoSuch\\China\\"),
             "C:\\NoSuch\\China\\ is not a data folder", []),
            # Wine gives a folder the access list of its Unix mode: "others" are Everyone.
            ("a data folder closed to the users", version_b(), ("--to", "C:\\Closed\\"),
             "refused: C:\\Closed\\ (owner ", []),
        ]
        closed = DRIVE_C / "Closed"
        shutil.rmtree(closed, ignore_errors=True)
        closed.mkdir(mode=0o700)
        closed.chmod(0o700)
        self.addCleanup(shutil.rmtree, closed, True)
        for what, files, options, message, missing in cases:
            with self.subTest(what):
                self.publish(sample())
                before = every_file(DATA)
                run = self.publish(files, *options)
                self.assertEqual(run.returncode, 1, run.stdout.decode())
                self.assertIn(message, run.stderr.decode())
                self.assertIn("nothing was changed", run.stderr.decode())
                self.assertEqual(every_file(DATA), before)
                said = [line.split('the picture "')[1].split('"')[0]
                        for line in run.stdout.decode().splitlines()
                        if " is missing; put it in " in line]
                self.assertEqual(said, missing, run.stdout.decode())

    def test_a_lock_of_another_machine_refuses_the_publish(self):
        """On a share, a publish from another counter holds the lock; its process cannot be
        seen from here, so the lock stands until that publish ends."""
        self.publish(sample())
        lock = DATA / ".dishmere" / "publish.lock"
        lock.write_bytes(b"4242\ndishmere-admin\ncounter2\n")
        before = every_file(DATA)
        run = self.publish(version_b())
        self.assertEqual(run.returncode, 1, run.stdout.decode())
        self.assertIn("another publish or rollback is changing C:\\StoreData\\China\\ "
                      "(process 4242 on counter2); nothing was changed", run.stderr.decode())
        self.assertEqual(every_file(DATA), before)


class SharingViolation(Work):
    def test_a_list_held_open_for_a_moment_is_replaced_once_it_is_closed(self):
        """The publish retries the rename over a list that a reader holds open, and holds its
        lock meanwhile: a second publish started then is refused. The first is stopped
        (SIGSTOP to its Wine process) while it retries, so that the second surely meets it
        there however long Wine takes to start it, and goes on once the reader has closed the
        list: the try after a stop is made whatever the clock says."""
        self.publish(sample())
        holder = HeldOpen(DATA / "Prices.txt")
        first = subprocess.Popen(
            ["wine", str(ADMIN), "publish", windows(write_folder(self.work / "b", version_b()))],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        try:
            # The new brand's picture, the only one it writes, in place: it renames the list
            # next, and retries that rename for two seconds.
            picture = DATA / "Ashgrove Rose.gif"
            deadline = time.monotonic() + 60
            while not picture.exists() and first.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertIsNone(first.poll(), "the first publish ended before the list")
            os.kill(first.pid, signal.SIGSTOP)
            self.assertIsNone(first.poll())
            second = self.publish(sample())
        finally:
            holder.release()
            os.kill(first.pid, signal.SIGCONT)
        out, err = first.communicate(timeout=60)
        self.assertEqual(second.returncode, 1, said(second))
        self.assertIn("another publish or rollback is changing C:\\StoreData\\China\\ "
                      "(process ", second.stderr.decode())
        self.assertEqual(first.returncode, 0, said(first, out, err))
        self.assertIn("Published as version 2.", out.decode())
        self.assertEqual(live_files(DATA), version_b())

    def test_a_list_held_open_throughout_leaves_the_data_folder_as_it_was(self):
        """The pictures renamed before the list are put back, and the previous version too:
        the old list with its own pictures, and rollback still goes to the one before."""
        self.publish(sample())
        self.publish(version_b())
        before = every_file(DATA)
        third = version_b()
        third["Quillmoor Azure.gif"] = third["Wendlebury Frost.gif"]  # a picture replaced
        third["Prices.txt"] += seven("Larchmere Dawn")
        third["Larchmere Dawn.gif"] = third["Marrowby Ivy.gif"]  # and one added
        holder = HeldOpen(DATA / "Prices.txt")
        try:
            run = self.publish(third)
        finally:
            holder.release()
        self.assertEqual(run.returncode, 1, said(run))
        err = run.stderr.decode()
        self.assertIn("cannot rename C:\\StoreData\\China\\.Prices.txt.publishing to "
                      "C:\\StoreData\\China\\Prices.txt: ", err, said(run))
        self.assertIn("the old price list is still in place.", err, said(run))
        self.assertEqual(every_file(DATA), before)
        back = admin("rollback")
        self.assertEqual(back.returncode, 0, back.stderr.decode())
        self.assertEqual(live_files(DATA), sample())


    def test_set_exit_code_waits_for_a_reader_of_the_settings_file(self):
        """A counter checking a typed code holds the settings file open for a moment: the new
        code is set once it is closed. Held open throughout, the old code stays."""
        SETTINGS.unlink(missing_ok=True)
        self.addCleanup(SETTINGS.unlink, True)
        self.assertEqual(admin("set-exit-code", "--stdin", stdin=b"111111\n").returncode, 0)
        before = SETTINGS.read_bytes()

        holder = HeldOpen(SETTINGS)
        try:
            held = admin("set-exit-code", "--stdin", stdin=b"222222\n")
        finally:
            holder.release()
        self.assertEqual(held.returncode, 1, held.stderr.decode())
        self.assertIn("The exit code was not changed.", held.stderr.decode())
        self.assertEqual(SETTINGS.read_bytes(), before)
        self.assertEqual([p.name for p in SETTINGS.parent.iterdir() if p.name.endswith(".new")],
                         [], "no temporary file is left behind")

        holder = HeldOpen(SETTINGS)
        run = subprocess.Popen(["wine", str(ADMIN), "set-exit-code", "--stdin"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=ENV)
        try:
            run.stdin.write(b"333333\n")
            run.stdin.close()
            deadline = time.monotonic() + 60
            while (not any(p.name.endswith(".new") for p in SETTINGS.parent.iterdir())
                   and run.poll() is None and time.monotonic() < deadline):
                time.sleep(0.01)
            time.sleep(0.3)
        finally:
            holder.release()
        run.wait(timeout=60)
        err = run.stderr.read().decode()
        out = run.stdout.read().decode()
        run.stdout.close()
        run.stderr.close()
        self.assertEqual(run.returncode, 0, err)
        self.assertIn("The exit code is set in", out)
        self.assertNotEqual(SETTINGS.read_bytes(), before)


class CheckInstallation(Work):
    """Each failing check on an installation laid out as the installer lays it out."""

    def setUp(self):
        super().setUp()
        self.program = DRIVE_C / "Program Files" / "Dishmere"
        shutil.rmtree(self.program, ignore_errors=True)
        (self.program / "platforms").mkdir(parents=True)
        (self.program / "imageformats").mkdir()
        self.addCleanup(shutil.rmtree, self.program, True)
        shutil.copy(ADMIN, self.program / "dishmere-admin.exe")
        shutil.copy(HOLD_OPEN, self.program / "Dishmere.exe")  # any program will do here
        shutil.copy(QT_PLUGINS / "platforms" / "qwindows.dll", self.program / "platforms")
        shutil.copy(QT_PLUGINS / "imageformats" / "qgif.dll", self.program / "imageformats")
        write_folder(DATA, sample())
        SETTINGS.unlink(missing_ok=True)
        set_code = admin("set-exit-code", "--stdin", program=self.program / "dishmere-admin.exe",
                         stdin=b"739153\n")
        self.assertEqual(set_code.returncode, 0, set_code.stderr.decode())
        self.addCleanup(SETTINGS.unlink, True)

    def check(self, *options):
        return admin("check-installation", *options, program=self.program / "dishmere-admin.exe")

    def test_a_sound_installation_passes_and_names_accounts_as_windows_does(self):
        run = self.check()
        out = run.stdout.decode()
        self.assertEqual(run.returncode, 0, out)
        self.assertIn("ok       program: C:\\Program Files\\Dishmere\\Dishmere.exe\n", out)
        self.assertIn("ok       data folder: C:\\StoreData\\China\\", out)
        self.assertIn("BUILTIN\\Users may read and enter it\n", out)
        self.assertIn("A counter would start and could be left with the exit code.\n", out)
        self.assertNotIn("FAIL", out)

    def test_each_failing_check(self):
        def remove(path):
            return lambda: path.unlink()

        def write(path, content):
            return lambda: path.write_bytes(content)

        # What is changed, the options, and the checks that then fail, in their order. The
        # owners and access lists a real Windows PC gives cannot be made under Wine.
        cases = [
            ("no program", remove(self.program / "Dishmere.exe"), (),
             ["FAIL     program: C:\\Program Files\\Dishmere\\Dishmere.exe: no such file"]),
            ("no platform plugin", remove(self.program / "platforms" / "qwindows.dll"), (),
             ["FAIL     Windows platform plugin: C:\\Program Files\\Dishmere\\platforms\\"
              "qwindows.dll: no such file"]),
            ("no GIF plugin", remove(self.program / "imageformats" / "qgif.dll"), (),
             ["FAIL     GIF picture plugin: C:\\Program Files\\Dishmere\\imageformats\\"
              "qgif.dll: no such file"]),
            ("no data folder", lambda: shutil.rmtree(DATA), (),
             ["FAIL     data folder: C:\\StoreData\\China\\: no such folder",
              "FAIL     price list: C:\\StoreData\\China\\Prices.txt: no such file"]),
            ("another data folder that is not there", lambda: None,
             ("--data", "C:\\NoSuch\\China\\"),
             ["FAIL     data folder: C:\\NoSuch\\China\\: no such folder",
              "FAIL     price list: C:\\NoSuch\\China\\Prices.txt: no such file"]),
            ("a data folder that is a file",
             lambda: (shutil.rmtree(DATA), DATA.write_bytes(b"")), (),
             ["FAIL     data folder: C:\\StoreData\\China\\: not a folder",
              "FAIL     price list: C:\\StoreData\\China\\Prices.txt: "]),
            # Wine gives a file the access list of its Unix mode: "others" are Everyone.
            ("a data folder closed to the users", lambda: DATA.chmod(0o700), (),
             [("FAIL     data folder: C:\\StoreData\\China\\ (owner ",
               "): BUILTIN\\Users may not list and enter it: give BUILTIN\\Users "
               "\"Read & execute\" on it")]),
            ("a price list closed to the users", lambda: (DATA / "Prices.txt").chmod(0o600), (),
             [("FAIL     price list: C:\\StoreData\\China\\Prices.txt: BUILTIN\\Users may not "
               "read it (owner ", "): give BUILTIN\\Users \"Read\" on it; a counter would say "
               "\"Unexpected error has occurred\"")]),
            ("no price list", remove(DATA / "Prices.txt"), (),
             ["FAIL     price list: C:\\StoreData\\China\\Prices.txt: no such file; a counter "
              "would say that a file it needs is missing"]),
            ("a price list with an error",
             write(DATA / "Prices.txt", seven("Ashgrove Rose", "twelve")), (),
             ["FAIL     price list: C:\\StoreData\\China\\Prices.txt: 0 records, 0 brands; "
              "7 errors, 0 warnings; a counter would not start with it"]),
            ("a brand lacking a price",
             write(DATA / "Prices.txt", seven("Marrowby Ivy").split(b"\r\n", 1)[1]), (),
             ["FAIL     price list: C:\\StoreData\\China\\Prices.txt: 6 records, 1 brand; 1 error, "
              "0 warnings; a counter would start, but some brands cannot be priced"]),
            # The exit code's trust rule, for what the counters read.
            ("a data folder anyone may change", lambda: DATA.chmod(0o777), (),
             ["FAIL     data folder: C:\\StoreData\\China\\: users other than the administrators "
              "could change what counters read: C:\\StoreData\\China may be changed by Everyone: "
              "allow Everyone no more than \"Read & execute\" on it (its Properties, Security)"]),
            ("a price list anyone may change", lambda: (DATA / "Prices.txt").chmod(0o666), (),
             [("FAIL     price list: C:\\StoreData\\China\\Prices.txt: 56 records, 8 brands; ",
               "; users other than the administrators could change it: C:\\StoreData\\China\\"
               "Prices.txt may be changed by Everyone: allow Everyone no more than")]),
            ("a picture anyone may change", lambda: (DATA / "Marrowby Ivy.gif").chmod(0o666), (),
             [("FAIL     pictures: 8 of 8 brands have a picture",
               "; users other than the administrators could change Marrowby Ivy.gif: "
               "C:\\StoreData\\China\\Marrowby Ivy.gif may be changed by Everyone")]),
            ("no exit code", lambda: SETTINGS.unlink(), (),
             [("FAIL     exit code: no exit code can be used: ",
               " Set one with: dishmere-admin set-exit-code (from a command prompt opened with "
               "\"Run as administrator\"). File > Exit would let nobody out.")]),
            ("an exit code file without a code", write(SETTINGS, b"[General]\n"), (),
             ["FAIL     exit code: no exit code can be used: "]),
            ("an exit code file anyone may change", lambda: SETTINGS.chmod(0o666), (),
             ["FAIL     exit code: no exit code can be used: C:\\ProgramData\\Dishmere\\"
              "installation.ini may be changed by Everyone"]),
        ]
        for what, change, options, expected in cases:
            with self.subTest(what):
                self.setUp()
                change()
                run = self.check(*options)
                out = run.stdout.decode()
                self.assertEqual(run.returncode, 1, out)
                failed = [each for each in out.splitlines() if each.startswith("FAIL ")]
                self.assertEqual(len(failed), len(expected), out)
                for line, wanted in zip(failed, expected):
                    # A line's start, or its start and the rest after the owner's name.
                    start, *rest = (wanted,) if isinstance(wanted, str) else wanted
                    self.assertTrue(line.startswith(start), out)
                    for part in rest:
                        self.assertIn(part, line)
                self.assertIn("A counter would not start or could not be left", out)

    def test_a_missing_picture_is_a_warning_only(self):
        (DATA / "Marrowby Ivy.gif").unlink()
        run = self.check()
        out = run.stdout.decode()
        self.assertEqual(run.returncode, 0, out)
        self.assertIn("warning  pictures: 7 of 8 brands have a picture", out)
        self.assertIn("missing: Marrowby Ivy.gif", out)


class SetExitPassword(Work):
    """set-exit-code run as Windows' administrator runs it: a warning only when the file or
    its folder is really open to another account. Under Wine the prefix's user is an elevated
    administrator, a file's owner is its Unix owner (another Unix user's file has an owner
    that is no administrator), and an access list is kept as the Unix mode, whose "others"
    are Everyone: an entry for BUILTIN\\Users is not kept, so Everyone stands for it here."""

    def setUp(self):
        super().setUp()
        self.folder = SETTINGS.parent
        shutil.rmtree(self.folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_warning_only_when_another_account_may_change_the_code(self):
        def made_by_hand():
            self.folder.mkdir(parents=True)

        def open_file():
            made_by_hand()
            SETTINGS.write_bytes(b"[General]\n")
            SETTINGS.chmod(0o666)

        def open_folder():
            made_by_hand()
            self.folder.chmod(0o777)

        def folder_of_another_user():
            if os.geteuid() != 0:
                self.skipTest("only root may give a folder to another Unix user")
            made_by_hand()
            os.chown(self.folder, 1000, 1000)

        folder = windows(self.folder)
        # What stands there before, and the warning (empty: none, and the code is used).
        cases = [
            ("no folder yet: it is made", lambda: None, ""),
            ("a folder made before", made_by_hand, ""),
            # The file is replaced whole, by one of the administrator's.
            ("a file Everyone may change", open_file, ""),
            ("a folder Everyone may change", open_folder,
             f"{folder} may be changed by Everyone, so the program will not use this code."),
            ("a folder of an account that is no administrator", folder_of_another_user,
             f"{folder} belongs to NT AUTHORITY\\ANONYMOUS LOGON, not to Administrators, so "
             "the program will not use this code."),
        ]
        for what, make, warning in cases:
            with self.subTest(what):
                shutil.rmtree(self.folder, ignore_errors=True)
                make()
                run = admin("set-exit-code", "--stdin", stdin=b"739153\n")
                self.assertEqual(run.returncode, 0, run.stderr.decode())
                self.assertEqual(run.stdout.decode().replace("\r\n", "\n"),
                                 f"The exit code is set in {windows(SETTINGS)}.\n")
                self.assertEqual(run.stderr.decode().replace("\r\n", "\n"),
                                 f"dishmere-admin: warning: {warning}\n" if warning else "")
                checked = admin("check-exit-code")
                self.assertEqual(checked.returncode, 1 if warning else 0,
                                 checked.stdout.decode() + checked.stderr.decode())


class Console(Work):
    """What a Windows console shows: Wine draws its console on the terminal it runs in, in
    UTF-8, so the characters the console holds can be read there."""

    def on_console(self, *arguments):
        main, secondary = pty.openpty()
        process = subprocess.Popen(["wine", str(ADMIN), *arguments], stdin=secondary,
                                   stdout=secondary, stderr=secondary, env=ENV)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        process.wait(timeout=60)
        os.close(main)
        # The console's drawing: line ends and the cursor moves around the text.
        return process.returncode, shown.decode("utf-8", "replace").replace("\r", "")

    def test_a_publish_shows_the_arrow_and_accents(self):
        self.publish(sample())
        source = write_folder(self.work / "new", version_b())
        status, shown = self.on_console("publish", "--dry-run", windows(source))
        self.assertEqual(status, 0, shown)
        self.assertIn("price changed: Quillmoor Azure, Plate: $42.00 \u2192 $44.50", shown)

    def test_an_error_shows_accents(self):
        status, shown = self.on_console("publish", "C:\\Caf\u00e9\\")
        self.assertEqual(status, 1, shown)
        self.assertIn("C:\\Caf\u00e9\\", shown)


class Spreadsheet(Work):
    """The spreadsheet round trip on Windows paths: export from the default list, import the
    table back, then what a Windows spreadsheet saves as "Unicode text"."""

    def test_export_then_import_gives_back_the_list_and_publish_takes_it(self):
        self.publish(sample())
        table = self.work / "Prices.csv"
        exported = admin("export", "--to", windows(table))
        self.assertEqual(exported.returncode, 0, exported.stderr)
        self.assertTrue(table.read_bytes().startswith(
            b"\xef\xbb\xbfBrand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,"
            b"Complete Place Setting\r\n"))
        self.assertIn("Maison C\u00e9landrine".encode(), table.read_bytes())
        back = self.work / "back" / "Prices.txt"
        back.parent.mkdir()
        imported = admin("import", windows(table), "--to", windows(back))
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertEqual(back.read_bytes(), (SAMPLE / "Prices.txt").read_bytes())
        for name, content in sample().items():
            if name != "Prices.txt":
                (back.parent / name).write_bytes(content)
        published = admin("publish", windows(back.parent), "--dry-run")
        self.assertEqual(published.returncode, 0, published.stderr)

    def test_an_import_over_a_list_held_open_waits_for_it_or_leaves_it_as_it_was(self):
        """A counter reading the list holds it open for a moment: the import waits for it to
        be closed. One held open throughout refuses the import, and the list stays whole."""
        table = self.work / "Prices.csv"
        self.assertEqual(admin("export", "--from", windows(SAMPLE / "Prices.txt"), "--to",
                               windows(table)).returncode, 0)
        target = self.work / "Prices.txt"
        old = b'"Old","Plate",1.00\r\n'

        target.write_bytes(old)
        holder = HeldOpen(target)
        try:
            held = admin("import", windows(table), "--to", windows(target))
        finally:
            holder.release()
        self.assertEqual(held.returncode, 1, held.stderr.decode())
        self.assertIn("it is left as it was", held.stderr.decode())
        self.assertEqual(target.read_bytes(), old)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["Prices.csv", "Prices.txt"])

        holder = HeldOpen(target)
        run = subprocess.Popen(["wine", str(ADMIN), "import", windows(table), "--to",
                                windows(target)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        try:
            # Released once the import has written its temporary file and meets the held list.
            deadline = time.monotonic() + 60
            while (not any(p.name.endswith(".new") for p in self.work.iterdir())
                   and run.poll() is None and time.monotonic() < deadline):
                time.sleep(0.01)
            time.sleep(0.3)
        finally:
            holder.release()
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err.decode())
        self.assertEqual(target.read_bytes(), (SAMPLE / "Prices.txt").read_bytes())

    def test_a_file_windows_would_not_write_as_asked_is_refused_in_one_line(self):
        """What --to may not be: a folder that does not exist, a device (whatever its case and
        extension, the superscript digits and the console's names too), a stream hidden in a
        file behind a colon, and the data folder by any name, also before any publish has
        been there. Nothing is written anywhere."""
        for name, content in sample().items():
            (DATA / name).write_bytes(content)
        table = self.work / "Prices.csv"
        self.assertEqual(admin("export", "--to", windows(table)).returncode, 0)
        work = windows(self.work)
        device = "is a device to Windows, not a file"
        data = "lies in the data folder C:\\StoreData\\China"
        cases = [
            (["export", "--to", "C:\\missing\\x.csv"],
             "the folder C:\\missing of --to C:\\missing\\x.csv does not exist"),
            (["export", "--to", "NUL"], device),
            (["export", "--to", work + "\\COM1.csv"], device),
            (["export", "--to", work + "\\com\u00b9.csv"], device),
            (["export", "--to", work + "\\LPT\u00b2"], device),
            (["export", "--to", work + "\\CONIN$"], device),
            (["import", windows(table), "--to", work + "\\conout$.txt"], device),
            (["export", "--to", work + "\\x:y.csv"], "has a colon in its file name"),
            (["export", "--to", "C:\\StoreData\\China\\Prices.txt"], data),
            (["import", windows(table), "--to", "C:\\StoreData\\China\\Prices.txt"], data),
            (["import", windows(table), "--to", "c:\\storedata\\CHINA\\new.txt"], data),
        ]
        for arguments, words in cases:
            with self.subTest(" ".join(arguments)):
                before = every_file(DRIVE_C / "StoreData"), every_file(self.work)
                run = admin(*arguments)
                said = run.stderr.decode("utf-8", "replace")
                self.assertEqual(run.returncode, 1, said)
                self.assertEqual(len(said.splitlines()), 1, said)
                self.assertTrue(said.startswith("dishmere-admin: "), said)
                self.assertIn(words.lower(), said.lower())  # a folder as named or as found
                self.assertEqual((every_file(DRIVE_C / "StoreData"), every_file(self.work)),
                                 before)

    def test_unicode_text_with_tabs_and_decimal_commas_is_read(self):
        table = self.work / "Prices.txt.tsv"
        rows = ["Brand\tPlate\tButter Plate\tSoup Bowl\tCup\tSaucer\tPlatter\t"
                "Complete Place Setting",
                "Maison C\u00e9landrine\t24,50\t12,75\t19,95\t15,50\t9,25\t48,00\t70,00"]
        table.write_bytes("\r\n".join(rows).encode("utf-16"))
        out = self.work / "Prices.txt"
        imported = admin("import", windows(table), "--to", windows(out))
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertIn('"Maison C\u00e9landrine","Plate",24.50\r\n'.encode(), out.read_bytes())
        self.assertIn('"Maison C\u00e9landrine","Complete Place Setting",70.00\r\n'.encode(),
                      out.read_bytes())


if __name__ == "__main__":
    unittest.main()
