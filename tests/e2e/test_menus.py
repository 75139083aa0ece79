"""The menus of the real window: opened by their access keys, and the Preferences menu popped
up by a right click on the window's own surface, never on a control."""

import time

import harness
from harness import CLOCK_LABEL, EndToEndTest, client_point, wait_until

# Points of the window's own surface, clear of every control.
SURFACE_POINTS = [client_point(300, 100), client_point(530, 300), client_point(60, 340)]
PREFERENCES_ITEMS = ["Date and Time On", "Date and Time Off", "Colors"]


class Menus(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.program, self.window = self.start_ready()

    def menu_entries(self, title):
        """The entries of the menu under the menu-bar item or submenu called title, in order,
        as (role, name), once that menu shows."""
        item = self.session.find(self.program.app(), role="menu item", name=title, showing=None)
        menu = self.session.find(item, role="popup menu")
        return [(harness.role_of(node), node.name) for node in menu], menu

    def open_popups(self):
        return self.session.find_all(self.program.app(), role="popup menu", showing=True)

    def assert_no_menu_opens(self, what):
        # The pop-up shows at once after a right click on the surface (the test below); give
        # a control the same moment and a little more.
        time.sleep(0.6)
        self.assertEqual(self.open_popups(), [], f"a menu opened after {what}")

    def close_menus(self):
        """Esc until no menu shows (one Esc closes one level)."""
        for _ in range(3):
            self.session.key("Escape")
            try:
                wait_until(lambda: not self.open_popups(), 1.0, "the menus to close")
                return
            except AssertionError:
                continue
        self.fail("the menus did not close")

    def test_alt_f_shows_the_separator_and_exit(self):
        self.session.key("alt+f")
        entries, menu = self.menu_entries("File")
        self.assertEqual(entries, [("separator", ""), ("menu item", "Exit")])
        exit_item = self.session.find(menu, role="menu item", name="Exit")
        separator = self.session.find(menu, role="separator")
        self.assertLess(harness.extents(separator).y, harness.extents(exit_item).y)
        self.session.screenshot("file-menu")
        self.close_menus()
        self.assertTrue(self.program.running())

    def test_escape_after_a_closed_menu_presses_reset(self):
        brands = self.session.find(self.program.app(), role="list", name="Brands")

        def selected():
            return [item.name for item in self.session.find_all(brands, role="list item")
                    if "selected" in harness.states_of(item)]
        self.session.key("Down")  # the focus starts in the list: the first brand
        wait_until(lambda: len(selected()) == 1, harness.UI_TIMEOUT, "a brand to be selected")
        self.session.key("alt+f")
        self.menu_entries("File")
        self.session.key("Escape")
        wait_until(lambda: not self.open_popups(), harness.UI_TIMEOUT, "the menu to close")
        self.assertEqual(len(selected()), 1, "closing the menu reset the order")
        self.session.key("Escape")  # the menu bar still holds the keyboard
        wait_until(lambda: not selected(), harness.UI_TIMEOUT, "Esc to reset the order")
        self.session.key("Down")  # and the keys are the list's again
        wait_until(lambda: len(selected()) == 1, harness.UI_TIMEOUT, "a brand to be selected")

    def test_alt_p_then_c_opens_colors(self):
        self.session.key("alt+p")
        entries, _ = self.menu_entries("Preferences")
        self.assertEqual(entries, [("menu item", name) for name in PREFERENCES_ITEMS])
        self.session.key("c")
        entries, _ = self.menu_entries("Colors")
        self.assertEqual(entries, [("menu item", "Custom"), ("menu item", "Default")])
        self.session.screenshot("colors-menu")
        self.close_menus()
        # Looking is not choosing: nothing was stored.
        self.assertEqual(self.user.settings(), {"DateDisplay": "False"})

    def test_right_click_on_the_surface_pops_up_preferences(self):
        for x, y in SURFACE_POINTS:
            self.session.click(x, y, button=3)
            entries, menu = self.menu_entries("Preferences")
            self.assertEqual(entries, [("menu item", name) for name in PREFERENCES_ITEMS])
            box = harness.extents(menu)
            self.assertLessEqual(abs(box.x - x) + abs(box.y - y), 4, "not at the pointer")
            self.close_menus()
        # Choosing from the pop-up runs the same command as the menu bar.
        self.session.click(*SURFACE_POINTS[0], button=3)
        self.menu_entries("Preferences")
        self.session.click_node(self.session.find(self.program.app(), role="menu item",
                                                  name="Date and Time On"))
        wait_until(lambda: self.label_showing(self.program, CLOCK_LABEL), harness.UI_TIMEOUT,
                   "the date and time to show")
        self.assertEqual(self.user.settings(), {"DateDisplay": "True"})

    def test_other_clicks_open_nothing(self):
        app = self.program.app()
        controls = [self.session.find(app, role=role, name=name) for role, name in (
            ("list", "Brands"), ("check box", "Butter Plate"), ("radio button", "2"),
            ("push button", "Reset"), ("label", "Pattern of the selected brand"),
            ("check box", "Complete Place Setting"))]
        for control in controls:
            self.session.click_node(control, button=3)
            self.assert_no_menu_opens(f"a right click on {control.name!r}")
        # Inside a frame, clear of its check boxes: the frame is a control too.
        pieces = harness.extents(self.session.find(app, role="panel", name="China Pieces"))
        self.session.click(pieces.x + pieces.width - 6, pieces.y + pieces.height - 8, button=3)
        self.assert_no_menu_opens("a right click inside the China Pieces frame")
        for button in (1, 2):
            self.session.click(*SURFACE_POINTS[0], button=button)
            self.assert_no_menu_opens(f"button {button} on the surface")
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    harness.main()
