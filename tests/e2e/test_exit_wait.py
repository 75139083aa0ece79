"""The guarded exit against a patient guesser: after five wrong codes in a row, File > Exit
waits before it asks again, says how long, and the window goes on living meanwhile."""

import time

import harness
from harness import CLOCK_LABEL, EXIT_CODE, THANK_YOU, EndToEndTest, wait_until

NOT_CORRECT = "The password is not correct!"
WAIT_TWO = "Too many wrong passwords. Try again in 2 seconds."


class ExitWait(EndToEndTest):
    def test_the_prompt_waits_after_five_wrong_codes_and_the_window_lives_on(self):
        self.user.write_settings(DateDisplay="True")
        program, _ = self.start_ready()
        for wrong in ("1", "12", "123", "1234", "12345"):
            self.exit_attempt(program, wrong, NOT_CORRECT)

        # The sixth attempt is not asked for: the message says how long to wait instead.
        self.session.key("alt+f")
        self.session.find(program.app(), role="menu item", name="Exit")
        self.session.key("x")
        box, text = program.message_box()
        self.assertEqual(text, WAIT_TWO)
        self.assertEqual(self.session.find_all(program.app(), role="dialog",
                                               name="Exit the Program?"), [])
        # The clock ticks on behind the message: nothing waits on the user-interface thread.
        first = self.wait_caption(program, CLOCK_LABEL, lambda text: True, "the clock")
        self.wait_caption(program, CLOCK_LABEL, lambda text: text != first,
                          "the clock to tick during the wait", timeout=2.5)
        program.answer_message(WAIT_TWO)

        # Once the two seconds are over, the prompt comes again and the code is taken.
        time.sleep(2.0)
        self.exit_attempt(program, EXIT_CODE, THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
