"""The toolkit under the real program: its own command-line options and platform choice change
nothing, and it keeps no files of its own. The program reads and writes only the user's own
preferences store: no toolkit file, no fallback file beside the store or in the system's
configuration folders."""

import harness
from harness import CLIENT_AREA, EndToEndTest, wait_until

BUTTON_FACE = (239, 239, 239)  # the default palette's button colour, #efefef
SURFACE_POINT = harness.client_point(300, 100)  # the window's own surface, clear of controls
STORED = "[STARTUP]\nDateDisplay=True\nBackColor=255\n"


class Toolkit(EndToEndTest):
    def window_pixels(self, program, name):
        """The program's window as it shows on the screen: its place, size and pixels."""
        self.session.park_pointer()
        geometry = self.session.window_geometry(program.xid())
        shot = self.session.screenshot(name)
        return geometry, [shot.pixel(x, y)
                          for y in range(geometry.y, geometry.y + geometry.height)
                          for x in range(geometry.x, geometry.x + geometry.width)]

    def clock_on(self, program):
        checked = self.date_items_checked(program)
        self.assertNotEqual(checked["Date and Time On"], checked["Date and Time Off"], checked)
        return checked["Date and Time On"]

    def test_toolkit_options_on_the_command_line_change_nothing(self):
        program, _ = self.start_ready(label="no-options")
        expected_geometry, expected = self.window_pixels(program, "no-options")
        program.stop()
        red_style = self.session.tmp / "red.qss"
        red_style.write_text("* { background: red; color: yellow; font-size: 20pt; }\n")
        cases = [
            ("reverse", ["-reverse"]),
            ("stylesheet", ["-stylesheet", str(red_style)]),
            ("style", ["-style", "Windows"]),
            ("platform", ["-platform", "offscreen"]),
            ("display", ["-display", ":4711"]),
            ("window geometry and title",
             ["-qwindowgeometry", "200x100+0+0", "-qwindowtitle", "Other"]),
        ]
        for name, args in cases:
            with self.subTest(case=name):
                slug = name.replace(" ", "-")
                program = self.session.start_program(self.user, slug, args=args)
                self.programs.append(program)
                try:
                    window = program.main_window()
                    self.session.wait_active(window, harness.START_TIMEOUT)
                    geometry, pixels = self.window_pixels(program, slug)
                finally:
                    program.stop()
                self.assertEqual(geometry, expected_geometry)
                changed = sum(1 for a, b in zip(pixels, expected) if a != b)
                self.assertEqual(changed, 0, f"{changed} pixels of the window changed")

    def test_an_x11_window_whatever_the_session_asks_for(self):
        cases = [
            ("offscreen", {"QT_QPA_PLATFORM": "offscreen"}),
            ("a Wayland session", {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-0",
                                   "XDG_SESSION_TYPE": "wayland"}),
            ("a Wayland session, no platform named", {
                "QT_QPA_PLATFORM": "", "WAYLAND_DISPLAY": "wayland-0",
                "XDG_SESSION_TYPE": "wayland"}),
        ]
        for name, env in cases:
            with self.subTest(case=name):
                program = self.start(label=name.replace(" ", "-").replace(",", ""),
                                     extra_env=env)
                try:
                    window = program.main_window()
                    self.session.wait_active(window, harness.START_TIMEOUT)
                    # A real X window at the window's fixed place, with the window manager's
                    # frame around it.
                    xid = program.xid()
                    geometry = self.session.window_geometry(xid)
                    frame = self.session.frame_extents(xid)
                finally:
                    program.stop()
                self.assertEqual((geometry.x, geometry.width), (CLIENT_AREA[0], CLIENT_AREA[2]))
                self.assertNotEqual(frame, (0, 0, 0, 0))

    def test_the_colour_dialog_reads_and_keeps_no_toolkit_file(self):
        toolkit_file = self.user.config_home / "QtProject.conf"
        by_hand = "[Qt]\ncustomColors\\0=4278190335\n"  # a custom colour, as Qt writes it
        for case in ("made by hand", "none"):
            with self.subTest(toolkit_file=case):
                if case == "made by hand":
                    toolkit_file.write_text(by_hand)
                else:
                    toolkit_file.unlink()
                program, window = self.start_ready(label=f"toolkit-file-{case.replace(' ', '-')}")
                try:
                    self.preferences_command(program, "Custom")
                    dialog = self.session.find(program.app(), role="dialog", name="Select Color")
                    self.session.wait_active(dialog)
                    add = self.session.find(dialog, role="push button",
                                            name="Add to Custom Colors")
                    harness.act(add, "Press")
                    self.pick_colour(program, "#123456")
                    self.session.wait_active(window)
                    wait_until(lambda: self.user.settings().get("BackColor") == str(0x563412),
                               harness.UI_TIMEOUT, "the colour to be stored")
                finally:
                    program.stop()
                files = sorted(self.user.snapshot())
                if case == "made by hand":
                    self.assertEqual(toolkit_file.read_text(), by_hand)
                    self.assertEqual(files, ["Dishmere/RORUVEDUDUDI.ini", "QtProject.conf"])
                else:
                    self.assertEqual(files, ["Dishmere/RORUVEDUDUDI.ini"])

    def test_only_the_users_own_store_is_read(self):
        system = self.session.tmp / "system-config"
        (system / "Dishmere").mkdir(parents=True)
        for fallback in (self.user.config_home / "Dishmere.ini", system / "Dishmere.ini",
                         system / "Dishmere" / "RORUVEDUDUDI.ini"):
            fallback.write_text(STORED)
        for store in ("no store", "an empty store"):
            with self.subTest(store=store):
                if store == "an empty store":
                    self.user.settings_file.parent.mkdir(parents=True, exist_ok=True)
                    self.user.settings_file.write_text("")
                program = self.start(label=store.replace(" ", "-"),
                                     extra_env={"XDG_CONFIG_DIRS": str(system)})
                try:
                    self.session.wait_active(program.main_window(), harness.START_TIMEOUT)
                    clock_on = self.clock_on(program)
                    self.session.park_pointer()
                    surface = self.session.screenshot(store.replace(" ", "-")).pixel(
                        *SURFACE_POINT)
                finally:
                    program.stop()
                self.assertFalse(clock_on)
                self.assertEqual(surface, BUTTON_FACE)
                self.assertEqual(self.user.settings(), {"DateDisplay": "False"})


if __name__ == "__main__":
    harness.main()
