"""Preferences and the guarded exit on the real program: the clock and a custom colour chosen
through the menus, the exit code (wrong, padded, right), and a restart that begins as the last
run left off."""

import re
from datetime import datetime, timedelta, timezone

import harness
from harness import CLOCK_LABEL, EXIT_CODE, THANK_YOU, EndToEndTest, wait_until

NOT_CORRECT = "The password is not correct!"
CANCELED = "Color change canceled"
RED = (255, 0, 0)
BUTTON_FACE = (239, 239, 239)  # the default palette's button colour, #efefef
# A point of the window's own surface, clear of every control.
SURFACE_POINT = harness.client_point(300, 100)
CLOCK_FORMAT = re.compile(r"^(\d{1,2})/(\d{1,2})/(\d\d) (\d{1,2}):(\d\d):(\d\d) ([AP]M)$")


def shows_now(text):
    """True for a date and time in the US short-date, long-time form within a few seconds of
    now (UTC), and no time zone after it: 6/3/25 2:45:01 AM."""
    match = CLOCK_FORMAT.match(text)
    if not match:
        return False
    month, day, year, hour, minute, second = (int(g) for g in match.groups()[:6])
    hour = hour % 12 + (12 if match.group(7) == "PM" else 0)
    shown = datetime(2000 + year, month, day, hour, minute, second, tzinfo=timezone.utc)
    return abs(datetime.now(timezone.utc) - shown) < timedelta(seconds=5)


class Preferences(EndToEndTest):
    # -- the window --

    def control_regions(self, program):
        """The place of every control of the window, to compare their pixels."""
        roles = ("list", "panel", "check box", "radio button", "push button", "label")
        client = self.session.find(program.main_window(), role="filler")
        regions = {}
        for node in self.session.find_all(client, role=roles, showing=True):
            box = harness.extents(node)
            if box.width > 0 and box.height > 0:
                regions[f"{harness.role_of(node)} {node.name!r}"] = box
        return regions

    # -- tests --

    def test_clock_and_colour_survive_the_guarded_exit(self):
        program, window = self.start_ready(label="first-run")
        # An empty store: the clock off (and that written back), the default colour.
        self.assertEqual(self.user.settings(), {"DateDisplay": "False"})
        self.assertEqual(self.date_items_checked(program),
                         {"Date and Time On": False, "Date and Time Off": True})
        self.assertFalse(self.label_showing(program, CLOCK_LABEL))
        self.session.park_pointer()
        before = self.session.screenshot("default-colour")
        self.assertEqual(before.pixel(*SURFACE_POINT), BUTTON_FACE)

        # The clock on, through the menu: the date and time within two seconds.
        self.preferences_command(program, "Date and Time On")
        wait_until(lambda: self.label_showing(program, CLOCK_LABEL), harness.UI_TIMEOUT,
                   "the date and time label to show")
        self.wait_caption(program, CLOCK_LABEL, shows_now, "the date and time", timeout=2.0)
        self.assertEqual(self.date_items_checked(program),
                         {"Date and Time On": True, "Date and Time Off": False})
        self.assertEqual(self.user.settings(), {"DateDisplay": "True"})

        # Colors > Custom, pure red typed into the colour dialog: the surface turns red and
        # every control keeps its own colours.
        regions = self.control_regions(program)
        self.preferences_command(program, "Custom")
        self.pick_colour(program, "#ff0000")
        self.session.park_pointer()
        red = wait_until(lambda: self._shot_with(SURFACE_POINT, RED, "red"), harness.UI_TIMEOUT,
                         "the window's surface to turn red")
        self.assertTrue(regions)
        for name, box in regions.items():
            if name.startswith("label ") and (name == "label 'Date and time'" or
                                              CLOCK_FORMAT.match(name[len("label '"):-1])):
                continue  # the clock: its text ticks
            self.assertEqual(red.changed_pixels(before, box), 0, f"{name} changed colour")
        self.assertEqual(self.user.settings(), {"DateDisplay": "True", "BackColor": "255"})

        # The exit code: wrong, then padded with a space on either side, then right.
        for wrong in ("123456", f" {EXIT_CODE}", f"{EXIT_CODE} "):
            self.exit_attempt(program, wrong, NOT_CORRECT)
            self.assertTrue(program.running())
        self.assertEqual(self.date_items_checked(program),
                         {"Date and Time On": True, "Date and Time Off": False})
        stored = self.user.snapshot()
        self.exit_attempt(program, EXIT_CODE, THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(self.user.snapshot(), stored, "something was written at the end")

        # The next start: red from the first frame, the clock on.
        second = self.start(label="second-run")
        colours = self._surface_colours_until_shown(second)
        self.assertEqual(colours[-1], RED)
        self.assertNotIn(BUTTON_FACE, colours, f"the default colour showed first: {colours}")
        second_window = second.main_window()
        self.session.wait_active(second_window)
        self.assertEqual(self.date_items_checked(second),
                         {"Date and Time On": True, "Date and Time Off": False})
        wait_until(lambda: self.label_showing(second, CLOCK_LABEL), harness.UI_TIMEOUT,
                   "the date and time label to show")
        self.wait_caption(second, CLOCK_LABEL, shows_now, "the date and time after a restart",
                          timeout=2.0)

    def test_cancel_keeps_the_colour_and_default_restores_button_face(self):
        # A stored red shows from the first frame of a start.
        self.user.write_settings(BackColor="255")
        program = self.start(label="stored-red")
        colours = self._surface_colours_until_shown(program)
        self.assertEqual(colours[-1], RED)
        self.assertNotIn(BUTTON_FACE, colours)
        window = program.main_window()
        self.session.wait_active(window)
        self.assertEqual(self.user.settings(), {"BackColor": "255", "DateDisplay": "False"})

        # Cancel in the colour dialog: the message, and nothing changes.
        self.preferences_command(program, "Custom")
        dialog = self.session.find(program.app(), role="dialog", name="Select Color")
        self.session.wait_active(dialog)
        self.session.key("Escape")
        program.answer_message(CANCELED)
        self.session.park_pointer()
        self.assertEqual(self.session.screenshot("after-cancel").pixel(*SURFACE_POINT), RED)
        self.assertEqual(self.user.settings(), {"BackColor": "255", "DateDisplay": "False"})

        # Default, by mouse from the pop-up menu: button face, stored as the system colour.
        self.session.click(*SURFACE_POINT, button=3)
        self.session.click_node(self.session.find(program.app(), role="menu item", name="Colors"))
        self.session.click_node(self.session.find(program.app(), role="menu item",
                                                  name="Default"))
        wait_until(lambda: self._shot_with(SURFACE_POINT, BUTTON_FACE, "default"),
                   harness.UI_TIMEOUT, "the surface to turn back to button face")
        self.assertEqual(self.user.settings(),
                         {"BackColor": "-2147483633", "DateDisplay": "False"})
        self.assertTrue(program.running())

    def _shot_with(self, point, colour, name):
        shot = self.session.screenshot(name)
        return shot if shot.pixel(*point) == colour else None

    def _surface_colours_until_shown(self, program):
        """The colours at the surface point, screenshot after screenshot, from the moment the
        window is mapped until the window shows and the colour has held for three shots."""
        program.xid()
        colours, same = [], 0
        deadline = harness.time.monotonic() + harness.START_TIMEOUT
        while harness.time.monotonic() < deadline:
            colour = self.session.screenshot("restart").pixel(*SURFACE_POINT)
            if colours and colours[-1] == colour:
                same += 1
            else:
                colours.append(colour)
                same = 0
            if same >= 2 and harness.is_showing(program.main_window()):
                return colours
        self.fail(f"the window's surface never settled: {colours}")


if __name__ == "__main__":
    harness.main()
