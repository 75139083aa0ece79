"""dishmere-admin publish and rollback, run as an administrator runs them, on real folders:
what a publish says and changes, its refusals, a second publish while one runs, a publish
killed at every step (strace stops it at a chosen system call), a full disk and a read-only
data folder (small tmpfs mounts, as root)."""

import os
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
from pathlib import Path

ADMIN = os.environ.get("DISHMERE_ADMIN", "")
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
STRACE = shutil.which("strace")
# LeakSanitizer cannot work under ptrace: a sanitizer build traced by strace checks no leaks.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))
PIECES = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
          "Complete Place Setting"]


def sample():
    return {path.name: path.read_bytes() for path in SAMPLE.iterdir()
            if path.name == "Prices.txt" or path.suffix == ".gif"}


def seven(brand, price="12.50"):
    return "".join(f'"{brand}","{name}",{price}\r\n' for name in PIECES).encode()


def without_brand(prices, brand):
    return b"".join(line for line in prices.splitlines(keepends=True)
                    if not line.startswith(f'"{brand}",'.encode()))


# Three versions of a data folder: A is the sample; B drops a brand, adds one with its picture
# and changes a price; C changes more prices and replaces a picture that B kept.
def version_a():
    return sample()


def version_b():
    files = sample()
    prices = without_brand(files.pop("Prices.txt"), "Brackenholt Fern")
    del files["Brackenholt Fern.gif"]
    prices = prices.replace(b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",44.50')
    files["Prices.txt"] = prices + seven("Ashgrove Rose")
    files["Ashgrove Rose.gif"] = files["Marrowby Ivy.gif"]
    return files


def version_c():
    files = version_b()
    files["Prices.txt"] = files["Prices.txt"].replace(b'"Ashgrove Rose","Cup",12.50',
                                                      b'"Ashgrove Rose","Cup",13.25')
    files["Quillmoor Azure.gif"] = files["Wendlebury Frost.gif"]
    return files


def tiny_png():
    """A one-pixel PNG, which the program's reader reads as well as a GIF."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0\xff\0\0")) + chunk(b"IEND", b""))


def write_folder(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)
    return folder


def listing(folder):
    """Every file under the folder (hidden ones too) with its bytes and mode."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file():
            found[str(path.relative_to(folder))] = (path.read_bytes(), path.stat().st_mode & 0o777)
    return found


def live_files(folder):
    """What the program can read: Prices.txt and the pictures, by name."""
    return {path.name: path.read_bytes() for path in Path(folder).iterdir() if path.is_file()
            and not path.name.startswith(".")}


NOBODY = 65534


def admin(*arguments, wrapper=(), as_nobody=False):
    """The command as the administrator runs it, or as a user with no right to the folders."""
    who = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if as_nobody else {}
    return subprocess.run([*wrapper, ADMIN, *arguments], capture_output=True, text=True,
                          timeout=60, env=TRACED_ENV if wrapper else None, **who)


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
class Publishing(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="dishmere-publish-"))
        # Counter users must be able to reach what is checked here, as in a shop.
        self.root.chmod(0o755)
        self.target = write_folder(self.root / "target", version_a())
        os.chmod(self.target, 0o755)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def new_folder(self, files, name="new"):
        return write_folder(self.root / name, files)

    def publish(self, folder, *options, wrapper=()):
        return admin("publish", str(folder), "--to", str(self.target), *options, wrapper=wrapper)

    def rollback(self):
        return admin("rollback", "--to", str(self.target))

    def assert_holds(self, files):
        self.assertEqual(live_files(self.target), files)

    def test_dry_run_lists_each_change_and_changes_nothing(self):
        before = listing(self.target)
        run = self.publish(self.new_folder(version_b()), "--dry-run")
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [line.strip() for line in run.stdout.splitlines()]
        for expected in ["brand added: Ashgrove Rose",
                         "brand removed: Brackenholt Fern",
                         "price changed: Quillmoor Azure, Plate: $42.00 \u2192 $44.50",
                         "picture added: Ashgrove Rose.gif",
                         "picture removed: Brackenholt Fern.gif",
                         "1 brand added, 1 removed; 1 price changed; 1 picture written, "
                         "1 removed.",
                         "Dry run: nothing was changed."]:
            self.assertIn(expected, lines)
        self.assertEqual(listing(self.target), before)

    def test_the_listing_writes_every_amount_the_list_may_hold(self):
        """Prices at the ends of the money range, put into the live list by hand: the listing
        writes each exactly, the lowest (which has no positive counterpart) included."""
        cases = [("-922337203685477.5808", "-$922337203685477.5808"),
                 ("922337203685477.5807", "$922337203685477.5807"),
                 ("-0.0125", "-$0.0125"), ("0", "$0.00"), ("12.5", "$12.50"),
                 ("7.1230", "$7.123")]
        new = self.new_folder(version_a())
        for price, written in cases:
            with self.subTest(price):
                live = version_a()["Prices.txt"].replace(b'"Quillmoor Azure","Plate",42.00',
                                                         b'"Quillmoor Azure","Plate",' +
                                                         price.encode())
                (self.target / "Prices.txt").write_bytes(live)
                run = self.publish(new, "--dry-run")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f"  price changed: Quillmoor Azure, Plate: {written} \u2192 $42.00\n",
                              run.stdout)

    def test_rollback_dry_run_lists_what_would_change_back_and_changes_nothing(self):
        run = admin("rollback", "--to", str(self.target), "--dry-run")
        self.assertEqual(run.returncode, 1)
        self.assertIn("nothing to roll back to", run.stderr)
        self.assertEqual(self.publish(self.new_folder(version_b())).returncode, 0)
        before = listing(self.target)
        run = admin("rollback", "--to", str(self.target), "--dry-run")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        lines = [line.strip() for line in run.stdout.splitlines()]
        for expected in [f"Changes back to the previous version in {self.target}/:",
                         "brand added: Brackenholt Fern",
                         "brand removed: Ashgrove Rose",
                         "price changed: Quillmoor Azure, Plate: $44.50 \u2192 $42.00",
                         "picture added: Brackenholt Fern.gif",
                         "picture removed: Ashgrove Rose.gif",
                         "1 brand added, 1 removed; 1 price changed; 1 picture written, "
                         "1 removed.",
                         "Dry run: nothing was changed."]:
            self.assertIn(expected, lines)
        # Nothing written, the kept version and the state folder included, and no lock taken:
        # a user who may write nothing there sees the same.
        self.assertEqual(listing(self.target), before)
        self.assertEqual(sorted(p.name for p in (self.target / ".dishmere").iterdir()),
                         ["previous"])
        if os.geteuid() == 0:
            unprivileged = admin("rollback", "--to", str(self.target), "--dry-run",
                                 as_nobody=True)
            self.assertEqual((unprivileged.returncode, unprivileged.stdout), (0, run.stdout),
                             unprivileged.stderr)
        # A publish killed between its swaps of the kept version leaves it in previous.old/;
        # the rollback would take it from there, and so does the dry run, moving nothing.
        state = self.target / ".dishmere"
        (state / "previous").rename(state / "previous.old")
        killed = listing(self.target)
        again = admin("rollback", "--to", str(self.target), "--dry-run")
        self.assertEqual((again.returncode, again.stdout), (0, run.stdout), again.stderr)
        self.assertEqual(listing(self.target), killed)
        # What it listed is what the rollback then does.
        back = self.rollback()
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout.splitlines()[:-1], run.stdout.splitlines()[:-1])
        self.assert_holds(version_a())

    def test_publish_then_rollback_and_rollback_again(self):
        run = self.publish(self.new_folder(version_b()))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Published.", run.stdout)
        self.assert_holds(version_b())
        for path in self.target.iterdir():
            if path.is_file():
                self.assertEqual(path.stat().st_mode & 0o777, 0o644, path.name)
        # The replaced list and the removed picture are kept, and nothing else.
        kept = self.target / ".dishmere" / "previous"
        self.assertEqual(live_files(kept), {"Prices.txt": version_a()["Prices.txt"],
                                            "Brackenholt Fern.gif":
                                            version_a()["Brackenholt Fern.gif"]})
        # A picture not in the new folder is the one already there.
        partial = version_c()
        del partial["Wendlebury Frost.gif"], partial["Ashgrove Rose.gif"]
        run = self.publish(self.new_folder(partial, "partial"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("picture replaced: Quillmoor Azure.gif", run.stdout)
        self.assert_holds(version_c())

        run = self.rollback()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("price changed: Ashgrove Rose, Cup: $13.25 \u2192 $12.50", run.stdout)
        self.assert_holds(version_b())
        run = self.rollback()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_holds(version_c())

    def test_refusals_change_nothing(self):
        broken = version_b()
        broken["Prices.txt"] += b'"Ashgrove Rose","Plate" 12.50\r\n'
        unpriced = version_b()
        unpriced["Prices.txt"] = without_brand(unpriced["Prices.txt"], "Ashgrove Rose") + \
            seven("Ashgrove Rose")[:-40]
        no_picture = version_b()
        del no_picture["Ashgrove Rose.gif"]
        no_list = version_b()
        del no_list["Prices.txt"]
        early = version_b()
        early["Prices.txt"] = early["Prices.txt"].replace(b'"Quillmoor Azure","Plate",44.50',
                                                          b'"Quillmoor Azure","Plate",4x.50')
        # What is published, what it says, its refusal, and the pictures it says are missing
        # (only those in neither folder).
        cases = [
            ("a format error", broken, "error", "refused", []),
            ("a fault before most brands", early, "error", "refused", []),
            ("a brand without every price", unpriced, "error", "refused", []),
            ("a picture neither here nor there", no_picture,
             "Ashgrove Rose.gif, is neither in", "refused", ["Ashgrove Rose.gif"]),
            ("no list", no_list, "", "Prices.txt does not exist", []),
        ]
        before = listing(self.target)
        for number, (what, files, said, refusal, missing) in enumerate(cases):
            with self.subTest(what):
                run = self.publish(self.new_folder(files, f"case{number}"))
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(said, run.stdout + run.stderr)
                self.assertIn(refusal, run.stderr)
                self.assertIn("nothing was changed", run.stderr)
                self.assertEqual([line.split('the picture "')[1].split('"')[0]
                                  for line in run.stdout.splitlines()
                                  if " is missing; put it in " in line], missing, run.stdout)
                self.assertEqual({k: v for k, v in listing(self.target).items()
                                  if not k.startswith(".dishmere")},
                                 {k: v for k, v in before.items()})
        with self.subTest("no previous version"):
            run = self.rollback()
            self.assertEqual(run.returncode, 1)
            self.assertIn("nothing to roll back to", run.stderr)
            self.assertEqual(live_files(self.target), version_a())

    def test_only_regular_files_are_copied_and_no_link_is_followed(self):
        """A folder published from may be a clerk's home or a stick: what stands in place of
        the list or a picture there (or in the data folder, for one taken from there) is
        copied only when it is a regular file, and a picture only when it is a GIF."""
        secret = self.root / "elsewhere" / "secret"
        secret.parent.mkdir()
        secret.write_bytes(b"root:only root may read this\n")
        secret.chmod(0o600)
        png = tiny_png()
        def link_to(target):
            return lambda path: path.symlink_to(target)

        def fifo(path):
            os.mkfifo(path)

        def device(path):
            if os.geteuid() != 0:
                self.skipTest("only root may make a device node")
            os.mknod(path, 0o644 | stat.S_IFCHR, os.makedev(1, 3))

        picture = "Brackenholt Fern.gif"
        # The file, what is put in its place, in which folder, and what the refusal says.
        cases = [
            ("a picture linked to a file outside", picture, link_to(secret), "source",
             f"{picture} is a symbolic link: publish copies no link"),
            ("a picture linked to another in the folder", picture, link_to("Marrowby Ivy.gif"),
             "source", f"{picture} is a symbolic link"),
            ("the list linked to another", "Prices.txt", link_to(self.root / "other.txt"),
             "source", "Prices.txt is a symbolic link"),
            ("a FIFO in a picture's place", picture, fifo, "source", f"{picture} is a FIFO"),
            ("a folder in a picture's place", picture, lambda path: path.mkdir(), "source",
             f"{picture} is a folder"),
            ("a device in a picture's place", picture, device, "source", f"{picture} is a device"),
            ("a PNG named .gif", picture, lambda path: path.write_bytes(png), "source",
             f"{picture} is a PNG picture, not a GIF: save it as a GIF"),
            ("a picture the program cannot read", picture,
             lambda path: path.write_bytes(b"GIF89a" + b"\0" * 20), "source",
             f"{picture} is no picture the program can read"),
            ("a picture taken from the data folder linked outside", picture, link_to(secret),
             "target", f"{picture} is a symbolic link"),
        ]
        (self.root / "other.txt").write_bytes(version_b()["Prices.txt"])
        for number, (what, name, make, where, refusal) in enumerate(cases):
            with self.subTest(what):
                shutil.rmtree(self.target)
                write_folder(self.target, version_a())
                files = version_c()
                files["Prices.txt"] = version_a()["Prices.txt"]
                files[picture] = version_a()["Marrowby Ivy.gif"]
                if where == "target":
                    del files[picture]
                folder = self.new_folder(files, f"shape{number}")
                place = (folder if where == "source" else self.target) / name
                place.unlink()
                make(place)
                before = listing(self.target)
                run = admin("publish", str(folder), "--to", str(self.target))
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(refusal, run.stderr)
                self.assertIn("nothing was changed", run.stderr)
                self.assertEqual({k: v for k, v in listing(self.target).items()
                                  if not k.startswith(".dishmere")}, before)
                for path in self.target.rglob("*"):
                    if path.is_file() and not path.is_symlink():
                        self.assertNotIn(b"only root may read", path.read_bytes(), path)

    @unittest.skipUnless(os.geteuid() == 0, "root may enter any folder; a counter user may not")
    def test_a_data_folder_the_counter_users_cannot_enter_is_refused(self):
        """The folder itself or one above it closed to other users: a counter could not read
        the list there, so neither publish nor rollback puts one there, and a dry run says
        the same. A folder they may enter but not list is fine."""
        self.assertEqual(self.publish(self.new_folder(version_b())).returncode, 0)
        new = self.new_folder(version_c(), "c")
        cases = [("the data folder", self.target, 0o700,
                  f"refused: {self.target}/ (owner root, mode 0700): counter users may not "
                  f"enter it: chmod a+rx \"{self.target}/\"; nothing was changed in "
                  f"{self.target}/."),
                 ("the folder above it", self.root, 0o700,
                  f"counter users may not enter the folder {self.root} (owner root, mode "
                  f"0700)"),
                 ("a data folder that may be entered, not listed", self.target, 0o711, None)]
        for what, folder, mode, refusal in cases:
            for command in (("publish", str(new)), ("publish", str(new), "--dry-run"),
                            ("rollback",)):
                with self.subTest(what, command=command):
                    folder.chmod(mode)
                    try:
                        before = listing(self.target)
                        run = admin(*command, "--to", str(self.target))
                    finally:
                        folder.chmod(0o755)
                    if refusal is None:
                        self.assertEqual(run.returncode, 0, run.stderr)
                        continue
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn(refusal, run.stderr)
                    self.assertEqual(listing(self.target), before)

    @unittest.skipUnless(os.geteuid() == 0, "running it as another user needs root")
    def test_a_user_who_may_not_write_the_data_folder_is_told_to_run_it_as_root(self):
        new = self.new_folder(version_b())
        lock = self.target / ".dishmere" / "publish.lock"
        said = (f"dishmere-admin: cannot lock {lock}: permission denied; nothing was changed "
                f"in {self.target}/. Run it as root: sudo dishmere-admin ")
        # Before the first publish (no state folder to lock in yet) and after one.
        for first in (False, True):
            with self.subTest("after a publish" if first else "before any publish"):
                if first:
                    self.assertEqual(self.publish(new).returncode, 0)
                before = listing(self.target)
                run = admin("publish", str(new), "--to", str(self.target), as_nobody=True)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (1, "", said + f"publish {new} --to {self.target}\n"))
                run = admin("rollback", "--to", str(self.target), as_nobody=True)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (1, "", said + f"rollback --to {self.target}\n"))
                self.assertEqual(listing(self.target), before)

    @unittest.skipUnless(STRACE, "strace is not installed")
    def test_a_second_publish_while_one_runs_is_refused(self):
        # The first publish is stopped at its first rename, holding the lock.
        first = subprocess.Popen(
            [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=rename",
             "-e", "inject=rename:signal=SIGSTOP:when=1",
             ADMIN, "publish", str(self.new_folder(version_b())), "--to", str(self.target)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=TRACED_ENV)
        try:
            admin_pid = self.stopped_child(first.pid)
            second = self.publish(self.new_folder(version_c(), "other"))
            self.assertEqual(second.returncode, 1)
            self.assertIn("another publish or rollback is changing", second.stderr)
            self.assertIn(f"process {admin_pid}", second.stderr)
            rollback = self.rollback()
            self.assertEqual(rollback.returncode, 1)
            self.assertIn("another publish or rollback is changing", rollback.stderr)
            # Until it goes on: a SIGCONT that came before its stop would be lost.
            deadline = time.monotonic() + 60
            while first.poll() is None and time.monotonic() < deadline:
                try:
                    os.kill(admin_pid, signal.SIGCONT)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            out, err = first.communicate(timeout=10)
            self.assertEqual(first.returncode, 0, err)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        self.assert_holds(version_b())
        # Once it has finished, the next one goes ahead.
        self.assertEqual(self.publish(self.root / "other").returncode, 0)
        self.assert_holds(version_c())

    def test_a_lock_is_taken_over_only_when_no_run_can_hold_it(self):
        """What stands at publish.lock, and what the next publish makes of it. A file that
        names no process is what a run killed while taking the lock leaves (or one taking it
        right now): a second old and held by no process, it is taken over."""
        import fcntl
        lock = self.target / ".dishmere" / "publish.lock"
        host = os.uname().nodename
        dead = self.dead_pid()
        # What is there, whether a process holds it natively, and the refusal (None: the
        # publish goes through).
        cases = [
            ("a nameless file left a while ago", b"", 5, False, None),
            ("a nameless file a process holds", b"", 5, True, "is starting to change"),
            ("a nameless file made just now", b"", 0, False, "is starting to change"),
            ("a lock of a process of this machine that is gone",
             f"{dead}\ndishmere-admin\n{host}\n".encode(), 5, False, None),
            ("a lock of another machine", b"4242\ndishmere-admin\ncounter2\n", 5, False,
             f"(process 4242 on counter2); nothing was changed. Try again once it has "
             f"finished. If no publish or rollback runs on counter2 any longer, remove {lock}."),
        ]
        new = self.new_folder(version_b())
        for what, content, age, held, refusal in cases:
            with self.subTest(what):
                shutil.rmtree(self.target)
                write_folder(self.target, version_a())
                lock.parent.mkdir()
                lock.write_bytes(content)
                os.utime(lock, (time.time() - age, time.time() - age))
                holder = open(lock, "rb") if held else None
                if holder:
                    fcntl.flock(holder, fcntl.LOCK_EX)
                try:
                    run = self.publish(new)
                finally:
                    if holder:
                        holder.close()
                if refusal is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assert_holds(version_b())
                    self.assertFalse(lock.exists())
                else:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn(refusal, run.stderr)
                    self.assertIn("nothing was changed", run.stderr)
                    self.assert_holds(version_a())
                    self.assertEqual(lock.read_bytes(), content)
                    if b"counter2" not in content:
                        self.assertNotIn("remove", run.stderr)

    def dead_pid(self):
        """The number of a process that has ended."""
        child = subprocess.Popen(["true"])
        child.wait()
        return child.pid

    def test_of_ten_publishes_at_once_each_runs_or_is_refused_without_advice_to_remove_the_lock(
            self):
        folders = [self.new_folder(version_b() if n % 2 else version_c(), f"n{n}")
                   for n in range(10)]
        runs = [subprocess.Popen([ADMIN, "publish", str(folder), "--to", str(self.target)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for folder in folders]
        outcomes = [(run.wait(timeout=120), *run.communicate()) for run in runs]
        self.assertIn(0, [status for status, _, _ in outcomes])
        for status, out, err in outcomes:
            if status == 0:
                self.assertIn("Published.", out)
                continue
            self.assertEqual(status, 1, err)
            self.assertRegex(err, r"another publish or rollback is (changing .* \(process [1-9]"
                                  r"[0-9]* on [^)]+\)|starting to change)")
            self.assertNotIn("remove", err)
        self.assertIn(live_files(self.target), (version_b(), version_c()))
        self.assertFalse((self.target / ".dishmere" / "publish.lock").exists())

    def stopped_child(self, tracer):
        """The publish under strace, once it has written its files and so holds the lock; it
        stops at the rename that follows."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if (self.target / ".Prices.txt.publishing").exists():
                for entry in Path("/proc").iterdir():
                    try:
                        status = (entry / "status").read_text()
                    except OSError:
                        continue
                    if f"\nPPid:\t{tracer}\n" in status:
                        return int(entry.name)
            time.sleep(0.02)
        self.fail("the first publish never reached its first rename")

    @unittest.skipUnless(STRACE, "strace is not installed")
    def test_a_publish_killed_at_any_step_leaves_a_working_list_and_rollback(self):
        versions = {"A": version_a(), "B": version_b(), "C": version_c()}
        lists = {name: files["Prices.txt"] for name, files in versions.items()}
        # The steps that change the disk: every rename, sync, removal and new folder, as the
        # system calls of a full publish from B to C count them.
        calls = ["rename", "fsync", "unlink", "rmdir", "mkdir", "openat"]
        counts = {}
        self.reset_to_b()
        trace = subprocess.run(
            [STRACE, "-f", "-qq", "-o", str(self.root / "trace"), "-e",
             "trace=" + ",".join(calls), ADMIN, "publish", str(self.new_folder(version_c(), "c")),
             "--to", str(self.target)], capture_output=True, text=True, timeout=60,
            env=TRACED_ENV)
        self.assertEqual(trace.returncode, 0, trace.stderr)
        for line in (self.root / "trace").read_text().splitlines():
            call = line.split()[1].split("(")[0]
            if call == "openat" and "O_CREAT" not in line:
                continue
            counts[call] = counts.get(call, 0) + 1
        self.assertGreaterEqual(counts.get("rename", 0), 4, counts)
        kill_points = [(call, when) for call in calls for when in range(1, counts.get(call, 0) + 1)]
        outcomes = set()
        for call, when in kill_points:
            with self.subTest(f"killed at {call} #{when}"):
                self.reset_to_b()
                injected = "inject=" + call + ":signal=SIGKILL:when=" + str(when)
                if call == "openat":
                    # Only the files it creates: the other opens change nothing on disk.
                    run = self.publish(self.root / "c", wrapper=(
                        STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(self.target),
                        "-e", "trace=openat", "-e", injected))
                else:
                    run = self.publish(self.root / "c", wrapper=(
                        STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                        "-e", injected))
                # The list is the old one or the new one, and the program reads it whole.
                held = next(name for name, text in lists.items()
                            if (self.target / "Prices.txt").read_bytes() == text)
                self.assertIn(held, ("B", "C"))
                if held == "C":
                    # Every picture went in before the list did.
                    self.assertEqual(live_files(self.target), version_c())
                outcomes.add((run.returncode, held))
                check = admin("check-prices", str(self.target))
                self.assertEqual(check.returncode, 0, check.stdout)
                # Rollback works and gives a whole version: its list with its own pictures.
                back = self.rollback()
                self.assertEqual(back.returncode, 0, back.stdout + back.stderr)
                now = next(name for name, text in lists.items()
                           if (self.target / "Prices.txt").read_bytes() == text)
                self.assertEqual(live_files(self.target), versions[now])
                self.assertIn(now, ("A", "B"))
                # And the next publish completes.
                again = self.publish(self.root / "c")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assert_holds(version_c())
                self.assertEqual(sorted(p.name for p in (self.target / ".dishmere").iterdir()),
                                 ["previous"])
        # The table reached both sides of the switch.
        self.assertIn("B", {held for _, held in outcomes})
        self.assertIn("C", {held for _, held in outcomes})

    def reset_to_b(self):
        shutil.rmtree(self.target)
        write_folder(self.target, version_a())
        run = self.publish(self.new_folder(version_b(), "b"))
        self.assertEqual(run.returncode, 0, run.stderr)


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class PublishingOnAFileSystemThatRefuses(unittest.TestCase):
    """A data folder on its own small tmpfs (128 KiB: the sample takes 19 pages), full or
    read-only."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="dishmere-publish-"))
        # Counter users must be able to reach what is checked here, as in a shop.
        self.root.chmod(0o755)
        self.target = self.root / "target"
        self.target.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", str(self.target)],
                       check=True)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(subprocess.run, ["umount", str(self.target)], check=True)
        write_folder(self.target, version_a())
        self.new = write_folder(self.root / "new", version_c())

    def assert_refused_unchanged(self, before, reason, command=("publish",)):
        if command == ("publish",):
            command = ("publish", str(self.new))
        run = admin(*command, "--to", str(self.target))
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn(reason, run.stderr)
        self.assertRegex(run.stderr, "nothing was changed|the old price list is still in place")
        self.assertEqual({k: v for k, v in listing(self.target).items()
                          if not k.startswith(".dishmere")},
                         {k: v for k, v in before.items() if not k.startswith(".dishmere")})
        check = admin("check-prices", str(self.target))
        self.assertEqual(check.returncode, 0, check.stdout)

    def test_a_full_disk_leaves_the_old_list_and_pictures(self):
        # Fill what is left, so that the new pictures and the kept version cannot fit.
        filler = self.target / "filler"
        with open(filler, "wb", buffering=0) as out:
            try:
                while True:
                    out.write(b"\0" * 4096)
            except OSError:
                pass
        # Room for a few small files, not for the kept version and the new pictures.
        os.truncate(filler, max(0, filler.stat().st_size - 8 * 1024))
        before = listing(self.target)
        self.assert_refused_unchanged(before, "No space left on device")
        self.assertEqual([p.name for p in self.target.iterdir() if p.name.endswith(".publishing")],
                         [])
        # With room again, the same publish goes through.
        filler.unlink()
        run = admin("publish", str(self.new), "--to", str(self.target))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(live_files(self.target), version_c())

    def test_a_read_only_data_folder_is_left_as_it_was_and_said_to_be_read_only(self):
        read_only = (f"dishmere-admin: cannot lock {self.target}/.dishmere/publish.lock: "
                     f"{self.target}/ is on a read-only file system; nothing was changed in "
                     f"{self.target}/.\n")
        self.addCleanup(subprocess.run, ["mount", "-o", "remount,rw", str(self.target)])
        # Before the first publish (no state folder to lock in yet) and after one.
        for first in (False, True):
            with self.subTest("after a publish" if first else "before any publish"):
                if first:
                    subprocess.run(["mount", "-o", "remount,rw", str(self.target)], check=True)
                    run = admin("publish", str(self.root / "new"), "--to", str(self.target))
                    self.assertEqual(run.returncode, 0, run.stderr)
                before = listing(self.target)
                subprocess.run(["mount", "-o", "remount,ro", str(self.target)], check=True)
                for command in (("publish",), ("rollback",)):
                    self.assert_refused_unchanged(before, read_only, command)


if __name__ == "__main__":
    unittest.main()
