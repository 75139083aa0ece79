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


class DemoRun(harness.Program):
    """scripts/demo.sh started in a terminal-less session: it ends by exec'ing the program,
    so its own process becomes the program's."""

    def __init__(self, session, user, tree, home):
        self.session = session
        self.user = user
        self.label = "demo"
        self.log_path = session.artefacts / "demo.log"
        env = dict(session.env,
                   XDG_CONFIG_HOME=str(user.config_home),
                   XDG_RUNTIME_DIR=str(user.runtime_dir),
                   HOME=str(home),
                   LC_ALL="en_US.UTF-8",
                   TZ="UTC",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   # The machine is shared with other builds.
                   CMAKE_BUILD_PARALLEL_LEVEL="6")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(harness.lock_place_prefix(user) + ["./scripts/demo.sh"],
                                            cwd=tree, env=env,
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=harness._die_with_parent)
        self._pid = self.process.pid
        self._app = None
        self.executable = tree / "build" / "demo" / "app" / "dishmere"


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
        demo = DemoRun(self.session, self.user, tree, home)
        self.programs.append(demo)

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
                         os.path.realpath(demo.executable))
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
