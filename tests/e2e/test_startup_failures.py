"""A price list that cannot be read ends the program at start-up: the message, then the end,
with the window never shown and nothing written to the user's folders."""

import os
import time

import harness
from harness import FIXTURES, SAMPLE_DATA, TITLE, EndToEndTest

MISSING_FILE = ("A file required by the Dishmere program \n"
                "is missing. Please ensure that \n"
                "Prices.txt is in \n"
                "the Dishmere directory \n"
                "on the computer's hard drive")
GENERAL_ERROR = "Unexpected error has occurred\nContact Tovrin"


def pictures():
    return {path.name: path.read_bytes() for path in SAMPLE_DATA.glob("*.gif")}


class PriceListFailures(EndToEndTest):
    def fails_at_start(self, expected_message, reason):
        """reason: what the administrator's line on standard error says after the path."""
        # Preferences from an earlier run must be neither applied nor written back.
        self.user.write_settings(DateDisplay="True", BackColor="255")
        before = self.user.snapshot()
        program = self.start()
        box, text = program.message_box(timeout=harness.START_TIMEOUT)
        self.session.screenshot("message")
        self.assertEqual(text, expected_message)
        self.assertEqual(self.session.find_all(program.app(), role="frame"), [])
        program.answer_message(expected_message)
        self.assertEqual(program.wait_exit(), 2)
        # The window was never mapped, and the user's folders are as they were.
        self.assertEqual(self.session.run(["xdotool", "search", "--all", "--name", f"^{TITLE}$"],
                                          check=False).split(), [])
        self.assertEqual(self.user.snapshot(), before)
        # One line for the administrator, naming the file and why it could not be used.
        lines = [line for line in program.log_path.read_text(errors="replace").splitlines()
                 if line.startswith("dishmere: ")]
        self.assertEqual(lines, [f"dishmere: {harness.DATA_DIR / 'Prices.txt'}: {reason}"])

    def test_missing_price_list_gives_the_five_line_message(self):
        harness.install_data(pictures())
        self.fails_at_start(MISSING_FILE, "no such file")

    def test_folder_in_place_of_the_price_list_gives_the_general_message(self):
        harness.install_data(pictures())
        (harness.DATA_DIR / "Prices.txt").mkdir()
        self.fails_at_start(GENERAL_ERROR, "a directory stands where the file should be")

    def test_unreadable_price_list_gives_the_general_message(self):
        harness.install_data(pictures())
        prices = harness.DATA_DIR / "Prices.txt"
        if os.geteuid() == 0:
            # Permissions do not stop root: a file that opens but fails on reading does.
            prices.symlink_to("/proc/self/mem")
            reason = "the file cannot be read to its end"
        else:
            prices.write_bytes((SAMPLE_DATA / "Prices.txt").read_bytes())
            prices.chmod(0)
            reason = "the file cannot be opened for reading: Permission denied"
        self.fails_at_start(GENERAL_ERROR, reason)

    def test_duplicate_key_gives_the_general_message(self):
        harness.install_data({"Prices.txt": (
            FIXTURES / "duplicate-key" / "Prices.txt").read_bytes()})
        self.fails_at_start(GENERAL_ERROR,
                            'line 8: the price of "Cup" for "Fenwick Lace" is given twice')

    def test_price_list_ending_inside_a_record_gives_the_general_message(self):
        harness.install_data({"Prices.txt": (
            FIXTURES / "ends-inside-a-record" / "Prices.txt").read_bytes()})
        self.fails_at_start(GENERAL_ERROR, "line 3: the file ends inside a record")

    def test_the_message_shows_with_every_monitor_off(self):
        # A KVM switch or a powered-off screen can leave the X screen with no active monitor:
        # the box must still be mapped, or the program waits in it for ever with the lock.
        outputs = [line.split()[0] for line in self.session.run(["xrandr", "--query"]).splitlines()
                   if " connected" in line]
        self.assertTrue(outputs, "the X server lists no output")
        for output in outputs:
            # xrandr switches the output off, then fails to make the screen 0x0 (Xvfb): the
            # monitors list below is what counts.
            self.session.run(["xrandr", "--output", output, "--off"], check=False)
            self.addCleanup(self.session.run, ["xrandr", "--output", output, "--auto"],
                            check=False)
        self.assertEqual(self.session.run(["xrandr", "--listactivemonitors"]).splitlines()[0],
                         "Monitors: 0")
        harness.install_data(pictures())
        # The window manager takes the change in after xrandr returns, and nothing on the
        # screen says when: what is tested is a monitor switched off before the start.
        time.sleep(1)
        program = self.start()
        program.message_box(timeout=harness.START_TIMEOUT)

        def box_mapped():
            found = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      str(program.pid), "--name", f"^{harness.MESSAGE_TITLE}$"],
                                     check=False).split()
            return found[0] if found else None
        xid = harness.wait_until(box_mapped, harness.START_TIMEOUT, "the message box to be mapped")
        geometry = self.session.window_geometry(xid)
        self.assertGreater(geometry.width, 100)
        self.assertGreater(geometry.height, 50)
        _, text = program.message_box()
        self.assertEqual(text, MISSING_FILE)
        # Taking in the output change, openbox may take the box on a second time; the keyboard
        # then ends on it, but Qt 6.4 may never mark it active for the accessibility tree. What
        # is tested here is the box a user can see and answer: the keyboard on it, and Enter.
        harness.wait_until(lambda: self.session.run(["xdotool", "getwindowfocus"],
                                                    check=False).strip() == xid,
                           harness.UI_TIMEOUT, "the keyboard focus on the message box")
        self.session.key("Return")
        self.assertEqual(program.wait_exit(), 2)

    def test_fresh_user_gets_no_settings_folder(self):
        harness.install_data(pictures())
        program = self.start()
        program.answer_message(MISSING_FILE, timeout=harness.START_TIMEOUT)
        self.assertEqual(program.wait_exit(), 2)
        self.assertEqual(list(self.user.config_home.iterdir()), [])


if __name__ == "__main__":
    harness.main()
