"""What a screen reader hears from the real window: the price after Calculate wherever the
focus is, and never a character of the exit code typed into its prompt. Read on the
accessibility bus as a screen reader receives it, and listened to with Orca itself, its
speech written to a file by speech-dispatcher."""

import json
import re
import shutil
import subprocess
from pathlib import Path

import harness
from harness import EndToEndTest, wait_until

LISTENER = Path(__file__).parent / "atspi_events.py"
ORCA = Path(__file__).parent / "run_orca.py"
NOT_CORRECT = "The password is not correct!"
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
        self.spoken = self.session.artefacts / f"{self._testMethodName}-spoken.txt"
        self.spoken.write_text("")
        self.configure_speech()
        preferences = self.session.tmp / "orca-preferences"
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
        return self.spoken.read_text(errors="replace")[since:]

    def wait_said(self, text, since=0, timeout=harness.UI_TIMEOUT):
        # speech-dispatcher spells "$37.00" as "$37 .00": compare without blanks.
        flat = re.sub(r"\s+", "", text)
        wait_until(lambda: flat in re.sub(r"\s+", "", self.said(since)), timeout,
                   f"Orca to say {text!r}", interval=0.1)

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
