"""What dishmere-admin tells a shop's administrator about a price list, run as the administrator
runs it: one table of what the administrator did, and the exit status and the messages that
check-prices, publish --dry-run and check-installation must give for it, as root and as the
counter user.

The data folder is this build's own (DISHMERE_DATA_DIR, /srv/StoreData/China/), the list is
prepared in a folder of a home that only its owner may enter, as every home of Debian 12 is,
and the counter user is nobody. So that nothing of the machine's is read or changed, the test
runs in a private mount namespace with an empty tmpfs on the data folder's top folder, on
/run/user (the lock places of root and of the counter user) and on /dev, with device nodes of
its own; that needs root (run by another user it ends with status 77, skipped)."""

import os
import shutil
import stat
import subprocess
import sys
import unittest
from pathlib import Path

ADMIN = Path(os.environ.get("DISHMERE_ADMIN", ""))
SAMPLE = Path(os.environ.get("DISHMERE_SAMPLE_DATA", Path(__file__).parents[2] / "data"))
DATA_DIR = os.environ.get("DISHMERE_DATA_DIR", "/srv/StoreData/China/")
ISOLATED = "DISHMERE_VERDICTS_ISOLATED"

DATA = Path(DATA_DIR)
TOP = Path("/", *DATA.parts[1:2])           # /srv, where a tmpfs of the test's own goes
WORK = TOP / "dishmere-verdicts"
HOME = WORK / "home"                        # a home others may not enter (0700)
NEW = HOME / "new-prices"
PROGRAM = WORK / "prefix" / "bin"
SETTINGS = WORK / "etc" / "installation.ini"
COUNTER = 65534                             # nobody, who runs the counter here

LIST = f"{DATA}/Prices.txt"
NEW_LIST = f"{NEW}/Prices.txt"


def mount_tmpfs(where, options):
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "dishmere-test", str(where)],
                   check=True)


def isolate():
    """The mounts of the test's own, in the namespace it runs in."""
    for own in (ADMIN, SAMPLE, Path(__file__)):
        if TOP in Path(own).resolve().parents:
            print(f"skipped: {own} lies under {TOP}, which the test hides", file=sys.stderr)
            sys.exit(77)
    mount_tmpfs(TOP, "mode=0755,size=32m")
    if Path("/run/user").is_dir():
        mount_tmpfs("/run/user", "mode=0755,size=1m")
    else:
        mount_tmpfs("/run", "mode=0755,size=1m")
        os.mkdir("/run/user", 0o755)
    for uid in (0, COUNTER):
        folder = Path(f"/run/user/{uid}")
        folder.mkdir(mode=0o700)
        os.chown(folder, uid, uid)
    mount_tmpfs("/dev", "mode=0755,size=64k")
    for name, minor in (("null", 3), ("zero", 5), ("full", 7), ("random", 8), ("urandom", 9)):
        os.mknod(f"/dev/{name}", 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        os.chmod(f"/dev/{name}", 0o666)
    os.symlink("/proc/self/fd", "/dev/fd")


def sample():
    return {path.name: path.read_bytes() for path in SAMPLE.iterdir()
            if path.name == "Prices.txt" or path.suffix == ".gif"}


def lay_out(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True, mode=0o755)
    folder.chmod(0o755)
    for name, content in files.items():
        (folder / name).write_bytes(content)
        (folder / name).chmod(0o644)


def set_up_installation():
    """The admin command with the program beside it, and a trusted exit code."""
    PROGRAM.mkdir(parents=True)
    shutil.copy(ADMIN, PROGRAM / "dishmere-admin")
    (PROGRAM / "dishmere").write_text("#!/bin/sh\nexit 0\n")
    (PROGRAM / "dishmere").chmod(0o755)
    entry = WORK / "prefix" / "share" / "applications" / "dishmere.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nName=Dishmere\nExec=dishmere\n")
    for folder in [WORK, *WORK.rglob("*")]:
        if folder.is_dir():
            folder.chmod(0o755)
    set_code = subprocess.run(
        [str(PROGRAM / "dishmere-admin"), "set-exit-code", "--stdin", "--settings",
         str(SETTINGS)], input="739153\n", capture_output=True, text=True, timeout=60)
    assert set_code.returncode == 0, set_code.stderr


# What the administrator runs.
CHECK_DATA = ("check-prices",)                  # the data folder's list
CHECK_NEW = ("check-prices", str(NEW))          # the list prepared for publish
PUBLISH = ("publish", str(NEW), "--dry-run")    # into the data folder
INSTALLATION = ("--settings", str(SETTINGS), "check-installation")
ROOT, AS_COUNTER = "root", "counter"


def run(command, user):
    who = dict(user=COUNTER, group=COUNTER, extra_groups=[]) if user == AS_COUNTER else {}
    done = subprocess.run([str(PROGRAM / "dishmere-admin"), *command], capture_output=True,
                          text=True, timeout=60, cwd="/", **who)
    return done.returncode, done.stdout + done.stderr


# Changes to the sample as the administrator would make them.
def replace_in(path, old, new):
    text = path.read_bytes()
    assert old in text, old
    path.write_bytes(text.replace(old, new))


def set_price(folder, old, new):
    return lambda: replace_in(folder / "Prices.txt", old, new)


def chmod(path, mode):
    return lambda: path.chmod(mode)


def remove(*paths):
    return lambda: [path.unlink() for path in paths]


def cut_short(folder, count):
    def cut():
        text = (folder / "Prices.txt").read_bytes()
        (folder / "Prices.txt").write_bytes(text[:-count])
    return cut


def both(*changes):
    return lambda: [change() for change in changes]


LAST_PRICE = b'"Wendlebury Frost","Complete Place Setting",137.40\r\n'
IVY = "Marrowby Ivy.gif"

# What the administrator did, then each command with its user, the exit status, and what its
# output must and must not say.
CASES = [
    # Prices of zero or less: errors, and publish refuses them.
    ("a price below zero in the list to publish",
     set_price(NEW, b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",-24.50'),
     [(CHECK_NEW, ROOT, 1,
       [f'{NEW_LIST}:8: error: the price -24.5 of "Plate" for "Quillmoor Azure" is zero or '
        "less", "The program would start, but some brands cannot be priced."], []),
      (PUBLISH, ROOT, 1, [f"{NEW_LIST}:8: error: the price -24.5", "refused: ",
                          "nothing was changed"], ["-$24.50"])]),
    ("a price of zero in the data folder's list",
     set_price(DATA, b'"Quillmoor Azure","Plate",42.00', b'"Quillmoor Azure","Plate",0.00'),
     [(CHECK_DATA, ROOT, 1, [f'{LIST}:8: error: the price 0 of "Plate"'], []),
      (INSTALLATION, ROOT, 1,
       [f"FAIL     price list: {LIST}: 56 records, 8 brands; 1 error, 0 warnings; a counter "
        "would start, but some brands cannot be priced"], [])]),

    # A list cut short inside its last price: $84.00 becomes $8.00.
    ("a list to publish cut short inside its last price",
     both(set_price(NEW, LAST_PRICE, LAST_PRICE.replace(b"137.40", b"84.00")),
          set_price(DATA, LAST_PRICE, LAST_PRICE.replace(b"137.40", b"84.00")),
          cut_short(NEW, 6)),
     [(CHECK_NEW, ROOT, 1,
       [f"{NEW_LIST}:56: error: the last record has no line end, so the list may have been "
        "cut short inside it", "publish refuses it: check that record, then add a line end "
        "after it, or make the list with `dishmere-admin import`",
        "but publish refuses this list"], ["publish lists with"]),
      (PUBLISH, ROOT, 1, [f"{NEW_LIST}:56: error: the last record has no line end",
                          "refused: "], ["$8.00", "publish lists with"])]),
    ("the data folder's list without a line end after its last record",
     cut_short(DATA, 2),
     [(CHECK_DATA, ROOT, 0,
       [f"{LIST}:56: warning: the last record has no line end",
        "publish refuses a list like this"], []),
      (INSTALLATION, ROOT, 0, ["warning  price list: "], [])]),

    # What others than root could change: the exit code's trust rule.
    ("a data folder anyone may write", chmod(DATA, 0o777),
     [(INSTALLATION, ROOT, 1,
       [f"FAIL     data folder: {DATA}/: users other than root could change what counters "
        f'read: {DATA} is writable by others (mode 0777): chmod go-w "{DATA}"'], []),
      (INSTALLATION, AS_COUNTER, 1, [f'is writable by others (mode 0777): chmod go-w "{DATA}"'],
       []),
      (CHECK_DATA, ROOT, 1,
       [f"{LIST}: error: users other than root could change what the counter reads: {DATA} "
        "is writable by others (mode 0777)",
        "could price every brand, but users other than root could change its prices"], [])]),
    ("a price list anyone may write", chmod(DATA / "Prices.txt", 0o666),
     [(INSTALLATION, ROOT, 1,
       [f"FAIL     price list: {LIST}: 56 records", "; users other than root could change it: "
        f'{LIST} is writable by others (mode 0666): chmod go-w "{LIST}"'], []),
      (CHECK_DATA, ROOT, 1, [f"{LIST}: error: users other than root could change what the "
                             f"counter reads: {LIST} is writable by others (mode 0666)"], [])]),
    ("a price list of the counter user's",
     lambda: os.chown(DATA / "Prices.txt", COUNTER, COUNTER),
     [(INSTALLATION, ROOT, 1, [f"{LIST} belongs to user {COUNTER} (nobody), not to root: "
                               f'chown root "{LIST}"'], []),
      (INSTALLATION, AS_COUNTER, 1, [f"{LIST} belongs to user {COUNTER} (nobody), not to "
                                     "root"], []),
      (CHECK_DATA, ROOT, 1, [f"belongs to user {COUNTER} (nobody), not to root"], [])]),
    ("a picture anyone may write", chmod(DATA / IVY, 0o666),
     [(INSTALLATION, ROOT, 1,
       [f"FAIL     pictures: 8 of 8 brands have a picture", f"users other than root could "
        f'change {IVY}: {DATA}/{IVY} is writable by others (mode 0666): chmod go-w '
        f'"{DATA}/{IVY}"'], []),
      (CHECK_DATA, ROOT, 1, [f": error: users other than root could change what the counter "
                             f"reads: {DATA}/{IVY} is writable"], [])]),

    # One verdict: what check-prices calls an error fails check-installation.
    ("a brand lacking a price in the data folder",
     set_price(DATA, b'"Quillmoor Azure","Cup",', b'"Quillmoor Azure","Teacup",'),
     [(CHECK_DATA, ROOT, 1, ['error: the brand "Quillmoor Azure" has no price for "Cup"'], []),
      (INSTALLATION, ROOT, 1, [f"FAIL     price list: {LIST}: 56 records, 8 brands; 1 error, "
                               "1 warning; a counter would start, but some brands cannot be "
                               "priced"], [])]),

    # A list to publish, in a home others may not enter: judged as publish judges it.
    ("a list to publish in a home that only its owner may enter", lambda: None,
     [(CHECK_NEW, ROOT, 0, ["The program would start and could price every brand."],
       ["other users", "chmod", "would not start"]),
      (PUBLISH, ROOT, 0, ["Dry run: nothing was changed."], ["error"])]),
    ("a list to publish that only its owner may read",
     both(chmod(NEW / "Prices.txt", 0o600), chmod(NEW / IVY, 0o600), chmod(NEW, 0o700)),
     [(CHECK_NEW, ROOT, 0, ["; 0 errors, 0 warnings."], ["other users"]),
      (PUBLISH, ROOT, 0, ["Dry run: nothing was changed."], ["error"])]),
    ("a list to publish with none of the pictures, which the data folder has",
     lambda: [path.unlink() for path in NEW.glob("*.gif")],
     [(CHECK_NEW, ROOT, 0,
       [f"{NEW_LIST}: note: the pictures of 8 brands are not in {NEW}/ (the first: "
        f'"Brackenholt Fern.gif", line 1); publish keeps those in the data folder {DATA}/',
        "; 0 errors, 0 warnings."], ["is missing", "put it in"]),
      (PUBLISH, ROOT, 0, ["0 pictures written"], ["error", "note"])]),
    ("a list to publish without one picture, which the data folder has", remove(NEW / IVY),
     [(CHECK_NEW, ROOT, 0,
       [f'{NEW_LIST}:36: note: the picture "{IVY}" of the brand "Marrowby Ivy" is not in '
        f"{NEW}/; publish keeps the one in the data folder {DATA}/"], ["is missing"]),
      (PUBLISH, ROOT, 0, ["Dry run: nothing was changed."], ["error"])]),
    ("a picture in neither folder", remove(NEW / IVY, DATA / IVY),
     [(CHECK_NEW, ROOT, 1,
       [f'{NEW_LIST}:36: error: the picture "{IVY}" of the brand "Marrowby Ivy" is missing; '
        f"put it in {NEW}/ (the data folder {DATA}/ has none either, so publish refuses the "
        "list)"], []),
      (PUBLISH, ROOT, 1, ["refused: "], [])]),
    ("a picture publish keeps that the counter user may not read",
     both(remove(NEW / IVY), chmod(DATA / IVY, 0o600)),
     [(CHECK_NEW, ROOT, 1, [f'error: other users cannot read the picture "{IVY}" (mode 0600)'],
       []),
      (PUBLISH, ROOT, 1, [f'error: other users cannot read the picture "{IVY}"', "refused: "],
       [])]),

    # Run as the counter user, the real cause and its mend, as the run by root says them.
    ("a folder above the data folder that counter users may not enter",
     chmod(DATA.parent, 0o700),
     [(INSTALLATION, AS_COUNTER, 1,
       [f"FAIL     data folder: {DATA}/: counter users may not enter the folder {DATA.parent} "
        f'(owner root, mode 0700): chmod a+x "{DATA.parent}"',
        f"FAIL     price list: {LIST}: counter users may not enter the folder {DATA.parent}",
        "pictures: not checked: the price list cannot be read"],
       ["no such folder", "mkdir", "0 records"]),
      (INSTALLATION, ROOT, 1, [f"counter users may not enter the folder {DATA.parent} (owner "
                               f'root, mode 0700): chmod a+x "{DATA.parent}"'], [])]),
    ("a price list counter users may not read", chmod(DATA / "Prices.txt", 0o600),
     [(INSTALLATION, AS_COUNTER, 1,
       [f"FAIL     price list: {LIST}: counter users may not read it (owner root, mode 0600): "
        f'chmod a+r "{LIST}"; a counter would say "Unexpected error has occurred"'],
       ["0 records", "there is no price list"]),
      (INSTALLATION, ROOT, 1, [f"FAIL     price list: {LIST}: counter users may not read it "
                               "(owner root, mode 0600)"], []),
      (CHECK_DATA, ROOT, 1, [f"{LIST}: error: other users cannot read the price list (mode "
                             "0600)"], [])]),
    ("a picture counter users may not read", chmod(DATA / IVY, 0o600),
     [(INSTALLATION, AS_COUNTER, 1,
       [f"FAIL     pictures: 7 of 8 brands have a picture", f"counter users may not read: {IVY}"],
       ["missing:"]),
      (INSTALLATION, ROOT, 1, [f"FAIL     pictures: 7 of 8 brands have a picture",
                               f"counter users may not read: {IVY}"], ["missing:"])]),
]


@unittest.skipUnless(ADMIN.is_file(), "dishmere-admin is not built")
class Verdicts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_installation()

    def setUp(self):
        files = sample()
        lay_out(DATA, files)
        DATA.parent.chmod(0o755)
        lay_out(NEW, files)
        HOME.chmod(0o700)

    def test_each_action_gets_its_verdict_and_message(self):
        for what, change, runs in CASES:
            with self.subTest(what):
                self.setUp()
                change()
                for command, user, status, says, never in runs:
                    code, output = run(command, user)
                    shown = f"{' '.join(command)} as {user}:\n{output}"
                    self.assertEqual(code, status, shown)
                    for text in says:
                        self.assertIn(text, output, shown)
                    for text in never:
                        self.assertNotIn(text, output, shown)

    def test_check_prices_and_publish_give_one_verdict_on_a_list_to_publish(self):
        """The same folders through both: check-prices exits 1 exactly when publish refuses."""
        checked = {"publish": 0, "refuse": 0}
        for what, change, runs in CASES:
            if not any(command == PUBLISH for command, *_ in runs):
                continue
            with self.subTest(what):
                self.setUp()
                change()
                check, _ = run(CHECK_NEW, ROOT)
                publish, output = run(PUBLISH, ROOT)
                self.assertEqual(check, publish, output)
                checked["refuse" if publish else "publish"] += 1
        # The table holds both kinds.
        self.assertGreater(checked["publish"], 0)
        self.assertGreater(checked["refuse"], 0)


def main():
    if os.geteuid() != 0:
        print("skipped: the verdicts are checked as root and as the counter user, in a private "
              "mount namespace: run as root", file=sys.stderr)
        return 77
    if os.environ.get(ISOLATED) != "1":
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "--",
                               sys.executable, __file__, *sys.argv[1:]],
                              env=dict(os.environ, **{ISOLATED: "1"})).returncode
    isolate()
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
