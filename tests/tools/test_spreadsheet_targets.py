"""export and import as an administrator runs them against the files they must never replace:
the live list and everything else in a data folder (the installation's own, by any name, or
any folder that publish has put a list in), the file they read, a folder or a missing one.
Each is refused in one line that says what to do instead, and changes nothing; rollback still
puts back the list the last publish replaced. A staging folder's own list may be imported
over. Run as root, the test has a mount namespace of its own, with a tmpfs where the
installation's data folder lies and device nodes of its own, so that the data folder the
command was built with can be made there."""

import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ADMIN = os.environ.get("DISHMERE_ADMIN", "")
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
DATA_DIR = Path(os.environ.get("DISHMERE_DATA_DIR", "/srv/StoreData/China/"))
PREFIX = "dishmere-admin: "
HEADER = "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place Setting\r\n"
CLONE_NEWNS = 0x00020000


def own_mount_namespace():
    """A mount namespace of this process's own (its children share it), with an empty tmpfs
    on the first folder of the data folder's path that exists and on /dev, which gets the
    few device nodes a program needs. False when that cannot be had (not root)."""
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    top = DATA_DIR
    while not top.exists():
        top = top.parent
    if top == Path("/"):
        return False
    for where, options in ((top, "mode=0755,size=8m"), (Path("/dev"), "mode=0755,size=64k")):
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "dishmere-test", str(where)],
                       check=True)
    for name, minor in (("null", 3), ("zero", 5), ("random", 8), ("urandom", 9)):
        os.mknod(f"/dev/{name}", 0o20666, os.makedev(1, minor))
        os.chmod(f"/dev/{name}", 0o666)
    DATA_DIR.mkdir(parents=True, exist_ok=True)
    return True


OWN_NAMESPACE = False


def setUpModule():
    global OWN_NAMESPACE
    OWN_NAMESPACE = own_mount_namespace()


def snapshot(*folders):
    """Every file under the folders, with its bytes."""
    files = {}
    for folder in folders:
        for path in sorted(Path(folder).rglob("*")):
            if path.is_file() and not path.is_symlink():
                files[str(path)] = path.read_bytes()
    return files


def changed(prices):
    """The sample list with one price changed."""
    new = prices.replace(b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",44.50')
    assert new != prices
    return new


@unittest.skipUnless(ADMIN and Path(ADMIN).exists(), "dishmere-admin is not built")
class Targets(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="dishmere-targets-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        os.chmod(self.work, 0o755)
        self.stage = self.work / "stage"
        self.stage.mkdir()
        for path in SAMPLE.iterdir():
            if path.name == "Prices.txt" or path.suffix == ".gif":
                shutil.copy(path, self.stage / path.name)
        self.table = self.work / "Prices.csv"
        self.run_admin("export", "--from", self.stage / "Prices.txt", "--to", self.table)

    def run_admin(self, *arguments, status=0):
        run = subprocess.run([ADMIN, *map(str, arguments)], capture_output=True, text=True,
                             timeout=60, cwd=self.work)
        self.assertEqual(run.returncode, status, run.stderr)
        for line in run.stderr.splitlines():
            self.assertTrue(line.startswith(PREFIX), line)
        return run

    def published(self, folder, prices):
        """A data folder of another counter, as publish leaves it: a list and .dishmere/."""
        source = Path(tempfile.mkdtemp(dir=self.work)) / "new"
        shutil.copytree(self.stage, source)
        (source / "Prices.txt").write_bytes(prices)
        self.run_admin("publish", source, "--to", folder)
        return folder

    def test_each_file_it_must_not_replace_is_refused_in_one_line(self):
        share = self.work / "counter2"
        share.mkdir()
        self.published(share, changed((self.stage / "Prices.txt").read_bytes()))
        self.published(share, (self.stage / "Prices.txt").read_bytes())  # the first one kept
        (self.work / "to-share").symlink_to(share)
        list_copy = self.work / "list.txt"
        shutil.copy(self.stage / "Prices.txt", list_copy)
        os.link(list_copy, self.work / "hard-link.txt")
        data = DATA_DIR
        live = data / "Prices.txt"
        live.write_bytes((self.stage / "Prices.txt").read_bytes())
        in_data = "lies in the data folder "
        cases = [
            # arguments, the refusal's words, whether it needs the installation's data folder
            (["export", "--to", live], [in_data + str(data).rstrip("/"),
                                        "write the table to a folder of your own"], True),
            (["import", self.table, "--to", live], [in_data, "import into a folder of your own "
                                                    "and publish that"], True),
            (["import", self.table, "--to", data / "new.txt"], [in_data], True),
            (["export", "--from", list_copy, "--to", data / "Prices.csv"], [in_data], True),
            (["export", "--from", list_copy, "--to", share / "Prices.csv"],
             [in_data + str(share)], False),
            (["import", self.table, "--to", share / "Prices.txt"], [in_data + str(share)], False),
            (["import", self.table, "--to", share / ".dishmere" / "versions" / "1"],
             [in_data + str(share)], False),
            (["export", "--from", list_copy, "--to", self.work / "to-share" / "x.csv"],
             [in_data + str(share)], False),
            (["export", "--from", list_copy, "--to", list_copy],
             ["--from and --to are the same file", "write it to another file"], False),
            (["export", "--from", list_copy, "--to", "./list.txt"],
             ["--from and --to are the same file"], False),
            (["export", "--from", list_copy, "--to", self.work / "hard-link.txt"],
             ["--from and --to are the same file"], False),
            (["import", self.table, "--to", self.table],
             ["the table and --to are the same file"], False),
            (["export", "--from", list_copy, "--to", self.stage / "Prices.txt"],
             ["is named as a price list is", "name it Prices.csv"], False),
            (["export", "--from", list_copy, "--to", self.work / "missing" / "x.csv"],
             ["the folder " + str(self.work / "missing") + " of --to", "does not exist"], False),
            (["import", self.table, "--to", self.stage],
             ["is a folder: name the file to write in it (Prices.txt)"], False),
        ]
        for arguments, words, needs_data in cases:
            with self.subTest(" ".join(map(str, arguments))):
                if needs_data and not OWN_NAMESPACE:
                    self.skipTest("the installation's data folder needs a mount namespace (root)")
                before = snapshot(self.work, data)
                run = self.run_admin(*arguments, status=1)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                for word in words:
                    self.assertIn(word, run.stderr)
                self.assertIn("; nothing was " + arguments[0] + "ed.", run.stderr)
                self.assertEqual(snapshot(self.work, data), before)

    def test_the_live_list_stays_and_rollback_puts_back_the_one_publish_replaced(self):
        if not OWN_NAMESPACE:
            self.skipTest("the installation's data folder needs a mount namespace (root)")
        old = (self.stage / "Prices.txt").read_bytes()
        new = changed(old)
        self.published(DATA_DIR, old)
        self.published(DATA_DIR, new)
        self.run_admin("export", "--to", DATA_DIR / "Prices.txt", status=1)
        self.run_admin("import", self.table, "--to", DATA_DIR / "Prices.txt", status=1)
        self.assertEqual((DATA_DIR / "Prices.txt").read_bytes(), new)
        self.run_admin("rollback")
        self.assertEqual((DATA_DIR / "Prices.txt").read_bytes(), old)

    def test_a_staging_folders_own_list_is_imported_over(self):
        staged = self.stage / "Prices.txt"
        staged.write_bytes(b'"Old","Plate",1.00\r\n')
        one_row = self.work / "one.csv"
        one_row.write_bytes((HEADER + "Ashgrove Rose,24.50,12.75,19.95,15.50,9.25,48.00,70.00"
                             "\r\n").encode())
        run = self.run_admin("import", one_row, "--to", staged)
        self.assertIn("is written: 7 records from 1 row. Check it with", run.stdout)
        self.assertEqual(staged.read_bytes().count(b"\r\n"), 7)
        self.assertTrue(staged.read_bytes().startswith(b'"Ashgrove Rose","Plate",24.50\r\n'))


if __name__ == "__main__":
    unittest.main()
