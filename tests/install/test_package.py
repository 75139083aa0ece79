"""The Debian package of this build: made with cpack from the build the tests run in, then
read back with dpkg-deb: its files, its dependencies and its installation script, which is
also run, on folders of its own, as a first installation and as an upgrade."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD_DIR = Path(os.environ["DISHMERE_INSTALL_BUILD_DIR"])
CPACK = os.environ.get("DISHMERE_INSTALL_CPACK", "cpack")
DATA_DIR = os.environ["DISHMERE_INSTALL_DATA_DIR"]
INSTALL_SETTINGS = os.environ["DISHMERE_INSTALL_SETTINGS"]
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test

DATA_FOLDER = DATA_DIR.rstrip("/")
SETTINGS_FOLDER = os.path.dirname(INSTALL_SETTINGS)

FILES = {
    "usr/bin/dishmere",
    "usr/bin/dishmere-admin",
    "usr/share/applications/dishmere.desktop",
    "usr/share/icons/hicolor/16x16/apps/dishmere.png",
    "usr/share/icons/hicolor/32x32/apps/dishmere.png",
}

work = None
package = None


def setUpModule():
    global work, package
    work = Path(tempfile.mkdtemp(prefix="dishmere-package-"))
    result = subprocess.run([CPACK, "-G", "DEB", "-B", str(work), "--config",
                             str(BUILD_DIR / "CPackConfig.cmake")],
                            capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise RuntimeError(f"cpack failed:\n{result.stdout}\n{result.stderr}")
    packages = sorted(work.glob("*.deb"))
    if len(packages) != 1:
        raise RuntimeError(f"cpack made {packages} in {work}")
    package = packages[0]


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

    def test_description_has_a_summary_and_one_paragraph(self):
        summary, _, rest = field("Description").partition("\n")
        self.assertTrue(summary.strip())
        self.assertTrue(rest.startswith(" ") and len(rest) > 40, rest)
        self.assertNotIn(";", rest, "a CMake list leaked into the description")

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
        tree = work / "tree"
        dpkg_deb("-x", str(package), str(tree))
        for name in ("usr/bin/dishmere", "usr/bin/dishmere-admin"):
            sections = subprocess.run(["readelf", "-S", "-W", str(tree / name)],
                                      capture_output=True, text=True, check=True).stdout
            self.assertNotIn(".symtab", sections, name)
            self.assertNotIn(".debug_info", sections, name)


class InstallationScript(unittest.TestCase):
    """The postinst: makes the data folder and the settings folder, never touches what is in
    them, and nothing else of the package's control scripts removes them."""

    @classmethod
    def setUpClass(cls):
        cls.control = work / "control"
        dpkg_deb("-e", str(package), str(cls.control))
        cls.script = (cls.control / "postinst").read_text()

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="postinst-", dir=work))
        # The script as shipped, with its two folders moved below this test's folder.
        self.data = self.folder / DATA_FOLDER.lstrip("/")
        self.settings = self.folder / SETTINGS_FOLDER.lstrip("/")
        script = (self.script.replace(f'"{DATA_FOLDER}"', f'"{self.data}"')
                  .replace(f'"{SETTINGS_FOLDER}"', f'"{self.settings}"'))
        self.moved = self.folder / "postinst"
        self.moved.write_text(script)

    def run_script(self, *arguments, umask=0o022):
        result = subprocess.run(["sh", str(self.moved), *arguments], capture_output=True,
                                text=True, timeout=30, preexec_fn=lambda: os.umask(umask))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_only_control_script_is_an_executable_postinst(self):
        self.assertEqual(sorted(p.name for p in self.control.iterdir()),
                         ["control", "md5sums", "postinst"])
        self.assertTrue(os.access(self.control / "postinst", os.X_OK))
        self.assertTrue(self.script.startswith("#!/bin/sh\n"))
        self.assertIn(f'"{DATA_FOLDER}"', self.script)
        self.assertIn(f'"{SETTINGS_FOLDER}"', self.script)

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

    def test_other_calls_make_nothing(self):
        for arguments in (("abort-upgrade", "1.0.0"), ("abort-remove",)):
            self.run_script(*arguments)
        self.assertFalse(self.data.exists())
        self.assertFalse(self.settings.exists())


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(tool)]
    if missing:
        print(f"SKIPPED: the package cannot be built and read here: {', '.join(missing)} "
              "not installed (Debian packages dpkg and dpkg-dev)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
