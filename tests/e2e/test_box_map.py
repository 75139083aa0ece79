"""A window manager can lose a window's map request (openbox does while it takes in a monitor
switched off): the program asks again for a window it showed that never appeared, so that the
start-up message, the window, the exit prompt and its messages all appear, and can be answered.

The session's window manager is the fixture first_map_dropper.cpp, which drops the first map
request of every window and grants every later one."""

import re

import harness
from harness import EXIT_CODE, MESSAGE_TITLE, SAMPLE_DATA, THANK_YOU, TITLE, EndToEndTest

MISSING_FILE = ("A file required by the Dishmere program \n"
                "is missing. Please ensure that \n"
                "Prices.txt is in \n"
                "the Dishmere directory \n"
                "on the computer's hard drive")
NOT_CORRECT = "The password is not correct!"
PROMPT_TITLE = "Exit the Program?"


class DroppedMapRequests(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.earlier_lines = len(self.window_manager_lines())  # of the tests before this one

    def window_manager_lines(self):
        path = self.session.artefacts / f"{self.session.window_manager_name}.log"
        return path.read_text().splitlines()

    def mapped_window(self, program, title, timeout=harness.START_TIMEOUT):
        """The program's window with this title once it is mapped, and proof that the window
        manager did drop its first map request (else this test would test nothing)."""
        def search():
            found = self.session.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      str(program.pid), "--name", f"^{re.escape(title)}$"],
                                     check=False).split()
            return found[0] if found else None
        xid = int(harness.wait_until(search, timeout, f"the window {title!r} to be mapped"))
        requests = self.window_manager_log().get(xid, [])
        self.assertEqual(requests[:2], ["dropped", "mapped"],
                         f"map requests of {title!r} (0x{xid:x})")
        return xid

    def window_manager_log(self):
        """{window: ["dropped", "mapped", ...]} from the fixture's lines of this test."""
        requests = {}
        for line in self.window_manager_lines()[self.earlier_lines:]:
            what, _, window = line.partition(" ")
            requests.setdefault(int(window, 16), []).append(what)
        return requests

    def test_start_up_message_appears_and_is_answered(self):
        harness.install_data({path.name: path.read_bytes() for path in SAMPLE_DATA.glob("*.gif")})
        program = self.start()
        xid = self.mapped_window(program, MESSAGE_TITLE)
        geometry = self.session.window_geometry(xid)
        self.assertGreater(geometry.width, 100)
        self.assertGreater(geometry.height, 50)
        # The keyboard is the box's: Enter answers it, and the program ends.
        program.answer_message(MISSING_FILE, timeout=harness.START_TIMEOUT)
        self.assertEqual(program.wait_exit(), 2)

    def test_window_exit_prompt_and_its_messages_appear(self):
        program, _window = self.start_ready()
        self.mapped_window(program, TITLE)
        # Each prompt and each message is a window of its own, with a first request lost.
        self.exit_attempt(program, "123456", NOT_CORRECT)
        self.assertTrue(program.running())
        self.exit_attempt(program, EXIT_CODE, THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)
        # The window, two prompts and two messages: each lost its first request, each was
        # mapped on the next.
        requests = self.window_manager_log()
        self.assertEqual(len(requests), 5, requests)
        for window, asked in requests.items():
            self.assertEqual(asked[:2], ["dropped", "mapped"], f"map requests of 0x{window:x}")


if __name__ == "__main__":
    if not harness.FIRST_MAP_DROPPER:
        raise SystemExit("DISHMERE_E2E_FIRST_MAP_DROPPER is not set")
    harness.main(window_manager=[harness.FIRST_MAP_DROPPER])
