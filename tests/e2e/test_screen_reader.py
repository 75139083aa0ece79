"""What a screen reader hears from the real window, read on the accessibility bus as a
screen reader receives it: the price after Calculate wherever the focus is, and never a
character of the exit code typed into its prompt."""

import json
import subprocess
from pathlib import Path

import harness
from harness import EndToEndTest, wait_until

LISTENER = Path(__file__).parent / "atspi_events.py"
NOT_CORRECT = "The password is not correct!"
TYPED_CODE = "975314"  # a wrong code: what matters is that its digits never reach the bus


class ScreenReader(EndToEndTest):
    def setUp(self):
        super().setUp()
        # Listening before the program starts: Qt asks at start which events anyone wants.
        self.events_path = self.session.artefacts / f"{self._testMethodName}-events.jsonl"
        self.listener = subprocess.Popen(["/usr/bin/python3", str(LISTENER),
                                          str(self.events_path)], env=self.session.env,
                                         stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_listener)
        wait_until(lambda: self.events_path.exists() and self.events_path.read_text(),
                   harness.UI_TIMEOUT, "the bus listener to be ready")
        self.prices = harness.read_price_list(harness.DATA_DIR / "Prices.txt")
        self.program, self.window = self.start_ready()

    def stop_listener(self):
        if self.listener.poll() is None:
            self.listener.terminate()
            self.listener.wait(5)

    def events(self):
        with open(self.events_path, encoding="utf-8") as lines:
            records = [json.loads(line) for line in lines if line.endswith("\n")]
        return [record for record in records if record["type"] != "ready"]

    def announcements(self):
        """The names of the notifications that showed, in order."""
        return [event["name"] for event in self.events()
                if event["type"] == "object:state-changed:showing" and event["detail1"] == 1
                and event["role"] == "notification"]

    def test_the_price_is_announced_where_the_focus_stays(self):
        brand = list(self.prices)[0]
        plate = self.prices[brand]["Plate"]
        # The first brand, Plate, quantity 8 by the keyboard: an order without messages.
        self.session.key("Down", "Tab", "Tab", "space")
        for _ in range(6):
            self.session.key("Tab")
        self.session.key("space")
        eight = self.program.control("8", "radio button")
        wait_until(lambda: "checked" in harness.states_of(eight), harness.UI_TIMEOUT,
                   "quantity 8 to be selected")
        self.assertEqual(self.announcements(), [])

        for quantity, key in ((8, None), (4, "Down")):
            if key:
                self.session.key(key)  # the label shows already: the new price is said again
            self.session.key("Return")
            caption = harness.price_caption(quantity * plate)
            wait_until(lambda: caption in self.announcements(), harness.UI_TIMEOUT,
                       f"{caption!r} to be announced")
            option = self.program.control(str(quantity), "radio button")
            self.assertIn("focused", harness.states_of(option), "the focus moved")
        self.assertEqual(self.announcements(), [harness.price_caption(8 * plate),
                                                harness.price_caption(4 * plate)])

    def test_the_exit_code_never_reaches_the_bus(self):
        self.session.key("alt+f")
        self.session.find(self.program.app(), role="menu item", name="Exit")
        before = len(self.events())
        self.session.key("x")
        prompt = self.session.find(self.program.app(), role="dialog", name="Exit the Program?")
        self.session.wait_active(prompt)
        field = self.session.find(prompt, role="password text")
        wait_until(lambda: "focused" in harness.states_of(field), harness.UI_TIMEOUT,
                   "the code field to have the keyboard")
        self.session.type(TYPED_CODE)

        def typed_on_the_bus():
            return "".join(event["any_data"] for event in self.events()
                           if event["type"] == "object:text-changed:insert"
                           and event["role"] == "password text")
        # A screen reader hears that a character was typed, as a star, and no more.
        wait_until(lambda: typed_on_the_bus() == "*" * len(TYPED_CODE), harness.UI_TIMEOUT,
                   "a star for each typed character")
        text = field.queryText()
        read_back = [text.getText(0, text.characterCount), field.name, field.description]
        self.session.key("BackSpace")
        wait_until(lambda: any(event["type"] == "object:text-changed:delete"
                               and event["role"] == "password text" for event in self.events()),
                   harness.UI_TIMEOUT, "the deleted character's event")
        self.session.key("Return")
        self.program.answer_message(NOT_CORRECT)

        digits = set(TYPED_CODE)
        # Nothing said from the prompt's opening to its answer holds a typed character.
        leaks = [event for event in self.events()[before:]
                 if digits & set(str(event["any_data"]) + event["name"])]
        self.assertEqual(leaks, [])
        self.assertEqual([part for part in read_back if digits & set(part)], [])


if __name__ == "__main__":
    harness.main()
