"""dishmere-admin publish and rollback stopped or failing at every step that changes the disk:
strace kills the command (SIGKILL) at, or makes fail (EIO), each call in turn of every kind
they make on files (open to create, write, fsync and fdatasync, rename, unlink, rmdir, mkdir),
as a full run counts them. After each, the data folder holds the old list or the new one; a
command that failed says which; every version the last finished run replaced, and every one
before it, is still kept; and the next rollback and publish work and leave nothing behind.

The data folder holds three versions when the faulty run starts: 1, the sample (found in
place), 2, B (a brand gone, one added, a price changed) and 3, C (another price, a picture
replaced), live. The publish under test puts D in place over C (a picture replaced, one added,
one removed); the rollback puts back B over C."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

ADMIN = os.environ.get("DISHMERE_ADMIN", "")
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
STRACE = shutil.which("strace")
# LeakSanitizer cannot work under ptrace: a sanitizer build traced by strace checks no leaks.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))
PIECES = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
          "Complete Place Setting"]
CALLS = ["openat", "write", "fsync", "fdatasync", "rename", "unlink", "rmdir", "mkdir"]


def sample():
    return {path.name: path.read_bytes() for path in SAMPLE.iterdir()
            if path.name == "Prices.txt" or path.suffix == ".gif"}


def seven(brand, price="12.50"):
    return "".join(f'"{brand}","{name}",{price}\r\n' for name in PIECES).encode()


def version_b():
    files = sample()
    prices = b"".join(line for line in files.pop("Prices.txt").splitlines(keepends=True)
                      if not line.startswith(b'"Brackenholt Fern",'))
    del files["Brackenholt Fern.gif"]
    files["Prices.txt"] = prices.replace(b'"Quillmoor Azure","Plate",42.00',
                                         b'"Quillmoor Azure","Plate",44.50') + seven("Ashgrove Rose")
    files["Ashgrove Rose.gif"] = files["Marrowby Ivy.gif"]
    return files


def version_c():
    files = version_b()
    files["Prices.txt"] = files["Prices.txt"].replace(b'"Ashgrove Rose","Cup",12.50',
                                                      b'"Ashgrove Rose","Cup",13.25')
    files["Quillmoor Azure.gif"] = files["Wendlebury Frost.gif"]
    return files


def version_d():
    files = version_c()
    files["Prices.txt"] = b"".join(
        line for line in files["Prices.txt"].splitlines(keepends=True)
        if not line.startswith(b'"Copperwick Garden",')) + seven("Larchmere Dawn", "8.75")
    del files["Copperwick Garden.gif"]
    files["Larchmere Dawn.gif"] = files["Thistlecombe Gilt.gif"]
    files["Marrowby Ivy.gif"] = files["Maison C\u00e9landrine.gif"]
    return files


VERSIONS = {"A": sample(), "B": version_b(), "C": version_c(), "D": version_d()}


def checksum(content):
    return hashlib.sha256(content).hexdigest()


def write_folder(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    folder.chmod(0o755)
    for name, content in files.items():
        (folder / name).write_bytes(content)
    return folder


def live_files(folder):
    return {path.name: path.read_bytes() for path in Path(folder).iterdir() if path.is_file()
            and not path.name.startswith(".")}


def kept_lists(target):
    """The checksums of the lists of the versions kept, by number."""
    kept = {}
    for path in (Path(target) / ".dishmere" / "versions").iterdir():
        if path.name.isdigit():
            text = path.read_text(encoding="utf-8")
            kept[int(path.name)] = re.search(r"^list (\S+)$", text, re.M).group(1)
    return kept


def admin(*arguments, wrapper=()):
    return subprocess.run([*wrapper, ADMIN, *arguments], capture_output=True, text=True,
                          timeout=60, env=TRACED_ENV if wrapper else None)


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
@unittest.skipUnless(STRACE, "strace is not installed")
class EveryStep(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="dishmere-faults-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.root.chmod(0o755)
        self.target = self.root / "target"
        self.folders = {name: write_folder(self.root / name.lower(), files)
                        for name, files in VERSIONS.items()}
        # The data folder as each case starts it, made once and copied (times and all).
        self.template = write_folder(self.root / "template", VERSIONS["A"])
        for name in ("B", "C"):
            run = admin("publish", str(self.folders[name]), "--to", str(self.template))
            self.assertEqual(run.returncode, 0, run.stderr)

    def reset(self):
        shutil.rmtree(self.target, ignore_errors=True)
        shutil.copytree(self.template, self.target, symlinks=True)

    def holding(self):
        """The version whose files the data folder holds (its list and every picture of it),
        or None for a list with pictures of another."""
        live = live_files(self.target)
        for name, files in VERSIONS.items():
            if all(live.get(file) == content for file, content in files.items()):
                return name
        return None

    def list_held(self):
        listed = (self.target / "Prices.txt").read_bytes()
        return next((name for name, files in VERSIONS.items() if files["Prices.txt"] == listed),
                    None)

    def steps(self, command, output=True):
        """Each call of CALLS that the command makes on a file and that changes the disk or
        could stop it, as (call, its number among the calls of that kind); with `output`, its
        writes to standard output and error too."""
        self.reset()
        trace = self.root / "trace"
        run = admin(*command, wrapper=(STRACE, "-f", "-qq", "-y", "-o", str(trace),
                                       "-e", "trace=" + ",".join(CALLS)))
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = {call: 0 for call in CALLS}
        steps = []
        for line in trace.read_text().splitlines():
            found = re.match(r"^\d+ +(\w+)\((.*)", line)
            if not found or found.group(1) not in seen:
                continue
            call, arguments = found.groups()
            seen[call] += 1
            # Not the files only read, nor the folder in /tmp where the list is checked.
            if call == "openat" and "O_CREAT" not in arguments:
                continue
            if "/dishmere-admin-" in arguments:
                continue
            # Writes to files only (a sanitizer writes to pipes of its own): with -y, strace
            # names what each descriptor is open on. A failed write of the report is its own
            # exit status (2), whatever was done.
            if call == "write":
                descriptor = re.match(r"(\d+)<(.)", arguments)
                if descriptor is None or (descriptor.group(1) in ("1", "2") and not output) or \
                        (descriptor.group(1) not in ("1", "2") and descriptor.group(2) != "/"):
                    continue
            steps.append((call, seen[call]))
        self.assertGreater(len(steps), 20, steps)
        return steps

    def run_at(self, command, call, when, fault):
        self.reset()
        return admin(*command, wrapper=(STRACE, "-f", "-qq", "-o", "/dev/null", "-e",
                                        "trace=" + call, "-e",
                                        f"inject={call}:{fault}:when={when}"))

    def next_run(self, *arguments):
        """The next command, as a person would run it: a lock that a run killed while taking
        it left naming no process is refused for a second, then taken."""
        run = admin(*arguments, "--to", str(self.target))
        if run.returncode == 1 and "is starting to change" in run.stderr:
            time.sleep(1.1)
            run = admin(*arguments, "--to", str(self.target))
        return run

    def assert_nothing_lost_and_next_runs_work(self, held, replaced_by, next_command, then):
        """Every version from before is kept; the next rollback goes back to the version the
        list held replaced; then `next_command` gives `then`, and nothing is left behind."""
        lists = set(kept_lists(self.target).values())
        for name in ("A", "B", "C"):
            self.assertIn(checksum(VERSIONS[name]["Prices.txt"]), lists, name)
        back = self.next_run("rollback")
        self.assertEqual(back.returncode, 0, back.stdout + back.stderr)
        self.assertEqual(self.holding(), replaced_by[held], back.stdout)
        again = self.next_run(*next_command)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(self.holding(), then)
        self.assertEqual(sorted(p.name for p in (self.target / ".dishmere").iterdir()),
                         ["files", "versions"])
        self.assertEqual([p.name for p in self.target.iterdir() if p.name.startswith(".")
                          and p.name != ".dishmere"], [])
        history = admin("history", "--to", str(self.target))
        self.assertEqual(history.returncode, 0, history.stderr)
        self.assertNotIn("cannot be read", history.stdout)

    def table(self, command, old, new, replaced_by, next_command, then, fault):
        """Runs `command` with `fault` at each step, and checks the folder after it."""
        outcomes = set()
        for call, when in self.steps(command, output=fault.startswith("signal")):
            with self.subTest(f"{fault} at {call} #{when}"):
                run = self.run_at(command, call, when, fault)
                if fault.startswith("signal"):
                    self.assertIn(run.returncode, (-9, 137), "the kill never came")
                held = self.list_held()
                self.assertIn(held, (old, new), run.stderr)
                if fault.startswith("error") and run.returncode != 0:
                    # What it says is live is what is live, with every picture of it.
                    err = run.stderr
                    if "new price list is in place" in err:
                        self.assertEqual(self.holding(), new, err)
                    elif ("old price list is still in place" in err or
                          "nothing was changed" in err or "nothing else was changed" in err):
                        self.assertEqual(self.holding(), old, err)
                    else:
                        self.fail(f"says nothing of which list is live: {err}")
                elif fault.startswith("error"):
                    self.assertEqual(self.holding(), new, run.stdout)
                elif held == new:
                    # Killed after the list was in place: every picture of it went in before.
                    self.assertEqual(self.holding(), new)
                check = admin("check-prices", str(self.target))
                self.assertEqual(check.returncode, 0, check.stdout)
                outcomes.add(held)
                self.assert_nothing_lost_and_next_runs_work(held, replaced_by, next_command, then)
        # The table reached both sides of the switch.
        self.assertEqual(outcomes, {old, new})

    def test_a_publish_killed_at_each_step(self):
        self.table(("publish", str(self.folders["D"]), "--to", str(self.target)), "C", "D",
                   {"C": "B", "D": "C"}, ("publish", str(self.folders["D"])), "D",
                   "signal=SIGKILL")

    def test_a_publish_failing_at_each_step(self):
        self.table(("publish", str(self.folders["D"]), "--to", str(self.target)), "C", "D",
                   {"C": "B", "D": "C"}, ("publish", str(self.folders["D"])), "D", "error=EIO")

    def test_a_rollback_killed_at_each_step(self):
        # Rolled back to B or not: the next rollback goes to the version before the live one
        # (B before C; C before the new version that holds B, rollback again).
        self.table(("rollback", "--to", str(self.target)), "C", "B", {"C": "B", "B": "C"},
                   ("publish", str(self.folders["D"])), "D", "signal=SIGKILL")

    def test_a_rollback_failing_at_each_step(self):
        self.table(("rollback", "--to", str(self.target)), "C", "B", {"C": "B", "B": "C"},
                   ("publish", str(self.folders["D"])), "D", "error=EIO")


if __name__ == "__main__":
    unittest.main()
