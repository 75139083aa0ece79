"""What a screen reader hears from the real window: the price after Calculate wherever the
focus is, and never a character of the exit code typed into its prompt. Read on the
accessibility bus as a screen reader receives it, and listened to with Orca itself, its
speech written to a file by speech-dispatcher."""

import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import harness
from harness import EndToEndTest, wait_until

LISTENER = Path(__file__).parent / "atspi_events.py"
ORCA = Path(__file__).parent / "run_orca.py"
NOT_CORRECT = "The password is not correct!"
RESET_SPOKEN = "Order cleared"  # what Reset says, as the README gives it
PLATTER_LIMIT = "Customer is limited to 1 Platter per order\nAdjusting price accordingly"
TYPED_CODE = "975314"  # a wrong code: what matters is that its digits never reach the bus


def order_eight_plates(session):
    """The first brand, Plate and quantity 8 by the keyboard, from the focus on the list: an
    order that Calculate prices without a message."""
    session.key("Down", "Tab", "Tab", "space")
    for _ in range(6):
        session.key("Tab")
    session.key("space")


def open_exit_prompt(session, program):
    """File > Exit by the keyboard, up to the code field having the keyboard."""
    session.key("alt+f")
    session.find(program.app(), role="menu item", name="Exit")
    session.key("x")
    prompt = session.find(program.app(), role="dialog", name="Exit the Program?")
    session.wait_active(prompt)
    field = session.find(prompt, role="password text")
    wait_until(lambda: "focused" in harness.states_of(field), harness.UI_TIMEOUT,
               "the code field to have the keyboard")
    return field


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
        order_eight_plates(self.session)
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

    def test_the_quantity_options_are_read_in_their_order_on_screen(self):
        # A screen reader's review reads a panel's children in the order they are given.
        panel = self.session.find(self.program.app(), role="panel", name="Quantity")
        options = [node for node in harness.walk(panel) if harness.role_of(node) == "radio button"]
        self.assertEqual([node.name for node in options], ["8", "4", "2", "1"])
        tops = [harness.extents(node).y for node in options]
        self.assertEqual(tops, sorted(tops), "read in another order than shown")

    def test_the_exit_code_never_reaches_the_bus(self):
        before = len(self.events())
        field = open_exit_prompt(self.session, self.program)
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


class Orca(EndToEndTest):
    """Orca 43 for real, its speech going through speech-dispatcher into a file."""

    def setUp(self):
        if shutil.which("orca") is None:
            self.skipTest("Orca is not installed (scripts/install-deps.sh installs it)")
        super().setUp()
        # One file for the session's speech: speech-dispatcher, once started, outlives a
        # test's Orca and keeps the file it was given. Each test reads from where it began.
        self.spoken = self.session.artefacts / "orca-spoken.txt"
        if not self.spoken.exists():
            self.spoken.write_text("")
            self.configure_speech()
        self.spoken_from = len(self.spoken.read_text(errors="replace"))
        preferences = self.session.tmp / f"{self._testMethodName}-orca-preferences"
        preferences.mkdir()
        log = open(self.session.artefacts / f"{self._testMethodName}-orca.log", "wb")
        self.orca = subprocess.Popen(
            ["/usr/bin/python3", str(ORCA), str(preferences),
             str(self.session.artefacts / f"{self._testMethodName}-orca-debug.log")],
            env=self.session.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.addCleanup(self.stop_orca)
        self.wait_said("Screen reader on", timeout=30.0)
        self.prices = harness.read_price_list(harness.DATA_DIR / "Prices.txt")
        self.program, self.window = self.start_ready()
        self.wait_said("Brands")  # Orca has presented the window and its focus

    def configure_speech(self):
        """speech-dispatcher with one "synthesizer" that appends what it is given to a file,
        and ALSA's null device for the sound it never makes (it wants one all the same)."""
        config = Path(self.session.env["XDG_CONFIG_HOME"]) / "speech-dispatcher"
        (config / "modules").mkdir(parents=True)
        logs = self.session.artefacts / "speech-dispatcher"
        logs.mkdir(exist_ok=True)
        (config / "speechd.conf").write_text(
            f'LogDir "{logs}"\n'
            'DefaultModule file\n'
            'AddModule "file" "sd_generic" "file.conf"\n'
            'AudioOutputMethod "alsa"\n'
            'SymbolsPreproc "char"\n'
            'SymbolsPreprocFile "symbols.dic"\n'
            'SymbolsPreprocFile "orca.dic"\n'
            'SymbolsPreprocFile "orca-chars.dic"\n')
        (config / "modules" / "file.conf").write_text(
            f'GenericExecuteSynth "printf \'%s\\\\n\' \\\'$DATA\\\' >> {self.spoken}"\n'
            'AddVoice "en" "MALE1" "default"\n'
            'GenericLanguage "en" "en" "utf-8"\n')
        Path(self.session.env["HOME"], ".asoundrc").write_text(
            "pcm.!default { type null }\nctl.!default { type hw card 0 }\n")

    def stop_orca(self):
        if self.orca.poll() is None:
            self.orca.terminate()
            try:
                self.orca.wait(5)
            except subprocess.TimeoutExpired:
                self.orca.kill()
                self.orca.wait(5)

    def said(self, since=0):
        return self.spoken.read_text(errors="replace")[self.spoken_from + since:]

    def settle(self, quiet=0.6):
        """Waits until Orca has said all it will for now: nothing new for `quiet` seconds."""
        last, still = None, time.monotonic()
        while time.monotonic() - still < quiet:
            now = self.said()
            if now != last:
                last, still = now, time.monotonic()
            time.sleep(0.05)

    def said_at(self, text, since=0):
        """Where, in the speech so far, what was said up to the end of text ends."""
        flat, spoken = re.sub(r"\s+", "", text), self.said()
        blanks = [i for i, c in enumerate(spoken) if not c.isspace()]
        at = "".join(spoken[i] for i in blanks).find(flat, len([i for i in blanks if i < since]))
        return blanks[at + len(flat) - 1] + 1

    def wait_said(self, text, since=0, timeout=harness.UI_TIMEOUT):
        # speech-dispatcher spells "$37.00" as "$37 .00": compare without blanks.
        flat = re.sub(r"\s+", "", text)
        wait_until(lambda: flat in re.sub(r"\s+", "", self.said(since)), timeout,
                   f"Orca to say {text!r}", interval=0.1)

    def test_orca_says_every_change_of_the_order(self):
        brands = list(self.prices)
        first, second = brands[0], brands[1]
        to_platter = ["Tab"] * 7  # from the list: the place setting, then Plate ... Platter
        # Keys pressed in turn, from the focus on the list with nothing chosen, and the words
        # Orca must say after them, in this order.
        steps = [
            ("the first brand by Down", ["Down"], [first]),
            ("the next brand", ["Down"], [second]),
            ("back to the list", ["Tab", "shift+Tab"], ["Brands", second]),
            ("Reset", ["Escape"], [RESET_SPOKEN]),
            ("the first brand by Home after Reset", ["Home"], [first]),
            ("Reset again", ["Escape"], [RESET_SPOKEN]),
            ("the first brand by its letter", [first[0].lower()], [first]),
            ("Reset with the focus elsewhere", ["Tab", "Escape"], [RESET_SPOKEN]),
            ("back to the list with nothing chosen", ["shift+Tab"], ["Brands"]),
            ("the first brand by Down after Reset", ["Down"], [first]),
            ("a Platter and quantity 8", to_platter + ["space", "Tab", "space"],
             ["8", "selected radio button"]),
            ("a message of two lines, a pause between them", ["Return"],
             ["Customer is limited to 1 Platter per order.", "Adjusting price accordingly"]),
        ]
        for what, keys, words in steps:
            with self.subTest(what):
                self.settle()  # what the last step said must not count for this one
                mark = len(self.said())
                for key in keys:
                    # One key at a time: a key pressed while Orca still handles the last one
                    # can reach the window late, after the next.
                    self.session.key(key)
                    self.settle(quiet=0.3)
                for word in words:
                    self.wait_said(word, since=mark)
                    mark = self.said_at(word, mark)
                # What was said beside what was seen: the chosen brand without the focus,
                # the box with its two lines.
                self.session.screenshot(what.replace(" ", "-").replace(",", ""))
        self.program.answer_message(PLATTER_LIMIT)

    def test_orca_says_the_price_and_not_the_code(self):
        plate = self.prices[list(self.prices)[0]]["Plate"]
        order_eight_plates(self.session)
        eight = self.program.control("8", "radio button")
        wait_until(lambda: "checked" in harness.states_of(eight), harness.UI_TIMEOUT,
                   "quantity 8 to be selected")
        for quantity, key in ((8, None), (4, "Down")):
            if key:
                self.session.key(key)
            mark = len(self.said())
            self.session.key("Return")
            self.wait_said(harness.price_caption(quantity * plate), since=mark)
            option = self.program.control(str(quantity), "radio button")
            self.assertIn("focused", harness.states_of(option), "the focus moved")

        open_exit_prompt(self.session, self.program)
        self.wait_said("password text")
        self.session.screenshot("exit-prompt")
        mark = len(self.said())
        # Orca says "star" for each character typed, and never the character. One at a time:
        # a key typed while the last is still being said cuts that short.
        for character in TYPED_CODE:
            since = len(self.said())
            self.session.type(character)
            self.wait_said("star", since=since)
        self.session.key("Return")
        self.program.answer_message(NOT_CORRECT)
        typing = self.said(mark)
        self.assertEqual(set(TYPED_CODE) & set(typing), set(), typing)


if __name__ == "__main__":
    harness.main()
