"""The README's first command, as a newcomer runs it: scripts/demo.sh in a copy of the source
tree with no build folder. It installs what is missing (nothing, here), configures and builds
the demo, sets the demo exit code it prints, and starts the program on the sample data, from a
tree under the system's temporary folder, as a newcomer may clone it. The test waits for the window, leaves through File > Exit with that code, and checks that the
script ends with status 0."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import harness
from harness import THANK_YOU, EndToEndTest, wait_until

SOURCE = Path(__file__).resolve().parents[2]
# Configuring and building the demo from nothing, on a machine shared with other builds.
BUILD_TIMEOUT = 600.0


def copy_source_tree(destination):
    """The files of the source tree as a fresh clone has them (tracked and new files, not
    what git ignores), with their modes; everything in place when the tree is no checkout."""
    listed = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, timeout=60)
    if listed.returncode == 0:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:
        names = [str(path.relative_to(SOURCE)) for path in SOURCE.rglob("*")
                 if path.is_file() and not path.relative_to(SOURCE).parts[0] in ("build", ".git")]
    for name in names:
        source = SOURCE / name
        if not source.is_file():
            continue  # deleted from the working tree
        target = destination / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


class Demo(EndToEndTest):
    def test_demo_script_builds_starts_and_is_left_with_the_code_it_prints(self):
        # A tree cloned under the system's temporary folder, which others may write to: the
        # program would not trust a settings file there, so the demo keeps it in the user's
        # cache folder instead (the home here is a safe folder, as a real one is).
        tree = Path(tempfile.mkdtemp(prefix="dishmere-demo-"))
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        home = Path(tempfile.mkdtemp(prefix="home-", dir=os.environ["DISHMERE_E2E_TRUSTED_TMP"]))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        copy_source_tree(tree)
        self.assertFalse((tree / "build").exists())
        # demo.sh, started as the suite starts the program, ends by exec'ing the program it
        # built: its process becomes the program's.
        demo = harness.Program(self.session, self.user, "demo", command=["./scripts/demo.sh"],
                               cwd=tree, extra_env={"HOME": str(home),
                                                    # The machine is shared with other builds.
                                                    "CMAKE_BUILD_PARALLEL_LEVEL": "6"})
        self.programs.append(demo)
        executable = tree / "build" / "demo" / "app" / "dishmere"

        def printed_code():
            found = re.search(r"^Demo exit code \(File > Exit\): (\d+)$",
                              demo.log_path.read_text(errors="replace"), re.MULTILINE)
            return found.group(1) if found else None

        def window_or_end():
            # The window, or the script's end before it (a status, not a window).
            if demo.process.poll() is not None:
                return ("ended", demo.process.returncode)
            app = self.session.application(demo.pid)
            frames = self.session.find_all(app, role="frame", name=harness.TITLE,
                                           showing=True) if app is not None else []
            return ("window", frames[0]) if frames else None

        outcome, window = wait_until(window_or_end, BUILD_TIMEOUT,
                                     "demo.sh to build and show the window", interval=0.5)
        self.assertEqual(outcome, "window",
                         f"demo.sh ended with status {window} before any window showed; "
                         f"see {demo.log_path}")
        code = printed_code()
        self.assertIsNotNone(code, "demo.sh printed no exit code")
        # The script's own process is now the program built in the copy.
        self.assertEqual(os.path.realpath(f"/proc/{demo.pid}/exe"),
                         os.path.realpath(executable))
        self.session.wait_active(window, harness.START_TIMEOUT)
        brands = list(harness.read_price_list(tree / "data" / "Prices.txt"))
        items = self.session.find_all(demo.control("Brands", "list"), role="list item")
        self.assertEqual([item.name for item in items], brands)
        self.session.screenshot("demo-window")

        log = demo.log_path.read_text(errors="replace")
        self.assertNotIn("dishmere-admin: warning", log,
                         "set-exit-code warned; see " + str(demo.log_path))
        self.assertEqual(len(list((home / ".cache" / "dishmere-demo").glob("*/installation.ini"))),
                         1)
        self.assertFalse((tree / "build" / "demo" / "installation.ini").exists())

        self.exit_attempt(demo, code, THANK_YOU)
        self.assertEqual(demo.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
