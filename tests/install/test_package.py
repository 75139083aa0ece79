"""The Debian package of this build: made with cpack from the build the tests run in, then
read back with dpkg-deb: its files, its dependencies and its installation script, which is
also run, on folders of its own, as a first installation and as an upgrade. lintian, the
hardening check, the AppStream validator and mandoc judge it as Debian would; copies of the
source tree are configured with changelogs of other dates. Then, as root, the package is
installed with apt-get in private roots (PrivateRoot): brought up through the installed
README's first steps to a counter running on the published list, and removed and purged."""

import csv
import ctypes
import gzip
import io
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

BUILD_DIR = Path(os.environ["DISHMERE_INSTALL_BUILD_DIR"])
SOURCE_DIR = Path(os.environ["DISHMERE_INSTALL_SOURCE_DIR"])
CMAKE = os.environ.get("DISHMERE_INSTALL_CMAKE", "cmake")
CPACK = os.environ.get("DISHMERE_INSTALL_CPACK", "cpack")
DATA_DIR = os.environ["DISHMERE_INSTALL_DATA_DIR"]
INSTALL_SETTINGS = os.environ["DISHMERE_INSTALL_SETTINGS"]
HARDENED = os.environ.get("DISHMERE_INSTALL_HARDENED", "OFF").upper() in ("ON", "1", "TRUE")
ARTEFACTS = Path(os.environ["DISHMERE_INSTALL_ARTEFACTS"]) / "package"
sys.path.insert(0, os.environ["DISHMERE_INSTALL_E2E_DIR"])
import harness  # noqa: E402 (the end-to-end suite's, for the counter in the private root)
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
    if work is None:
        return
    # A private root still mounted below the work folder holds the machine's own folders:
    # never delete through it.
    if mounts_below(work):
        print(f"{work} kept: mounts are left below it", file=sys.stderr)
        return
    shutil.rmtree(work, ignore_errors=True)


def mounts_below(folder):
    """The mount points of this process's namespace at or below folder."""
    points = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        point = line.split()[4].replace("\\040", " ")
        if point == str(folder) or point.startswith(f"{folder}/"):
            points.append(point)
    return points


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
                     "--data DIRECTORY", "Try 'dishmere-admin --help' for more information.", "bash-completion",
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
        self.assertIn("run as root, a list, picture or folder", entries["check-prices"])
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
        """.dishmere/ (the versions kept, the lock) is a folder inside the data folder:
        every path to it has the data folder's "/" before it (the folder's name may also stand
        alone)."""
        texts = {"dishmere-admin(8)": self.man(MAN_PAGES[1]),
                 "README": (tree / DOC / "README").read_text()}
        for name, text in texts.items():
            with self.subTest(name):
                # A word that the page breaks at the end of a line is joined again.
                named = re.findall(r"(\S*)\.dishmere/", re.sub(r"\u2010\n\s*", "", text))
                self.assertTrue(named, name)
                for before in filter(None, named):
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
                # Beside the example's pictures, as a staging folder holds them.
                copy = example.parent / f"Prices-{codec}.txt"
                copy.write_bytes(bom + example.read_text(encoding="utf-8").encode(codec))
                self.addCleanup(copy.unlink)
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


class PrivateRoot:
    """A root to install the package in, made of this machine's own system: / is the lower
    layer of an overlay whose upper layer is a tmpfs, so whatever the installation writes
    lands in the tmpfs and the machine's files are never changed. It lives in a private mount
    namespace of this process, with /proc, /run and /tmp of its own and a /dev holding only
    the device nodes made here. What a fresh machine lacks is taken out of the root: the data
    and settings folders and any installation of the package. The folder of this test's
    temporary files is bound into it at the same path."""

    DEVICES = (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8),
               ("urandom", 1, 9), ("tty", 5, 0))

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
            raise OSError(ctypes.get_errno(), "no private mount namespace")
        self.folder = folder
        self.path = folder / "root"
        layers = folder / "layers"
        for made in (self.path, layers):
            made.mkdir(parents=True)
        mount("--make-rprivate", "/")
        mount("-t", "tmpfs", "-o", "mode=0755", "dishmere-layers", str(layers))
        (layers / "upper").mkdir()
        (layers / "work").mkdir()
        mount("-t", "overlay", "-o", f"lowerdir=/,upperdir={layers}/upper,workdir={layers}/work",
              "dishmere-root", str(self.path))
        root = self.path
        mount("-t", "proc", "proc", str(root / "proc"))
        mount("-t", "tmpfs", "-o", "mode=0755,size=8m", "dishmere-dev", str(root / "dev"))
        for name, major, minor in self.DEVICES:
            os.mknod(root / "dev" / name, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
            os.chmod(root / "dev" / name, 0o666)
        for name in ("pts", "shm"):
            (root / "dev" / name).mkdir()
        mount("-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=0620", "devpts",
              str(root / "dev/pts"))
        os.symlink("pts/ptmx", root / "dev/ptmx")
        mount("-t", "tmpfs", "-o", "mode=1777", "dishmere-shm", str(root / "dev/shm"))
        mount("-t", "tmpfs", "-o", "mode=0755", "dishmere-run", str(root / "run"))
        (root / "run/user").mkdir(mode=0o755)
        mount("-t", "tmpfs", "-o", "mode=1777", "dishmere-tmp", str(root / "tmp"))
        shared = Path(tempfile.gettempdir())
        (root / shared.relative_to("/")).mkdir(parents=True, exist_ok=True)
        mount("--bind", str(shared), str(root / shared.relative_to("/")))
        for leftover in (DATA_FOLDER, SETTINGS_FOLDER):
            shutil.rmtree(root / leftover.lstrip("/"), ignore_errors=True)
        if self.run(["dpkg-query", "-W", "dishmere"], check=False).returncode == 0:
            self.run(["dpkg", "--purge", "dishmere"])

    def close(self):
        subprocess.run(["umount", "-R", str(self.path)], capture_output=True, timeout=60)
        subprocess.run(["umount", str(self.folder / "layers")], capture_output=True, timeout=60)
        left = mounts_below(self.folder)
        if left:
            raise RuntimeError(f"still mounted: {left}")

    def file(self, path):
        """A path of the root, as this process reaches it."""
        return self.path / str(path).lstrip("/")

    def run(self, argv, user=None, input=None, check=True):
        """Runs argv in the root (as root, or as user), with a clean environment."""
        home = f"/home/{user}" if user else "/root"
        command = ["chroot", *([f"--userspec={user}:{user}"] if user else []), str(self.path),
                   "env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                   f"HOME={home}", "LC_ALL=C.UTF-8", "DEBIAN_FRONTEND=noninteractive", *argv]
        result = subprocess.run(command, input=input, capture_output=True, text=True,
                                timeout=240)
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} in the private root ended with {result.returncode}:\n"
                                 f"{result.stdout}\n{result.stderr}")
        return result

    def install(self):
        """The package, installed as its README says: apt-get install ./dishmere_….deb."""
        return self.run(["apt-get", "install", "-y", str(package)])


def mount(*arguments):
    subprocess.run(["mount", *arguments], check=True, capture_output=True, timeout=60)


def private_root_or_skip(case):
    if os.geteuid() != 0:
        raise unittest.SkipTest("installing the package in a private root needs root")
    missing = [tool for tool in ("chroot", "mount", "apt-get", "adduser") if not shutil.which(tool)]
    if missing:
        raise unittest.SkipTest(f"not installed: {', '.join(missing)}")
    return PrivateRoot(Path(tempfile.mkdtemp(prefix=f"{case}-", dir=work)))


def as_the_shell_runs(line, home):
    """A command line of the README as the administrator's shell runs it: (user, command). ~ is
    the administrator's home, expanded before sudo runs; sudo runs the command as root (None),
    or as the user that -u names. A line without sudo runs as the administrator ("")."""
    line = line.replace("~/", f"{home}/")
    if line.startswith("sudo -u "):
        _, _, user, command = line.split(" ", 3)
        return user, command
    if line.startswith("sudo "):
        return None, line.removeprefix("sudo ")
    return "", line


class FirstSteps(harness.EndToEndTest):
    """A fresh installation brought up as the installed README's first steps say, in a private
    root: the package installed with apt-get, the example list exported as a table, the table
    changed and saved by a spreadsheet, imported into the administrator's staging folder,
    checked, published into the empty data folder, and the counter's side checked; then the
    installed program started on the published list. The administrator is a user of their own
    ("manager"); their sudo lines run as root, or as the user they name. The program at the
    counter runs as root, as every copy that the end-to-end harness starts does: the test's
    accessibility bus, through which it is watched, is root's."""

    CODE = "582046"
    # The README's lines that the steps below run, in order.
    COMMANDS = [
        "mkdir ~/new-prices",
        "cp /usr/share/doc/dishmere/examples/* ~/new-prices/",
        "dishmere-admin export --from ~/new-prices/Prices.txt --to ~/Prices.csv",
        "dishmere-admin import ~/Prices.csv --to ~/new-prices/Prices.txt",
        "dishmere-admin check-prices ~/new-prices/",
        "sudo dishmere-admin publish ~/new-prices/",
        "sudo -u counter dishmere-admin check-installation",
    ]
    BRANDS = ["Brackenholt Fern", "Harlow, Penwick & Daughters"]
    NEW_PLATE = "26.75"  # Brackenholt Fern's Plate, 24.50 in the example

    @classmethod
    def setUpClass(cls):
        cls.root = private_root_or_skip("first-steps")
        try:
            cls.installed = cls.root.install()
            for user in ("manager", "counter"):
                cls.root.run(["adduser", "--disabled-password", "--gecos", "", user])
            cls.results = {}
            cls.run_first_steps()
        except BaseException:
            cls.root.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def setUp(self):
        self.programs = []
        self.session = None

    def tearDown(self):
        for program in self.programs:
            program.stop()

    @classmethod
    def run_first_steps(cls):
        root = cls.root
        cls.data_before = sorted(p.name for p in root.file(DATA_FOLDER).iterdir())
        cls.results["set-exit-code"] = root.run(["dishmere-admin", "set-exit-code", "--stdin"],
                                                input=cls.CODE + "\n")
        for line in cls.COMMANDS:
            user, command = as_the_shell_runs(line, "/home/manager")
            cls.results[line] = root.run(["sh", "-c", command],
                                         user="manager" if user == "" else user, check=False)
            if line.startswith("dishmere-admin export"):
                cls.table = root.file("/home/manager/Prices.csv").read_bytes()
                cls.save_as_unicode_text(root.file("/home/manager/Prices.csv"))

    @classmethod
    def save_as_unicode_text(cls, path):
        """The table changed in a spreadsheet and saved as its "Unicode text": UTF-16 with its
        byte order mark, tabs between the cells, CR LF, prices shown as money."""
        rows = list(csv.reader(io.StringIO(path.read_text(encoding="utf-8-sig"))))
        for row in rows[1:]:
            if row[0] == cls.BRANDS[0]:
                row[1] = cls.NEW_PLATE
            row[1:] = [f"${cell}" for cell in row[1:]]
        owner = path.stat()
        text = "".join("\t".join(row) + "\r\n" for row in rows)
        path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        os.chown(path, owner.st_uid, owner.st_gid)

    def result(self, line):
        result = self.results[line]
        self.assertEqual(result.returncode, 0, f"{line}:\n{result.stdout}\n{result.stderr}")
        return result.stdout + result.stderr

    def test_the_readme_gives_these_first_steps(self):
        readme = self.root.file(f"/{DOC}/README").read_text()
        section = readme[readme.index("First steps on a new installation"):
                         readme.index("Changing prices: publish")]
        lines = [line.strip() for line in section.splitlines()]
        for line in ["sudo dishmere-admin set-exit-code", *self.COMMANDS]:
            self.assertIn(line, lines)
        order = [lines.index(line) for line in self.COMMANDS]
        self.assertEqual(order, sorted(order), "the steps are run in the README's order")

    def test_each_step_leads_to_a_published_list_that_a_counter_can_use(self):
        self.assertIn("dishmere: no usable exit code is set up",
                      self.installed.stdout + self.installed.stderr)
        self.assertEqual(self.data_before, [], "a fresh installation has an empty data folder")
        self.result("set-exit-code")
        self.assertIn("is exported to", self.result(self.COMMANDS[2]))
        self.assertTrue(self.table.startswith(
            b"\xef\xbb\xbfBrand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,"
            b"Complete Place Setting\r\n"), self.table[:120])
        self.assertIn("is written: 14 records from 2 rows", self.result(self.COMMANDS[3]))
        # The staging folder is in a home that the counter user cannot enter, which does not
        # matter for a list that publish puts in place: as the README says, no warning.
        checked = self.result(self.COMMANDS[4])
        self.assertIn("14 records, 2 brands; 0 errors, 0 warnings.", checked)
        self.assertIn("The program would start and could price every brand.", checked)
        self.result(self.COMMANDS[5])
        data = self.root.file(DATA_FOLDER)
        self.assertEqual(sorted(p.name for p in data.iterdir() if not p.name.startswith(".")),
                         sorted([f"{brand}.gif" for brand in self.BRANDS] + ["Prices.txt"]))
        for path in data.iterdir():
            if path.is_file():
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o644, path)
        self.assertIn(f'"Brackenholt Fern","Plate",{self.NEW_PLATE}\r\n'.encode(),
                      (data / "Prices.txt").read_bytes())
        # Exit status 0: a counter would start on the list and could be left with the code.
        self.result(self.COMMANDS[6])

    def test_a_counter_starts_on_the_published_list_and_is_left_with_the_code(self):
        missing = [tool for tool in ("Xvfb", "openbox", "xdotool", "dbus-daemon")
                   if not shutil.which(tool)]
        if missing:
            self.skipTest(f"not installed: {', '.join(missing)}")
        harness.ARTEFACTS = ARTEFACTS
        harness.ADMIN = str(tree / "usr/bin/dishmere-admin")
        harness.INSTALL_SETTINGS = work / "harness" / "installation.ini"
        self.session = harness.Session("package").start()
        self.addCleanup(self.session.close)
        user = self.session.new_user("counter")
        # The installed program, run in the root, in a mount namespace of its own that the
        # lock place of the user and the machine's /tmp are bound into: there are the sockets
        # of the test's X server and accessibility bus.
        inside = ('mount --rbind /run/user "$1/run/user" && mount --rbind /tmp "$1/tmp" && '
                  'exec chroot "$1" /usr/bin/dishmere')
        program = harness.Program(self.session, user, "counter-on-published-list",
                                  command=["sh", "-c", inside, "counter", str(self.root.path)])
        self.programs.append(program)
        window = program.main_window()
        self.session.wait_active(window, harness.START_TIMEOUT)
        brands = program.control("Brands", "list")
        self.assertEqual([item.name for item in self.session.find_all(brands, role="list item")],
                         self.BRANDS)
        self.session.click_node(self.session.find(brands, role="list item", name=self.BRANDS[0]))
        for name in ("Plate", "1"):
            box = harness.extents(program.control(name, ("check box", "radio button")))
            self.session.click(box.x + 8, box.y + box.height // 2)
        self.session.click_node(program.control("Calculate", "push button"))
        expected = harness.price_caption(Decimal(self.NEW_PLATE))
        self.wait_caption(program, harness.PRICE_LABEL, lambda text: text == expected, expected)
        self.session.screenshot("counter-on-published-list")
        self.exit_attempt(program, self.CODE, harness.THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)


class Removal(unittest.TestCase):
    """A removal and then a purge of an installation in use, in a private root: the shop's data
    stays through both, the exit code until the purge; the counter user's autostart entry,
    made as the README says, stays through both, and a desktop session's autostart (openbox's,
    which follows the XDG rules) starts it while the program is installed and not after."""

    CODE = "582046"
    AUTOSTART_LINES = [
        "sudo -u counter mkdir -p ~counter/.config/autostart",
        "sudo -u counter cp /usr/share/applications/dishmere.desktop ~counter/.config/autostart/",
    ]
    ENTRY = "/home/counter/.config/autostart/dishmere.desktop"

    @classmethod
    def setUpClass(cls):
        cls.root = private_root_or_skip("removal")
        try:
            cls.root.install()
            cls.root.run(["adduser", "--disabled-password", "--gecos", "", "counter"])
            cls.root.run(["dishmere-admin", "set-exit-code", "--stdin"], input=cls.CODE + "\n")
            cls.root.run(["dishmere-admin", "publish", f"/{DOC}/examples/"])
        except BaseException:
            cls.root.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def shop(self):
        """Every file of the data folder and the settings folder, with its bytes."""
        files = {}
        for folder in (DATA_FOLDER, SETTINGS_FOLDER):
            top = self.root.file(folder)
            for path in sorted(top.rglob("*")) if top.exists() else []:
                if path.is_file():
                    files[str(path.relative_to(self.root.path))] = path.read_bytes()
        return files

    def autostart(self):
        """What the counter's desktop session would start: {entry name: (runs, notes)}, from
        openbox's XDG autostart as that user; None where it is not installed."""
        found = sorted(self.root.file("/usr/lib").glob("*/openbox-xdg-autostart"))
        if not found or self.root.run(["python3", "-c", "import xdg"], check=False).returncode:
            return None
        listed = self.root.run(["python3", f"/{found[0].relative_to(self.root.path)}", "--list"],
                               user="counter").stdout
        entries = {}
        for block in listed.split("\n\n"):
            lines = block.strip().splitlines()
            if lines and lines[0][:4] in ("[*] ", "[ ] "):
                entries[lines[0][4:]] = (lines[0].startswith("[*]"), "\n".join(lines[1:]))
        return entries

    def test_removal_and_purge_keep_the_shops_data_and_the_counters_autostart_entry(self):
        # The README's lines, a line continued with a backslash joined to the next.
        readme = re.sub(r"\\\n\s*", "", self.root.file(f"/{DOC}/README").read_text())
        for line in self.AUTOSTART_LINES:
            self.assertIn(line, readme)
            user, command = as_the_shell_runs(line, "/root")
            self.root.run(["sh", "-c", command], user=user)
        entry = self.root.file(self.ENTRY)
        autostart_entry = entry.read_bytes()
        shop = self.shop()
        self.assertIn(DATA_FOLDER.lstrip("/") + "/Prices.txt", shop)
        self.assertIn(INSTALL_SETTINGS.lstrip("/"), shop)
        before = self.autostart()
        if before is not None:
            self.assertTrue(before["Dishmere"][0], before["Dishmere"])

        self.root.run(["apt-get", "remove", "-y", "dishmere"])
        self.assertFalse(self.root.file("/usr/bin/dishmere").exists())
        self.assertEqual(self.shop(), shop, "a removal keeps the price list and the exit code")
        self.assertEqual(entry.read_bytes(), autostart_entry)
        # The entry stays, and no session starts it while the program is not installed.
        self.assertNotEqual(self.root.run(["sh", "-c", "command -v dishmere"], user="counter",
                                          check=False).returncode, 0)
        after = self.autostart()
        if after is not None:
            runs, notes = after["Dishmere"]
            self.assertFalse(runs, notes)
            self.assertIn("Excluded by: TryExec (dishmere)", notes)

        self.root.run(["apt-get", "purge", "-y", "dishmere"])
        data = {name: content for name, content in shop.items()
                if name.startswith(DATA_FOLDER.lstrip("/") + "/")}
        self.assertEqual(self.shop(), data, "a purge keeps the data and removes the exit code")
        self.assertFalse(self.root.file(SETTINGS_FOLDER).exists())
        self.assertEqual(entry.read_bytes(), autostart_entry)


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(tool)]
    if missing:
        print(f"SKIPPED: the package cannot be built and read here: {', '.join(missing)} "
              "not installed (Debian packages dpkg and dpkg-dev)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
