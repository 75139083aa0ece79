"""The Debian package of this build: made with cpack from the build the tests run in, then
read back with dpkg-deb: its files, its dependencies and its installation script, which is
also run, on folders of its own, as a first installation and as an upgrade. lintian, the
hardening check and the AppStream validator judge it as Debian would."""

import gzip
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD_DIR = Path(os.environ["DISHMERE_INSTALL_BUILD_DIR"])
SOURCE_DIR = Path(os.environ["DISHMERE_INSTALL_SOURCE_DIR"])
CMAKE = os.environ.get("DISHMERE_INSTALL_CMAKE", "cmake")
CPACK = os.environ.get("DISHMERE_INSTALL_CPACK", "cpack")
DATA_DIR = os.environ["DISHMERE_INSTALL_DATA_DIR"]
INSTALL_SETTINGS = os.environ["DISHMERE_INSTALL_SETTINGS"]
HARDENED = os.environ.get("DISHMERE_INSTALL_HARDENED", "OFF").upper() in ("ON", "1", "TRUE")
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test

DATA_FOLDER = DATA_DIR.rstrip("/")
SETTINGS_FOLDER = os.path.dirname(INSTALL_SETTINGS)

ICON_SIZES = (16, 32, 48, 64, 128, 256)
DOC = "usr/share/doc/dishmere"
METAINFO = "usr/share/metainfo/invalid.dishmere.dishmere.metainfo.xml"
COMPLETION = "usr/share/bash-completion/completions/dishmere-admin"
MAN_PAGES = ("usr/share/man/man1/dishmere.1.gz", "usr/share/man/man8/dishmere-admin.8.gz")
FILES = {
    "usr/bin/dishmere",
    "usr/bin/dishmere-admin",
    "usr/share/applications/dishmere.desktop",
    *(f"usr/share/icons/hicolor/{n}x{n}/apps/dishmere.png" for n in ICON_SIZES),
    *MAN_PAGES,
    f"{DOC}/copyright",
    f"{DOC}/changelog.gz",
    f"{DOC}/README",
    f"{DOC}/examples/Prices.txt",
    f"{DOC}/examples/Brackenholt Fern.gif",
    f"{DOC}/examples/Harlow, Penwick & Daughters.gif",
    METAINFO,
    COMPLETION,
}

work = None
package = None
tree = None  # the package's files, unpacked


def setUpModule():
    global work, package
    work = Path(tempfile.mkdtemp(prefix="dishmere-package-"))
    # Counter users must be able to reach what is checked here, as in a shop.
    work.chmod(0o755)
    result = subprocess.run([CPACK, "-G", "DEB", "-B", str(work), "--config",
                             str(BUILD_DIR / "CPackConfig.cmake")],
                            capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise RuntimeError(f"cpack failed:\n{result.stdout}\n{result.stderr}")
    packages = sorted(work.glob("*.deb"))
    if len(packages) != 1:
        raise RuntimeError(f"cpack made {packages} in {work}")
    package = packages[0]
    global tree
    tree = work / "tree"
    dpkg_deb("-x", str(package), str(tree))


def tearDownModule():
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)


def dpkg_deb(*arguments):
    return subprocess.run(["dpkg-deb", *arguments], capture_output=True, text=True,
                          check=True, timeout=60).stdout


def field(name):
    return dpkg_deb("-f", str(package), name).strip()


class PackageContents(unittest.TestCase):
    def test_ships_exactly_the_installed_files_and_nothing_for_the_shop(self):
        files, folders = set(), set()
        for line in dpkg_deb("-c", str(package)).splitlines():
            mode, path = line.split()[0], line.split(maxsplit=5)[5]
            path = path.removeprefix("./").rstrip("/")
            (folders if mode.startswith("d") else files).add(path)
        self.assertEqual(files, FILES)
        parents = {str(p) for f in FILES for p in Path(f).parents if str(p) != "."}
        self.assertEqual(folders - {""}, parents)
        for path in files | folders:
            self.assertFalse(path.startswith(("srv", "etc", DATA_FOLDER.lstrip("/"),
                                              SETTINGS_FOLDER.lstrip("/"))), path)

    def test_name_version_and_architecture(self):
        self.assertEqual(field("Package"), "dishmere")
        self.assertRegex(field("Version"), r"^\d+\.\d+\.\d+$")
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                      text=True, check=True).stdout.strip()
        self.assertEqual(field("Architecture"), architecture)
        self.assertEqual(package.name,
                         f"dishmere_{field('Version')}_{architecture}.deb")

    def test_description_has_a_summary_and_lines_that_fit(self):
        summary, _, rest = field("Description").partition("\n")
        self.assertTrue(summary.strip())
        self.assertTrue(rest.startswith(" ") and len(rest) > 40, rest)
        self.assertNotIn(";", rest, "a CMake list leaked into the description")
        for line in rest.splitlines():
            self.assertTrue(line.startswith(" "), line)
            self.assertLess(len(line), 80, line)

    def test_description_and_metadata_name_what_the_admin_command_does(self):
        metadata = (tree / METAINFO).read_text()
        for text in (field("Description"), metadata[metadata.index("<description>"):]):
            for command in ("check-prices", "publish", "rollback", "export", "import",
                            "check-installation"):
                self.assertRegex(text, rf"(?<![-\w]){command}(?![-\w])", command)
            self.assertIn("sets the exit code", text)

    def test_maintainer_section_and_priority(self):
        self.assertRegex(field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertEqual(field("Section"), "misc")
        self.assertEqual(field("Priority"), "optional")

    def test_depends_on_qt_its_x11_plugin_and_libsodium(self):
        depends = {part.split("(")[0].strip()
                   for alternative in field("Depends").split(",")
                   for part in alternative.split("|")}
        for name in ("qt6-qpa-plugins", "libqt6widgets6", "libqt6gui6", "libqt6core6",
                     "libsodium23", "libc6"):
            self.assertIn(name, depends)

    def test_the_binaries_are_stripped(self):
        if not shutil.which("readelf"):
            self.skipTest("readelf is not installed")
        for name in ("usr/bin/dishmere", "usr/bin/dishmere-admin"):
            sections = subprocess.run(["readelf", "-S", "-W", str(tree / name)],
                                      capture_output=True, text=True, check=True).stdout
            self.assertNotIn(".symtab", sections, name)
            self.assertNotIn(".debug_info", sections, name)


def command_entries(manual):
    """The COMMANDS section of a rendered manual page: {command: the text of its entry}. An
    entry's tag stands at the section's indent (7 columns), its text further in."""
    section = manual[manual.index("\nCOMMANDS\n"):manual.index("\nOPTIONS\n")]
    entries, current = {}, None
    for line in section.splitlines()[2:]:
        tag = re.match(r"^ {7}(\S+)(.*)", line)
        if tag:
            current = tag.group(1)
            entries[current] = tag.group(2)
        elif current is not None:
            entries[current] += " " + line.strip()
    # One blank between words, and the words broken at a line's end joined again.
    return {command: re.sub(r"\s+", " ", text).replace("\u2010 ", "").strip()
            for command, text in entries.items()}


def lintian_tags(output):
    """lintian's error and warning lines."""
    return [line for line in output.splitlines() if re.match(r"^[EW]: ", line)]


class DebianChecks(unittest.TestCase):
    """What Debian's own tools say of the package."""

    def test_lintian_finds_no_error_and_no_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/install-deps.sh installs it)")
        result = subprocess.run(["lintian", "--pedantic", "--info", "--tag-display-limit", "0",
                                 str(package)], capture_output=True, text=True, timeout=240)
        self.assertEqual(lintian_tags(result.stdout), [], result.stdout)
        self.assertIn(result.returncode, (0, 1), result.stderr)

    def test_binaries_carry_debians_hardening(self):
        if not HARDENED:
            self.skipTest("this build is not hardened (the sanitizer and fuzzing builds are "
                          "not, by design)")
        if not shutil.which("hardening-check"):
            self.skipTest("hardening-check is not installed (package devscripts)")
        binaries = [str(tree / "usr/bin/dishmere"), str(tree / "usr/bin/dishmere-admin")]
        # Debian 12's C start-up objects carry no CET marking, so no binary built on it can
        # show control-flow protection; everything else must be there.
        result = subprocess.run(["hardening-check", "--nocfprotection", *binaries],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for feature in ("Position Independent Executable", "Stack protected",
                        "Fortify Source functions", "Read-only relocations", "Immediate binding"):
            self.assertEqual(len(re.findall(rf"^ {feature}: yes", result.stdout, re.M)), 2,
                             f"{feature}:\n{result.stdout}")

    def test_the_appstream_metadata_validates(self):
        if not shutil.which("appstreamcli"):
            self.skipTest("appstreamcli is not installed (package appstream)")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                 str(tree / METAINFO)], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(lintian_tags(result.stdout), [], result.stdout)
        metadata = (tree / METAINFO).read_text()
        self.assertIn("<launchable type=\"desktop-id\">dishmere.desktop</launchable>", metadata)
        self.assertIn(f"<release version=\"{field('Version')}\"", metadata)


class Documentation(unittest.TestCase):
    """Manual pages and /usr/share/doc/dishmere as an administrator reads them."""

    def man(self, page):
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(tree / page)],
                                capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "", "groff warnings")
        return re.sub(r".\x08", "", result.stdout)

    def test_manual_pages_are_compressed_without_name_or_time(self):
        for page in MAN_PAGES + (f"{DOC}/changelog.gz",):
            header = (tree / page).read_bytes()[:10]
            self.assertEqual(header[:2], b"\x1f\x8b", page)
            self.assertEqual(header[3] & 0x08, 0, f"{page} holds a file name")
            self.assertEqual(header[4:8], b"\0\0\0\0", f"{page} holds a time")

    def test_the_programs_manual_page(self):
        text = self.man(MAN_PAGES[0])
        for part in ("NAME", "SYNOPSIS", "DESCRIPTION", "THE DATA DIRECTORY", "THE EXIT CODE",
                     "KEYBOARD AND SCREEN READERS", "STARTING AT LOGIN", "CHANGES TO THE DATA",
                     "TROUBLESHOOTING", "check-installation",
                     "EXIT STATUS", "FILES", "SEE ALSO", DATA_DIR + "Prices.txt",
                     INSTALL_SETTINGS, "dishmere-admin(8)", "RORUVEDUDUDI.ini"):
            self.assertIn(part, text)

    def test_the_admin_commands_manual_page(self):
        text = self.man(MAN_PAGES[1])
        for part in ("set-exit-code", "check-exit-code", "check-prices", "check-installation",
                     "--data DIRECTORY", "Try 'dishmere-admin --help'.", "bash-completion",
                     "--settings FILE",
                     "--stdin", "--version", "THE TRUST RULE", "EXIT STATUS", "FILES",
                     INSTALL_SETTINGS, DATA_DIR + "Prices.txt", "dishmere(1)"):
            self.assertIn(part, text)

    def test_every_command_of_the_usage_has_its_own_entry_in_the_manual(self):
        usage = subprocess.run([str(tree / "usr/bin/dishmere-admin"), "--help"],
                               capture_output=True, text=True, timeout=60).stdout
        listed = usage[usage.index("Commands:"):usage.index("Options:")]
        commands = re.findall(r"^  ([a-z][-a-z]*)", listed, re.M)
        self.assertIn("check-installation", commands)
        entries = command_entries(self.man(MAN_PAGES[1]))
        self.assertEqual(sorted(entries), sorted(commands))
        # What each command's entry says is about that command.
        self.assertIn("A last record without a line end is warned of", entries["check-prices"])
        self.assertIn("Run as root, a list, picture or folder", entries["check-prices"])
        for command in ("check-installation", "rollback"):
            self.assertNotIn("line end", entries[command], command)
        self.assertNotIn("Checks, on the machine", entries["rollback"])

    def test_the_manual_pages_pass_mandocs_checks(self):
        """mandoc's lint, every level from style up. One style note is accepted: a source
        line longer than 80 bytes, which the reader never sees (the page is filled to the
        terminal's width)."""
        if not shutil.which("mandoc"):
            self.skipTest("mandoc is not installed (scripts/install-deps.sh installs it)")
        accepted = "STYLE: input text line longer than 80 bytes"
        for page in MAN_PAGES:
            with self.subTest(page):
                result = subprocess.run(["mandoc", "-T", "lint", "-W", "all", str(tree / page)],
                                        capture_output=True, text=True, timeout=60)
                said = [line for line in (result.stdout + result.stderr).splitlines()
                        if accepted not in line]
                self.assertEqual(said, [])
                self.assertIn(result.returncode, (0, 1), result.stderr)  # 1: style notes only

    def test_the_data_folders_own_folder_is_named_inside_it(self):
        """.dishmere/ (the previous version, the lock) is a folder inside the data folder:
        every path to it has the data folder's "/" before it."""
        texts = {"dishmere-admin(8)": self.man(MAN_PAGES[1]),
                 "README": (tree / DOC / "README").read_text()}
        for name, text in texts.items():
            with self.subTest(name):
                # A word that the page breaks at the end of a line is joined again.
                named = re.findall(r"(\S*)\.dishmere/", re.sub(r"\u2010\n\s*", "", text))
                self.assertTrue(named, name)
                for before in named:
                    self.assertTrue(before.endswith("/"), f"{before}.dishmere/")

    def test_copyright_is_machine_readable_and_the_changelog_matches_the_version(self):
        copyright_text = (tree / DOC / "copyright").read_text()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"\nFiles: \*\nCopyright: \d{4} .+\nLicense: Expat\n")
        changelog = gzip.decompress((tree / DOC / "changelog.gz").read_bytes()).decode()
        top = re.match(r"^dishmere \(([^)]+)\) \w+; urgency=\w+\n", changelog)
        self.assertIsNotNone(top, changelog[:200])
        self.assertEqual(top.group(1), field("Version"), "a new version needs its changelog entry")

    def test_readme_and_the_example_price_list_of_two_brands(self):
        readme = (tree / DOC / "README").read_text()
        for part in (DATA_DIR, INSTALL_SETTINGS, "The price list", "Pictures", "The exit code",
                     "Complete Place Setting", "dishmere-admin set-exit-code",
                     "dishmere-admin check-installation",
                     "Starting Dishmere at login on a counter account", "autologin-user=counter",
                     "AutomaticLogin=counter", "~counter/.config/autostart/",
                     "When the price list or the pictures change",
                     "Stopping and restarting a counter", "exit status 143",
                     "Where the error lines go, and troubleshooting", "journalctl",
                     "Removing the package", "A purge keeps"):
            self.assertIn(part, readme)
        example = tree / DOC / "examples/Prices.txt"
        result = subprocess.run([str(tree / "usr/bin/dishmere-admin"), "check-prices",
                                 str(example)], capture_output=True, text=True, timeout=60)
        # The program would start on it and price both brands, each with its picture.
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"{example}: 14 records, 2 brands; 0 errors, 0 warnings.", result.stdout)
        # What the README says of the encodings holds: UTF-16 with its byte order mark (as
        # Windows programs save "Unicode" text) is read as the program reads it.
        self.assertIn("UTF-16 with its byte order mark", readme)
        for codec in ("utf-16-le", "utf-16-be"):
            with self.subTest(codec):
                bom = b"\xff\xfe" if codec.endswith("le") else b"\xfe\xff"
                copy = work / f"Prices-{codec}.txt"
                copy.write_bytes(bom + example.read_text(encoding="utf-8").encode(codec))
                result = subprocess.run([str(tree / "usr/bin/dishmere-admin"), "check-prices",
                                         str(copy)], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"{copy}: 14 records, 2 brands; 0 errors, ", result.stdout)

    def test_the_admin_command_tells_the_packages_version(self):
        result = subprocess.run([str(tree / "usr/bin/dishmere-admin"), "--version"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"dishmere-admin {field('Version')}\n")


class ReleaseDate(unittest.TestCase):
    """The date of the manual pages and the AppStream release is the top changelog entry's,
    as dpkg reads it, written year-month-day: a copy of the source tree is configured with a
    changelog of each date."""

    CASES = [  # the date in the changelog's trailer line, the release date
        ("Mon, 04 Jan 2027 09:30:00 +0000", "2027-01-04"),
        ("Mon, 9 Mar 2026 12:00:00 +0000", "2026-03-09"),
        ("Fri, 11 Dec 2026 18:45:00 +0000", "2026-12-11"),
        # The date is the one in UTC, as SOURCE_DATE_EPOCH takes it.
        ("Fri, 11 Dec 2026 23:30:00 -0200", "2026-12-12"),
    ]

    def configure(self, trailer_date, version=None):
        """Configures a copy of the source tree whose changelog's top entry has this date
        (and version); the result of CMake and the folder of the generated files."""
        copy = Path(tempfile.mkdtemp(prefix="dishmere-changelog-", dir=work))
        source = copy / "source"
        shutil.copytree(SOURCE_DIR, source, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n in ("build", ".git")
                                                      and Path(folder) == SOURCE_DIR])
        changelog = source / "packaging/changelog"
        text = re.sub(r"(?m)^( -- .+>  ).+$", lambda m: m.group(1) + trailer_date,
                      changelog.read_text(), count=1)
        if version is not None:
            text = re.sub(r"^dishmere \([^)]+\)", f"dishmere ({version})", text)
        changelog.write_text(text)
        result = subprocess.run([CMAKE, "-S", str(source), "-B", str(copy / "build"), "-G",
                                 "Ninja", "-DDISHMERE_BUILD_TESTS=OFF"],
                                capture_output=True, text=True, timeout=120)
        return result, copy / "build/packaging"

    def test_the_pages_and_the_metadata_carry_the_changelogs_date(self):
        for trailer_date, expected in self.CASES:
            with self.subTest(trailer_date):
                result, generated = self.configure(trailer_date)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                for page in ("dishmere.1", "dishmere-admin.8"):
                    header = (generated / page).read_text().splitlines()[0]
                    self.assertEqual(shlex.split(header)[3], expected, header)
                    if shutil.which("mandoc"):
                        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning",
                                               str(generated / page)],
                                              capture_output=True, text=True, timeout=60)
                        self.assertEqual(lint.stdout + lint.stderr, "", page)
                metadata = (generated / "invalid.dishmere.dishmere.metainfo.xml").read_text()
                self.assertIn(f'<release version="{field("Version")}" date="{expected}"/>',
                              metadata)

    def test_a_changelog_of_another_version_is_refused(self):
        result, _ = self.configure(self.CASES[0][0], version="0.9.0")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"the top entry is not version {field('Version')}", result.stderr)


class InstallationScript(unittest.TestCase):
    """The postinst: makes the data folder and the settings folder, never touches what is in
    them, and says how to set the exit code while none can be used. The settings folder is
    the package's own: an owner or mode that would make the program distrust the exit code is
    put right; an untrusted settings file is only reported. The postrm, on purge, removes the
    settings file and folder and nothing of the shop's data."""

    @classmethod
    def setUpClass(cls):
        cls.control = work / "control"
        if not cls.control.exists():
            dpkg_deb("-e", str(package), str(cls.control))
        cls.script = (cls.control / "postinst").read_text()
        cls.removal = (cls.control / "postrm").read_text()

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="postinst-", dir=work))
        # The scripts as shipped, with their two folders moved below this test's folder.
        self.data = self.folder / DATA_FOLDER.lstrip("/")
        self.settings = self.folder / SETTINGS_FOLDER.lstrip("/")
        self.settings_file = self.settings / os.path.basename(INSTALL_SETTINGS)
        for name, text in (("postinst", self.script), ("postrm", self.removal)):
            moved = (text.replace(f'"{INSTALL_SETTINGS}"', f'"{self.settings_file}"')
                     .replace(f'"{DATA_FOLDER}"', f'"{self.data}"')
                     .replace(f'"{SETTINGS_FOLDER}"', f'"{self.settings}"'))
            (self.folder / name).write_text(moved)

    def run_script(self, *arguments, umask=0o022, script="postinst"):
        # dpkg runs the scripts with /usr/bin on the path: there, the package's admin command.
        path = f"{tree / 'usr/bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}"
        result = subprocess.run(["sh", str(self.folder / script), *arguments],
                                capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, PATH=path),
                                preexec_fn=lambda: os.umask(umask))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr

    def set_exit_code(self, code="739153"):
        result = subprocess.run([str(tree / "usr/bin/dishmere-admin"), "--settings",
                                 str(self.settings_file), "set-exit-code", "--stdin"],
                                input=code + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_control_scripts_are_an_executable_postinst_and_postrm(self):
        self.assertEqual(sorted(p.name for p in self.control.iterdir()),
                         ["control", "md5sums", "postinst", "postrm"])
        for name, text in (("postinst", self.script), ("postrm", self.removal)):
            self.assertTrue(os.access(self.control / name, os.X_OK), name)
            self.assertTrue(text.startswith("#!/bin/sh\n"), name)
            self.assertIn(f'"{SETTINGS_FOLDER}"', text, name)
            self.assertIn(f'"{INSTALL_SETTINGS}"', text, name)
        self.assertIn(f'"{DATA_FOLDER}"', self.script)
        self.assertNotIn(DATA_FOLDER, self.removal, "the postrm must leave the data alone")

    def test_first_installation_makes_both_folders_empty_and_readable_by_all(self):
        self.run_script("configure", umask=0o077)
        for folder in (self.data, self.settings):
            self.assertEqual(list(folder.iterdir()), [], folder)
            # Every folder on the way lets the counter user through.
            for step in [folder, *folder.parents]:
                if step == self.folder:
                    break
                self.assertEqual(stat.S_IMODE(step.stat().st_mode), 0o755, step)

    def test_an_upgrade_keeps_the_shops_files_and_folder_modes(self):
        self.run_script("configure")
        shop = {
            self.data / "Prices.txt": b'"Marrowby Ivy","Plate",24.50\r\n',
            self.data / "Marrowby Ivy.gif": b"GIF89a...",
            self.settings / "installation.ini": b'[General]\nExitPassword="$argon2id$..."\n',
        }
        for path, content in shop.items():
            path.write_bytes(content)
        os.chmod(self.data, 0o775)  # the shop let a group of managers write there
        before = {path: path.stat().st_mtime_ns for path in shop}
        for arguments in (("configure", "1.0.0"), ("abort-upgrade", "1.0.0"), ("configure", "")):
            self.run_script(*arguments)
        for path, content in shop.items():
            self.assertEqual(path.read_bytes(), content, path)
            self.assertEqual(path.stat().st_mtime_ns, before[path], path)
        self.assertEqual(stat.S_IMODE(self.data.stat().st_mode), 0o775)
        self.assertEqual(sorted(p.name for p in self.data.iterdir()),
                         ["Marrowby Ivy.gif", "Prices.txt"])

    def test_an_unsafe_settings_folder_is_made_root_only(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give the folder to another user")
        self.run_script("configure")
        cases = [("writable by its group", 0, 0o775), ("writable by all", 0, 0o777),
                 ("another user's", 65534, 0o755)]
        for what, owner, mode in cases:
            with self.subTest(what):
                os.chown(self.settings, owner, owner)
                os.chmod(self.settings, mode)
                said = self.run_script("configure", "1.0.0")
                self.assertIn(f"{self.settings} is now owned by root", said)
                status = self.settings.stat()
                self.assertEqual((status.st_uid, status.st_gid), (0, 0))
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o755)
        self.set_exit_code()
        self.assertEqual(self.run_script("configure", "1.0.0"), "", "a safe folder says nothing")

    def test_an_untrusted_settings_file_is_reported_and_left_as_it_is(self):
        self.run_script("configure")
        content = b'[General]\nExitPassword="$argon2id$..."\n'
        self.settings_file.write_bytes(content)
        os.chmod(self.settings_file, 0o666)
        said = self.run_script("configure", "1.0.0")
        self.assertIn(f"warning: {self.settings_file} is not a regular file owned by root and "
                      "writable only by root", said)
        self.assertEqual(stat.S_IMODE(self.settings_file.stat().st_mode), 0o666)
        self.assertEqual(self.settings_file.read_bytes(), content)
        os.chmod(self.settings_file, 0o644)
        self.set_exit_code()
        self.assertEqual(self.run_script("configure", "1.0.0"), "")

    def test_other_calls_make_nothing(self):
        for arguments in (("abort-upgrade", "1.0.0"), ("abort-remove",)):
            self.run_script(*arguments)
        self.assertFalse(self.data.exists())
        self.assertFalse(self.settings.exists())

    def test_says_how_to_set_the_exit_code_until_a_usable_one_is_set(self):
        note = "no usable exit code is set up, so File > Exit lets nobody leave the window."
        how = "set one before the first start: sudo dishmere-admin set-exit-code"
        cases = [
            ("a fresh installation", None),
            ("a file without a code", b"[General]\n"),
            ("a code typed in by hand", b"[General]\nExitPassword=246810\n"),
        ]
        for what, content in cases:
            with self.subTest(what):
                shutil.rmtree(self.settings, ignore_errors=True)
                if content is not None:
                    self.settings.mkdir(parents=True, mode=0o755)
                    self.settings_file.write_bytes(content)
                said = self.run_script("configure", "")
                self.assertIn(f"dishmere: {note}\n", said)
                self.assertIn(f"dishmere: {how}\n", said)
                self.assertEqual(len(said.splitlines()), 3, said)
        self.set_exit_code()
        self.assertEqual(self.run_script("configure", "1.0.0"), "", "a usable code: no note")

    def test_purge_removes_the_settings_and_their_folder_and_keeps_the_shops_data(self):
        shop = {"Prices.txt": b'"Marrowby Ivy","Plate",24.50\r\n', "Marrowby Ivy.gif": b"GIF89a"}
        # What is in the settings folder before the purge, and what must stay of it.
        cases = [
            ("the settings file set-exit-code wrote", ["installation.ini"], None),
            ("and a temporary file of a stopped set-exit-code",
             ["installation.ini", "installation.ini.ELCOcS"], None),
            ("an empty folder", [], None),
            ("a file of the administrator's own", ["installation.ini", "notes.txt"],
             ["notes.txt"]),
        ]
        for what, present, kept in cases:
            with self.subTest(what):
                shutil.rmtree(self.folder / DATA_FOLDER.lstrip("/").split("/")[0],
                              ignore_errors=True)
                shutil.rmtree(self.settings, ignore_errors=True)
                self.run_script("configure")
                if "installation.ini" in present:
                    self.set_exit_code()
                for name in present:
                    if not (self.settings / name).exists():
                        (self.settings / name).write_bytes(b"[General]\n")
                for name, content in shop.items():
                    (self.data / name).write_bytes(content)
                # A removal keeps everything; only the purge removes the settings.
                self.run_script("remove", script="postrm")
                self.assertEqual(sorted(p.name for p in self.settings.iterdir()), sorted(present))
                self.run_script("purge", script="postrm")
                if kept is None:
                    self.assertFalse(self.settings.exists(), what)
                else:
                    self.assertEqual(sorted(p.name for p in self.settings.iterdir()), kept)
                self.assertEqual({p.name: p.read_bytes() for p in self.data.iterdir()}, shop)
                self.assertEqual(stat.S_IMODE(self.data.stat().st_mode), 0o755)

    def test_purge_of_an_installation_without_settings_succeeds(self):
        for arguments in (("purge",), ("remove",), ("upgrade", "1.0.1"), ("abort-install",)):
            self.run_script(*arguments, script="postrm")
        self.assertFalse(self.settings.exists())

    def test_only_the_purge_removes_anything(self):
        self.run_script("configure")
        self.set_exit_code()
        for arguments in (("remove",), ("upgrade", "1.0.1"), ("failed-upgrade", "1.0.0"),
                          ("abort-install",), ("abort-upgrade", "1.0.0"),
                          ("disappear", "other", "1.0")):
            self.run_script(*arguments, script="postrm")
            self.assertTrue(self.settings_file.exists(), arguments)


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(tool)]
    if missing:
        print(f"SKIPPED: the package cannot be built and read here: {', '.join(missing)} "
              "not installed (Debian packages dpkg and dpkg-dev)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
