"""The installation of this build: `cmake --install` into a staging root, the files it puts
there, and the installed program started in Xvfb under openbox as a counter PC starts it.

The installed program has this build's fixed data directory. The test never writes there: it
checks what a machine without a price list shows (the missing-file message, then exit status
2), and says so plainly when a price list is in place and that check cannot be made.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD_DIR = Path(os.environ["DISHMERE_INSTALL_BUILD_DIR"])
CMAKE = os.environ.get("DISHMERE_INSTALL_CMAKE", "cmake")
DATA_DIR = os.environ["DISHMERE_INSTALL_DATA_DIR"]
INSTALL_SETTINGS = os.environ["DISHMERE_INSTALL_SETTINGS"]
SAMPLE_DATA = Path(os.environ["DISHMERE_INSTALL_SAMPLE_DATA"])
E2E_DIR = Path(os.environ["DISHMERE_INSTALL_E2E_DIR"])
ARTEFACTS = Path(os.environ["DISHMERE_INSTALL_ARTEFACTS"])

MISSING_FILE = ("A file required by the Dishmere program \n"
                "is missing. Please ensure that \n"
                "Prices.txt is in \n"
                "the Dishmere directory \n"
                "on the computer's hard drive")

staging = None  # the temporary folder of this run
prefix = None   # the installation prefix, as the installed files see it
root = None     # DESTDIR: every installed file lands below it


def installed(relative):
    """The path below the staging root of a file installed at prefix/relative."""
    return root / prefix.relative_to("/") / relative


def setUpModule():
    global staging, prefix, root
    staging = Path(tempfile.mkdtemp(prefix="dishmere-install-"))
    # A prefix in the temporary folder and DESTDIR as well: whatever an install rule does
    # with its destination, nothing can land outside the staging folder.
    prefix = staging / "prefix"
    root = staging / "root"
    result = subprocess.run([CMAKE, "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                            env=dict(os.environ, DESTDIR=str(root)), capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"cmake --install failed:\n{result.stdout}\n{result.stderr}")


def tearDownModule():
    if staging is not None:
        shutil.rmtree(staging, ignore_errors=True)


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    entry, group = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line.strip()
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, _, value = line.partition("=")
            entry[key.strip()] = value.strip()
    return entry


class InstalledFiles(unittest.TestCase):
    ICON_SIZES = (16, 32, 48, 64, 128, 256)
    EXPECTED = {
        "bin/dishmere",
        "bin/dishmere-admin",
        "share/applications/dishmere.desktop",
        *(f"share/icons/hicolor/{n}x{n}/apps/dishmere.png" for n in ICON_SIZES),
        "share/man/man1/dishmere.1.gz",
        "share/man/man8/dishmere-admin.8.gz",
        "share/doc/dishmere/copyright",
        "share/doc/dishmere/changelog.gz",
        "share/doc/dishmere/README",
        "share/doc/dishmere/examples/Prices.txt",
        "share/doc/dishmere/examples/Brackenholt Fern.gif",
        "share/doc/dishmere/examples/Harlow, Penwick & Daughters.gif",
        "share/metainfo/invalid.dishmere.dishmere.metainfo.xml",
        "share/bash-completion/completions/dishmere-admin",
    }

    def test_exactly_the_programs_their_desktop_entry_icons_manuals_and_documents(self):
        files = {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
        inside_prefix = str(prefix.relative_to("/"))
        self.assertEqual(files, {f"{inside_prefix}/{name}" for name in self.EXPECTED})
        for name in ("bin/dishmere", "bin/dishmere-admin"):
            self.assertTrue(os.access(installed(name), os.X_OK), name)

    def test_nothing_is_installed_into_the_data_or_settings_folders(self):
        for folder in (DATA_DIR, os.path.dirname(INSTALL_SETTINGS)):
            self.assertFalse((root / folder.lstrip("/")).exists(), folder)
        # The one price list installed, and the only pictures, are the documentation's example.
        examples = installed("share/doc/dishmere/examples")
        self.assertFalse(any(("Prices.txt" in p.name or p.suffix == ".gif") and p.parent != examples
                             or p.suffix == ".ini" for p in root.rglob("*")))

    def test_the_binaries_do_not_look_into_the_build_folder_for_libraries(self):
        if not shutil.which("readelf"):
            self.skipTest("readelf is not installed")
        for name in ("bin/dishmere", "bin/dishmere-admin"):
            dynamic = subprocess.run(["readelf", "-d", str(installed(name))], capture_output=True,
                                     text=True, check=True).stdout
            for line in dynamic.splitlines():
                if "RPATH" in line or "RUNPATH" in line:
                    self.assertNotIn(str(BUILD_DIR), line, name)

    def test_icons_at_every_size(self):
        for size in self.ICON_SIZES:
            path = installed(f"share/icons/hicolor/{size}x{size}/apps/dishmere.png")
            self.assertEqual(png_size(path), (size, size), path)

    def test_the_desktop_entry_starts_the_installed_program_with_its_icon(self):
        path = installed("share/applications/dishmere.desktop")
        entry = desktop_entry(path)
        self.assertEqual(entry.get("Type"), "Application")
        self.assertTrue(installed("bin/" + entry["Exec"].split()[0]).is_file(), entry["Exec"])
        self.assertTrue(installed(f"share/icons/hicolor/32x32/apps/{entry['Icon']}.png").is_file())
        self.assertEqual(entry.get("Terminal"), "false")
        self.assertIn("Office", entry.get("Categories", "").split(";"))
        if not shutil.which("desktop-file-validate"):
            self.skipTest("desktop-file-validate (package desktop-file-utils) is not installed; "
                          "the entry was checked only for its keys")
        result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")  # no hint either


class InstalledAdminCommand(unittest.TestCase):
    def run_admin(self, *arguments):
        return subprocess.run([str(installed("bin/dishmere-admin")), *arguments],
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))

    def test_help_names_this_installations_paths(self):
        result = self.run_admin("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("check-prices", result.stdout)
        self.assertIn(DATA_DIR + "Prices.txt", result.stdout)
        self.assertIn(INSTALL_SETTINGS, result.stdout)

    def test_the_installation_check_finds_the_installed_program_and_menu_entry(self):
        # The staging prefix is a whole installation's layout: the program beside the admin
        # command, the menu entry in share/. The data and settings are this build's fixed
        # ones, which the test does not make: only the program's own lines are judged here.
        # The counter users must reach the prefix: the staging folder is made owner-only.
        os.chmod(staging, 0o755)
        result = self.run_admin("check-installation")
        self.assertIn(result.returncode, (0, 1), result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn(f"ok       program: {installed('bin/dishmere')}", lines)
        self.assertIn(f"ok       menu entry: {installed('share/applications/dishmere.desktop')}",
                      lines)
        self.assertTrue(any(line.startswith("ok       X11 platform plugin: ") for line in lines),
                        result.stdout)
        self.assertEqual(len(lines), 9, result.stdout)

    def test_checks_the_sample_price_list_with_its_pictures(self):
        # A copy that every user can reach, as check-prices warns of folders others cannot
        # enter: the modes of the folders above the work tree do not matter then.
        data = Path(tempfile.mkdtemp(prefix="dishmere-sample-"))
        self.addCleanup(shutil.rmtree, data)
        os.chmod(data, 0o755)
        for picture_or_list in SAMPLE_DATA.iterdir():
            shutil.copyfile(picture_or_list, data / picture_or_list.name)
        result = self.run_admin("check-prices", str(data / "Prices.txt"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("0 errors, 0 warnings", result.stdout)


class InstalledProgram(unittest.TestCase):
    """The installed program on this machine's (absent) price list, in Xvfb under openbox."""

    @classmethod
    def setUpClass(cls):
        price_list = Path(DATA_DIR) / "Prices.txt"
        if price_list.exists():
            raise unittest.SkipTest(
                f"{price_list} exists on this machine; this test does not touch a shop's data, "
                "so the installed program's start without a price list was not checked")
        missing = [tool for tool in ("Xvfb", "openbox", "xdotool", "dbus-daemon")
                   if not shutil.which(tool)]
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)}")
        os.environ.update({
            "DISHMERE_E2E_PROGRAM": str(installed("bin/dishmere")),
            "DISHMERE_E2E_ADMIN": str(installed("bin/dishmere-admin")),
            # The harness's own installation: in the staging folder, never the real one.
            "DISHMERE_E2E_DATA_DIR": str(staging / "harness-data"),
            "DISHMERE_E2E_INSTALL_SETTINGS": str(staging / "harness-installation.ini"),
            "DISHMERE_E2E_ARTEFACTS": str(ARTEFACTS),
        })
        sys.path.insert(0, str(E2E_DIR))
        import harness
        cls.harness = harness
        cls.session = harness.start_session("install")

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "harness"):
            cls.harness.end_session()

    def start_and_expect_the_missing_file_message(self, label, extra_env=None):
        harness = self.harness
        user = self.session.new_user()
        program = self.session.start_program(user, label, extra_env=extra_env)

        def message_windows():
            found = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      str(program.pid), "--name", f"^{harness.MESSAGE_TITLE}$"],
                                     check=False)
            return found.split()

        harness.wait_until(message_windows, harness.START_TIMEOUT,
                           "a window titled \"Dishmere\" from the installed program")
        self.session.screenshot(label)
        program.answer_message(MISSING_FILE, timeout=harness.START_TIMEOUT)
        self.assertEqual(program.wait_exit(), 2)
        shown = self.session.run(["xdotool", "search", "--all", "--name", f"^{harness.TITLE}$"],
                                 check=False)
        self.assertEqual(shown.split(), [], "the main window must never be shown")
        self.assertEqual(list(user.config_home.iterdir()), [], "nothing written for the user")

    def test_without_a_price_list_it_shows_the_missing_file_message_and_ends(self):
        self.start_and_expect_the_missing_file_message("installed-dishmere")

    def test_on_a_wayland_session_it_still_runs_on_x11(self):
        # The session asks Qt for Wayland; the program's frame needs X11, so it takes XWayland
        # (here, the test's X server) all the same.
        self.start_and_expect_the_missing_file_message(
            "installed-dishmere-wayland-session",
            {"QT_QPA_PLATFORM": "wayland", "XDG_SESSION_TYPE": "wayland",
             "WAYLAND_DISPLAY": "wayland-dishmere-test"})


class BashCompletion(unittest.TestCase):
    """The installed completion of dishmere-admin, loaded by bash as bash-completion loads it
    (by the command's name) and asked what it offers, as a press of Tab does."""

    @classmethod
    def setUpClass(cls):
        cls.script = installed("share/bash-completion/completions/dishmere-admin")
        cls.folder = Path(tempfile.mkdtemp(prefix="completion-", dir=staging))
        for name in ("Prices.txt", "table.csv", "-odd.txt"):
            (cls.folder / name).write_text("")
        for name in ("new prices", "shop"):
            (cls.folder / name).mkdir()

    def bash(self, program):
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash",
                                 str(self.script)], capture_output=True, text=True,
                                cwd=self.folder, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def offers(self, line):
        """What Tab offers at the end of this command line (a trailing blank: a new word)."""
        words = line.split(" ")
        # bash's readline splits "--to=x" at the "=" into three words.
        split = []
        for word in words:
            head, equals, tail = word.partition("=")
            split += [head, "=", tail] if equals and head.startswith("--") else [word]
        if split[-1] == "" and len(split) >= 2 and split[-2] == "=":
            split.pop()
        words = split
        program = ('source "$1"; COMP_WORDS=(' + " ".join(f"'{w}'" for w in words) +
                   f'); COMP_CWORD={len(words) - 1}; _dishmere_admin; '
                   'printf "%s\\n" "${COMPREPLY[@]}"')
        return sorted(filter(None, self.bash(program).stdout.split("\n")))

    def test_it_is_bound_to_the_command(self):
        said = self.bash('source "$1"; complete -p dishmere-admin').stdout
        self.assertEqual(said, "complete -F _dishmere_admin dishmere-admin\n")

    def test_commands_options_and_their_files(self):
        commands = ["check-exit-code", "check-installation", "check-prices", "export", "history",
                    "import", "publish", "rollback", "set-exit-code"]
        files = ["-odd.txt", "Prices.txt", "new prices", "shop", "table.csv"]
        folders = ["new prices", "shop"]
        every_option = ["--data", "--dry-run", "--from", "--help", "--settings", "--stdin",
                        "--to", "--version"]
        cases = [
            ("dishmere-admin ", commands),
            ("dishmere-admin check-", ["check-exit-code", "check-installation", "check-prices"]),
            # Before the command, the options of every command (they may stand there).
            ("dishmere-admin --", every_option),
            ("dishmere-admin --s", ["--settings", "--stdin"]),
            ("dishmere-admin --d", ["--data", "--dry-run"]),
            ("dishmere-admin --settings x.ini --s", ["--settings", "--stdin"]),
            ("dishmere-admin --dry-run ", commands),
            ("dishmere-admin --to ", folders),
            ("dishmere-admin set-exit-code --", ["--help", "--settings", "--stdin", "--version"]),
            ("dishmere-admin set-exit-code --settings ", files),
            ("dishmere-admin set-exit-code --settings=", files),
            ("dishmere-admin set-exit-code --settings=P", ["Prices.txt"]),
            ("dishmere-admin --settings P", ["Prices.txt"]),
            ("dishmere-admin --settings x.ini ", commands),
            ("dishmere-admin --settings=x.ini check", ["check-exit-code", "check-installation",
                                                       "check-prices"]),
            ("dishmere-admin set-exit-code ", []),
            # A version's number: nothing to complete; the folder after --to.
            ("dishmere-admin rollback ", []),
            ("dishmere-admin rollback 3 --to ", folders),
            ("dishmere-admin history --", ["--help", "--to", "--version"]),
            ("dishmere-admin check-prices ", files),
            ("dishmere-admin check-prices t", ["table.csv"]),
            ("dishmere-admin check-prices Prices.txt ", []),
            ("dishmere-admin check-prices -- -", ["-odd.txt"]),
            ("dishmere-admin check-installation --", ["--data", "--help", "--settings",
                                                      "--version"]),
            ("dishmere-admin check-installation --data ", folders),
            ("dishmere-admin publish ", folders),
            ("dishmere-admin publish --", ["--dry-run", "--help", "--to", "--version"]),
            ("dishmere-admin publish --to ", folders),
            ("dishmere-admin publish --to=s", ["shop"]),
            ("dishmere-admin publish --dry-run --to shop ", folders),
            ("dishmere-admin publish shop ", []),
            ("dishmere-admin rollback --", ["--dry-run", "--help", "--to", "--version"]),
            ("dishmere-admin rollback --dry-run --to ", folders),
            ("dishmere-admin rollback ", []),
            ("dishmere-admin export --", ["--from", "--help", "--to", "--version"]),
            ("dishmere-admin export --from ", files),
            ("dishmere-admin export --from Prices.txt --to t", ["table.csv"]),
            ("dishmere-admin import ", files),
            ("dishmere-admin import table.csv --", ["--help", "--to", "--version"]),
            ("dishmere-admin import table.csv --to P", ["Prices.txt"]),
            ("dishmere-admin import table.csv --to Prices.txt ", []),
            ("dishmere-admin frobnicate ", []),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(self.offers(line), sorted(expected))

    def test_every_command_and_option_of_the_usage_is_completed(self):
        usage = subprocess.run([str(installed("bin/dishmere-admin")), "--help"],
                               capture_output=True, text=True, timeout=60).stdout
        listed = usage[usage.index("Commands:"):usage.index("Options:")]
        commands = re.findall(r"^  ([a-z][-a-z]*)", listed, re.M)
        self.assertIn("check-prices", commands)
        self.assertLessEqual(set(commands), set(self.offers("dishmere-admin ")))
        options = set(re.findall(r"(?<![-\w])(--[a-z][-a-z]*)", usage))
        offered = set()
        for command in commands:
            offered |= set(self.offers(f"dishmere-admin {command} --"))
        self.assertLessEqual(options, offered)

if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the installed program's end-to-end tests need root", file=sys.stderr)
        sys.exit(77)  # CTest's SKIP_RETURN_CODE
    unittest.main(verbosity=2)
