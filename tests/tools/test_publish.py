"""dishmere-admin publish and rollback, run as an administrator runs them, on real folders:
what a publish says and changes, its refusals, a second publish while one runs, a publish
killed at every step (strace stops it at a chosen system call), a full disk and a read-only
data folder (small tmpfs mounts, as root)."""

import hashlib
import json
import os
import re
import shutil
import signal
import stat
import struct
import sys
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


def checksum(content):
    return hashlib.sha256(content).hexdigest()


def state_of(files):
    """A version as the store keeps it: the list's checksum, and each picture's by name."""
    return (checksum(files["Prices.txt"]),
            {name: checksum(content) for name, content in files.items() if name != "Prices.txt"})


def kept_versions(target):
    """Every version in the data folder's store, by number, as state_of gives it."""
    found = {}
    for path in (Path(target) / ".dishmere" / "versions").iterdir():
        if not path.name.isdigit():
            continue
        lines = path.read_text(encoding="utf-8").splitlines()
        pictures = {}
        for line in lines:
            if line.startswith("picture "):
                _, sha, name = line.split(" ", 2)
                pictures[name] = sha
        found[int(path.name)] = (next(line[5:] for line in lines if line.startswith("list ")),
                                 pictures)
    return found


NOBODY = 65534


def admin(*arguments, wrapper=(), as_nobody=False):
    """The command as the administrator runs it, or as a user with no right to the folders."""
    who = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if as_nobody else {}
    env = TRACED_ENV if wrapper else None
    if as_nobody:  # a temporary folder that user may write in, as any user has
        env = dict(os.environ, TMPDIR="/tmp")
    return subprocess.run([*wrapper, ADMIN, *arguments], capture_output=True, text=True,
                          timeout=60, env=env, **who)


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
        self.assertRegex(lines[0], r"^Changes back to version 1 \(\d{4}-\d\d-\d\d \d\d:\d\d\) in "
                         + re.escape(f"{self.target}/:") + "$")
        for expected in ["brand added: Brackenholt Fern",
                         "brand removed: Ashgrove Rose",
                         "price changed: Quillmoor Azure, Plate: $44.50 \u2192 $42.00",
                         "picture added: Brackenholt Fern.gif",
                         "picture removed: Ashgrove Rose.gif",
                         "1 brand added, 1 removed; 1 price changed; 1 picture written, "
                         "1 removed.",
                         "Dry run: nothing was changed."]:
            self.assertIn(expected, lines)
        # Nothing written, the kept versions and the store included, and no lock taken: a user
        # who may write nothing there sees the same.
        self.assertEqual(listing(self.target), before)
        self.assertEqual(sorted(p.name for p in (self.target / ".dishmere").iterdir()),
                         ["files", "versions"])
        if os.geteuid() == 0:
            unprivileged = admin("rollback", "--to", str(self.target), "--dry-run",
                                 as_nobody=True)
            self.assertEqual((unprivileged.returncode, unprivileged.stdout), (0, run.stdout),
                             unprivileged.stderr)
        # What it listed is what the rollback then does.
        back = self.rollback()
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout.splitlines()[:-1], run.stdout.splitlines()[:-1])
        self.assert_holds(version_a())

    def test_publish_then_rollback_and_rollback_again(self):
        run = self.publish(self.new_folder(version_b()))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Published as version 2.", run.stdout)
        self.assertIn(f"The list it replaced is kept as version 1 in {self.target}/.dishmere/;",
                      run.stdout)
        self.assert_holds(version_b())
        for path in self.target.iterdir():
            if path.is_file():
                self.assertEqual(path.stat().st_mode & 0o777, 0o644, path.name)
        # The list found in place and the one published, each with every picture its brands
        # have, each picture once, every file readable by the counter users.
        self.assertEqual(kept_versions(self.target),
                         {1: state_of(version_a()), 2: state_of(version_b())})
        files = self.target / ".dishmere" / "files"
        self.assertEqual(sorted(p.name for p in files.iterdir()),
                         sorted({checksum(content) for content in
                                 [*version_a().values(), *version_b().values()]}))
        for path in (self.target / ".dishmere").rglob("*"):
            self.assertEqual(path.stat().st_mode & 0o777, 0o755 if path.is_dir() else 0o644,
                             path)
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

    def summary_of(self, run):
        """The summary line a publish or rollback printed."""
        return next(line for line in run.stdout.splitlines()
                    if re.match(r"\d+ brands? added, ", line))

    def test_history_lists_each_version_and_rollback_puts_back_any_of_them(self):
        empty = admin("history", "--to", str(self.root / "new"))
        self.assertEqual(empty.returncode, 1, empty.stdout)
        self.root.joinpath("empty").mkdir()
        empty = admin("history", "--to", str(self.root / "empty"))
        self.assertEqual((empty.returncode, empty.stderr), (0, ""))
        self.assertIn("No version is kept in", empty.stdout)

        said = {}
        for number, files in ((2, version_b()), (3, version_c())):
            run = self.publish(self.new_folder(files, f"v{number}"))
            self.assertEqual(run.returncode, 0, run.stderr)
            said[number] = self.summary_of(run)
        history = admin("history", "--to", str(self.target))
        self.assertEqual((history.returncode, history.stderr), (0, ""))
        lines = history.stdout.splitlines()
        when = r"\d{4}-\d\d-\d\d \d\d:\d\d"
        self.assertRegex(lines[0], r"^Versions of .*Prices\.txt, oldest first \(the last \d+ are "
                                   r"kept\):$")
        self.assertRegex(lines[1], rf"^   1  {when}  found in place: 8 brands, 56 prices\.$")
        for number in (2, 3):
            self.assertRegex(lines[number],
                             rf"^   {number}  {when}  (\S+ as )?root  published from "
                             + re.escape(str(self.root / f"v{number}")) + ": "
                             + re.escape(said[number]) + ("  \\(live\\)$" if number == 3 else "$"))
        self.assertEqual(len(lines), 5, history.stdout)

        # Any version back, each a version of its own; without a number, the one live before.
        before = listing(self.target)
        dry = admin("rollback", "1", "--to", str(self.target), "--dry-run")
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertIn("price changed: Quillmoor Azure, Plate: $44.50 \u2192 $42.00", dry.stdout)
        self.assertEqual(listing(self.target), before)
        for asked, holds, live in [("1", version_a(), 4), (None, version_c(), 5),
                                   ("2", version_b(), 6), ("6", version_b(), 6)]:
            with self.subTest(asked=asked):
                run = admin("rollback", *([asked] if asked else []), "--to", str(self.target))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assert_holds(holds)
                self.assertEqual(max(kept_versions(self.target)), live)
        self.assertIn("Nothing to change", run.stdout)
        lines = admin("history", "--to", str(self.target)).stdout.splitlines()
        self.assertRegex(lines[4], rf"^   4  {when}  (\S+ as )?root  rolled back to version 1: ")
        self.assertRegex(lines[6], r"rolled back to version 2: .*  \(live\)$")
        # A number that no version has, or no number at all.
        for asked, status, said in [("9", 1, "no version 9 is kept in"),
                                    ("x", 2, "rollback needs the number of a version, not 'x'"),
                                    ("0", 2, "not '0'")]:
            with self.subTest(asked=asked):
                before = listing(self.target)
                run = admin("rollback", asked, "--to", str(self.target))
                self.assertEqual(run.returncode, status, run.stdout)
                self.assertIn(said, run.stderr)
                self.assertEqual(listing(self.target), before)

    def test_a_list_put_there_by_hand_is_kept_before_it_is_replaced(self):
        self.assertEqual(self.publish(self.new_folder(version_b())).returncode, 0)
        by_hand = version_c()
        write_folder(self.target, by_hand)
        (self.target / "Ashgrove Rose.gif").write_bytes(by_hand["Ashgrove Rose.gif"])
        run = self.publish(self.new_folder(version_b(), "b-again"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("The list it replaced is kept as version 3", run.stdout)
        history = admin("history", "--to", str(self.target)).stdout
        self.assertRegex(history, r"\n   3  .*  found in place: 0 brands added, 0 removed; "
                                  r"1 price changed; 1 picture written, 0 removed\.\n")
        self.assertEqual(admin("rollback", "--to", str(self.target)).returncode, 0)
        self.assert_holds(by_hand)

    def test_versions_past_the_limit_go_oldest_first_with_the_files_only_they_had(self):
        history = admin("history", "--to", str(self.target))
        self.assertEqual(history.returncode, 0)
        first = self.publish(self.new_folder(version_b()))
        limit = int(re.search(r"the last (\d+) are kept", admin(
            "history", "--to", str(self.target)).stdout).group(1))
        folder = self.new_folder(version_b(), "next")
        list_b = version_b()["Prices.txt"]
        for number in range(3, limit + 6):
            # Each its own price, and its own picture for Ashgrove Rose.
            (folder / "Prices.txt").write_bytes(list_b.replace(
                b'"Ashgrove Rose","Cup",12.50', f'"Ashgrove Rose","Cup",{number}.00'.encode()))
            (folder / "Ashgrove Rose.gif").write_bytes(version_b()["Ashgrove Rose.gif"][:-1] +
                                                       bytes([number % 256]) + b";")
            run = self.publish(folder)
            self.assertEqual(run.returncode, 0, run.stderr)
        kept = kept_versions(self.target)
        self.assertEqual(sorted(kept), list(range(6, limit + 6)))
        named = {sha for list_sha, pictures in kept.values()
                 for sha in [list_sha, *pictures.values()]}
        self.assertEqual({p.name for p in (self.target / ".dishmere" / "files").iterdir()}, named)
        self.assertEqual(admin("rollback", "6", "--to", str(self.target)).returncode, 0)
        self.assertIn(b'"Ashgrove Rose","Cup",6.00', (self.target / "Prices.txt").read_bytes())
        self.assertEqual(first.returncode, 0)

    def test_rollback_refuses_a_version_that_is_not_as_it_was_kept_or_would_not_work(self):
        """Versions 1 (the sample, found in place), 2 (B) and 3 (C, live); each case damages
        one or makes one that the program could not use, and rolling back to it is refused
        with the reason, changing nothing."""
        b = version_b()
        quillmoor_a = checksum(version_a()["Quillmoor Azure.gif"])  # versions 1 and 2 only

        def kept_file(sha):
            return self.target / ".dishmere" / "files" / sha

        def truncate(path, by=4):
            return lambda: os.truncate(path, path.stat().st_size - by) or 2

        def write(path, content):
            return lambda: path.write_bytes(content) and 2

        def remove(path):
            return lambda: path.unlink() or 2

        def found(files, remove_picture=None):
            """Files put in place by hand: the next publish keeps them as version 4."""
            def make():
                write_folder(self.target, files)
                if remove_picture:
                    (self.target / remove_picture).unlink()
                self.assertEqual(self.publish(self.root / "c").returncode, 0)
                return 4
            return make

        twice = dict(b, **{"Prices.txt": b["Prices.txt"] + b'"Ashgrove Rose","Cup",9.00\r\n'})
        # What is done, and what the refusal says.
        cases = [
            ("its list cut short", lambda: truncate(kept_file(checksum(b["Prices.txt"])))(),
             "has changed since it was kept"),
            ("its list gone", lambda: remove(kept_file(checksum(b["Prices.txt"])))(),
             "is missing"),
            ("a picture changed since it was kept",
             lambda: write(kept_file(quillmoor_a), b"GIF89a changed")(),
             "the picture Quillmoor Azure.gif: "),
            ("a picture gone", lambda: remove(kept_file(quillmoor_a))(),
             f"{quillmoor_a} is missing"),
            ("its own file cut short",
             lambda: truncate(self.target / ".dishmere" / "versions" / "2", 10)(),
             "version 2 cannot be read (it "),
            ("a price given twice", found(twice), "error: "),
            ("a picture its list needs", found(b, "Ashgrove Rose.gif"),
             'the picture of "Ashgrove Rose", Ashgrove Rose.gif, is not in version 4'),
            ("the last record cut short", found(dict(b, **{"Prices.txt": b["Prices.txt"][:-4]})),
             "the last record has no line end"),
        ]
        for what, damage, refusal in cases:
            with self.subTest(what):
                shutil.rmtree(self.target)
                write_folder(self.target, version_a())
                for files, name in ((version_b(), "b"), (version_c(), "c")):
                    self.assertEqual(self.publish(self.new_folder(files, name)).returncode, 0)
                version = damage()
                before = listing(self.target)
                run = admin("rollback", str(version), "--to", str(self.target))
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(refusal, run.stdout + run.stderr)
                self.assertIn("refused: ", run.stderr)
                self.assertIn("nothing was changed", run.stderr)
                self.assertEqual(listing(self.target), before)

    def test_the_one_previous_version_of_an_older_publish_becomes_a_version_before_the_live_one(
            self):
        """What an older publish kept in .dishmere/previous/: the list it replaced with the
        pictures it replaced or removed (the others are the live ones), and, for a publish
        stopped while it swapped folders, the one before in previous.old/. Each becomes a
        version before the live files (never lost to a clean-up), previous/ goes once they are
        kept, and the rollback puts back the list the last finished publish replaced."""
        a, b = version_a(), version_b()
        previous_of_b = {"Prices.txt": a["Prices.txt"],
                         "Brackenholt Fern.gif": a["Brackenholt Fern.gif"]}
        # The folders in .dishmere, what is live, and what rollback then puts back.
        cases = [
            ("the previous version", {"previous": previous_of_b}, b, a),
            ("stopped after the swap, before its list (previous/ is the live list)",
             {"previous.old": previous_of_b, "previous": {"Prices.txt": b["Prices.txt"]}}, b, a),
            ("stopped between the swaps", {"previous.old": previous_of_b,
                                           "previous.new": {"Prices.txt": b["Prices.txt"]}}, b, a),
            ("a cut list is refused, and kept", {"previous": dict(
                previous_of_b, **{"Prices.txt": a["Prices.txt"][:-4]})}, b, None),
        ]
        for what, folders, live, back in cases:
            with self.subTest(what):
                shutil.rmtree(self.target)
                write_folder(self.target, live)
                for name, files in folders.items():
                    write_folder(self.target / ".dishmere" / name, files)
                history = admin("history", "--to", str(self.target))
                self.assertEqual(history.returncode, 0, history.stderr)
                # Version 2 is the live files: found in place, or the kept list when it is
                # the live one.
                self.assertRegex(history.stdout,
                                 r"\n   1  .*  kept by a publish before the history: 8 brands, "
                                 r"56 prices\.  \(kept from the next publish or rollback\)\n"
                                 r"   2  .*  (found in place|kept by a publish before the history): "
                                 r"1 brand added, 1 removed; \d prices? changed; 1 picture "
                                 r"written, 1 removed\.  \(live; kept from the next publish or "
                                 r"rollback\)\n")
                run = self.rollback()
                if back is None:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn("the last record has no line end", run.stdout)
                    self.assertIn("refused: version 1 Prices.txt has 1 error (above)", run.stderr)
                    self.assertTrue((self.target / ".dishmere" / "previous").is_dir())
                    self.assertEqual(self.publish(self.new_folder(version_c(), "c")).returncode, 0)
                    self.assertEqual(kept_versions(self.target)[1][0],
                                     checksum(a["Prices.txt"][:-4]))
                    continue
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assert_holds(back)
                self.assertEqual(sorted(p.name for p in (self.target / ".dishmere").iterdir()),
                                 ["files", "versions"])
                self.assertEqual(kept_versions(self.target),
                                 {1: state_of(a), 2: state_of(b), 3: state_of(a)})
                self.assertEqual(self.rollback().returncode, 0)
                self.assert_holds(live)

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
                self.assertIn("Published as version ", out)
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

# Run in a mount namespace of its own: an empty tmpfs on /run/user and on the nearest folder
# above this build's data folder that exists, so that the publish goes where this machine's
# counters read, and the counters' locks are the ones this script holds. Prints what each
# publish said, as JSON.
IN_A_NAMESPACE_OF_ITS_OWN = r"""
import fcntl, json, os, shutil, subprocess, sys, time
admin, data, sample, other = sys.argv[1:5]
top = data.rstrip("/")
while not os.path.isdir(top):
    top = os.path.dirname(top)
for place in (top, "/run/user"):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", place], check=True)
os.makedirs(data, mode=0o755)
os.chmod(data, 0o755)

def lock_folder(uid):
    folder = f"/run/user/{uid}"
    os.makedirs(folder, exist_ok=True)
    os.chown(folder, uid, uid)
    os.chmod(folder, 0o700)
    return folder

def hold(path):
    ready, tell = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(1)  # the test reads standard output to its end
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.write(fd, f"{os.getpid()}\ndishmere\n{os.uname().nodename}\n".encode())
        os.write(tell, b"1")
        time.sleep(60)
        os._exit(0)
    os.read(ready, 1)
    return pid

def publish(folder, to=data):
    run = subprocess.run([admin, "publish", folder, "--to", to], capture_output=True, text=True)
    return [run.returncode, run.stdout, run.stderr]

said = {"none": publish(sample)}
root, nobody = lock_folder(0), lock_folder(65534)
holders = [hold(root + "/dishmere.lock"), hold(nobody + "/dishmere-1.lock")]
# Neither is a copy: a lock file no process holds (a killed copy's), and a file held under
# another name.
open(nobody + "/dishmere.lock", "w").write("4242\ndishmere\nhost\n")
holders.append(hold(root + "/other.lock"))
said["two"] = publish(other)
said["elsewhere"] = publish(sample, to=os.path.dirname(sample.rstrip("/")) + "/elsewhere/")
os.kill(holders[0], 9)
os.waitpid(holders.pop(0), 0)
said["one"] = publish(sample)
for pid in holders:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print(json.dumps(said))
"""


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
@unittest.skipUnless(os.geteuid() == 0, "a mount namespace of its own needs root")
@unittest.skipUnless(os.environ.get("DISHMERE_DATA_DIR", "").startswith("/srv/"),
                     "the data folder of this build is not under /srv")
class CountersOnThisMachine(unittest.TestCase):
    def test_publish_says_how_many_counters_here_run_with_the_old_list(self):
        root = Path(tempfile.mkdtemp(prefix="dishmere-counters-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        root.chmod(0o755)
        sample_folder = write_folder(root / "sample", version_a())
        other = write_folder(root / "b", version_b())
        (root / "elsewhere").mkdir(mode=0o755)
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "--",
                              sys.executable, "-c", IN_A_NAMESPACE_OF_ITS_OWN, ADMIN,
                              os.environ["DISHMERE_DATA_DIR"], str(sample_folder), str(other)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        said = json.loads(run.stdout)
        for case, line in [
                ("none", "Published as version 1. No counter on this machine is running: each "
                         "reads the new list as it starts.\n"),
                ("two", "Published as version 2. 2 counters on this machine are running with "
                        "the old list; each reads the new one at its next start.\n"),
                ("elsewhere", "Published as version 1. Counters read the new list at their next "
                              "start.\n"),
                ("one", "Published as version 3. 1 counter on this machine is running with the "
                        "old list; it reads the new one at its next start.\n")]:
            with self.subTest(case):
                status, out, err = said[case]
                self.assertEqual(status, 0, err)
                self.assertIn(line, out)


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class PublishingOnAFileSystemThatRefuses(unittest.TestCase):
    """A data folder on its own small tmpfs (512 KiB: the sample takes 19 pages, and as much
    again once its files are kept), full or
    read-only."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="dishmere-publish-"))
        # Counter users must be able to reach what is checked here, as in a shop.
        self.root.chmod(0o755)
        self.target = self.root / "target"
        self.target.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(self.target)],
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
