"""set-exit-code, import and export when a step of replacing their file fails as a failing disk
fails it (strace injects the error into the system call): the file's sync, the rename, the
folder's sync after the rename. Before the rename the old file stays byte for byte and no
temporary file is left; after it the new file is in place and the command says that it may not
survive a power cut."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ADMIN = os.environ.get("DISHMERE_ADMIN", "")
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
STRACE = shutil.which("strace")
# LeakSanitizer cannot work under ptrace: a sanitizer build traced by strace checks no leaks.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))

# Each command replaces one file: a sync of the new file, its rename, a sync of the folder.
FAULTS = [
    # what fails, the call, its occurrence, the error, the system's words, the new file in place
    ("the new file's sync", "fsync", 1, "EIO", "Input/output error", False),
    ("the rename", "rename", 1, "EXDEV", "Invalid cross-device link", False),
    ("the folder's sync", "fsync", 2, "EIO", "Input/output error", True),
]


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
@unittest.skipUnless(STRACE, "strace is not installed")
class AStepOfTheWriteFails(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="dishmere-faults-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def admin(self, *arguments, stdin=None, fault=None):
        wrapper = []
        if fault:
            call, when, error = fault
            wrapper = [STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                       "-e", f"inject={call}:error={error}:when={when}"]
        return subprocess.run(wrapper + [ADMIN, *arguments], input=stdin, capture_output=True,
                              text=True, timeout=60, env=TRACED_ENV)

    def leftovers(self, name):
        return [p.name for p in self.folder.iterdir() if p.name.startswith("." + name)]

    def test_set_exit_code(self):
        settings = self.folder / "install.ini"
        for what, call, when, error, says, replaced in FAULTS:
            with self.subTest(what):
                settings.unlink(missing_ok=True)
                first = self.admin("set-exit-code", "--stdin", "--settings", str(settings),
                                   stdin="111111\n")
                self.assertEqual(first.returncode, 0, first.stderr)
                before = settings.read_bytes()
                run = self.admin("set-exit-code", "--stdin", "--settings", str(settings),
                                 stdin="222222\n", fault=(call, when, error))
                self.assertIn(says, run.stderr)
                self.assertEqual(self.leftovers("install.ini"), [])
                if replaced:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn("The exit code is set in", run.stdout)
                    self.assertIn("a power cut may still bring back the old code", run.stderr)
                    self.assertNotEqual(settings.read_bytes(), before)
                else:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn("was left as it is. The exit code was not changed.",
                                  run.stderr)
                    self.assertEqual(settings.read_bytes(), before)

    def test_import_and_export(self):
        prices = self.folder / "Prices.txt"
        table = self.folder / "Prices.csv"
        sample = (SAMPLE / "Prices.txt").read_bytes()
        prices.write_bytes(sample)
        exported = self.admin("export", "--from", str(prices), "--to", str(table))
        self.assertEqual(exported.returncode, 0, exported.stderr)
        new_table = table.read_bytes()
        old = b'"Old","Plate",1.00\r\n'
        commands = [
            ("import", prices, ["import", str(table), "--to", str(prices)], sample),
            ("export", table, ["export", "--from", str(prices), "--to", str(table)], new_table),
        ]
        for command, target, arguments, new in commands:
            for what, call, when, error, says, replaced in FAULTS:
                with self.subTest(f"{command}: {what}"):
                    prices.write_bytes(sample if command == "export" else old)
                    if command == "export":
                        table.write_bytes(old)
                    run = self.admin(*arguments, fault=(call, when, error))
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(says, run.stderr)
                    self.assertEqual(self.leftovers(target.name), [])
                    if replaced:
                        self.assertIn("is written, but", run.stderr)
                        self.assertIn("a power cut may still bring back the old file",
                                      run.stderr)
                        self.assertEqual(target.read_bytes(), new)
                    else:
                        self.assertIn("it is left as it was", run.stderr)
                        self.assertEqual(target.read_bytes(), old)


if __name__ == "__main__":
    unittest.main()
