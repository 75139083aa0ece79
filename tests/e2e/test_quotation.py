"""Order entry on the real window: a whole quotation by mouse alone and one by keyboard alone,
the price read from the price label, the messages on the way, and Reset / Esc."""

import os
import shutil
import time

import harness
from harness import PRICE_LABEL, EndToEndTest, act, wait_until

PLATTER_LIMIT = "Customer is limited to 1 Platter per order\nAdjusting price accordingly"
PLACE_SETTING = "Price includes a Complete Place Setting Discount"
NO_QUANTITY = "You must select a quantity"
PICTURE = (harness.client_point(315 // 15, 2520 // 15), (1485 // 15, 1485 // 15))
# The check boxes and option buttons with their rectangles in the client area, in twips (15
# to a pixel), as the window's layout gives them.
SWITCHES = [
    ("Plate", "check box", 2415, 1050, 750, 330),
    ("Butter Plate", "check box", 2415, 1470, 1275, 330),
    ("Soup Bowl", "check box", 2415, 1890, 1170, 330),
    ("Cup", "check box", 2415, 2310, 750, 330),
    ("Saucer", "check box", 2415, 2730, 855, 330),
    ("Platter", "check box", 2415, 3150, 855, 330),
    ("Complete Place Setting", "check box", 4935, 3780, 2325, 225),
    ("8", "radio button", 6090, 945, 540, 330),
    ("4", "radio button", 6090, 1470, 540, 330),
    ("2", "radio button", 6090, 1995, 540, 330),
    ("1", "radio button", 6090, 2520, 540, 330),
]
QUANTITIES = {"1", "2", "4", "8"}


class Quotation(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.prices = harness.read_price_list(harness.DATA_DIR / "Prices.txt")
        self.program, self.window = self.start_ready()

    # -- what the window shows --

    def node(self, name, role):
        return self.program.control(name, role)

    def checked(self):
        return {box.name for box in self.session.find_all(
                    self.program.app(), role=("check box", "radio button"))
                if "checked" in harness.states_of(box)}

    def selected_brands(self):
        brands = self.node("Brands", "list")
        return [item.name for item in self.session.find_all(brands, role="list item")
                if "selected" in harness.states_of(item)]

    def wait_checked(self, expected):
        wait_until(lambda: self.checked() == set(expected), harness.UI_TIMEOUT,
                   f"exactly {sorted(expected)} to be ticked")

    def wait_focus(self, name, role=None):
        node = self.node(name, role)
        wait_until(lambda: "focused" in harness.states_of(node), harness.UI_TIMEOUT,
                   f"the focus to reach {name!r}")

    def picture_colours(self, shot):
        (x, y), (width, height) = PICTURE
        return shot.region_colours(x + 2, y + 2, width - 4, height - 4)

    def wait_price(self, expected):
        return self.wait_caption(self.program, PRICE_LABEL, lambda text: text == expected,
                                 f"the price caption {expected!r}")

    def assert_cleared(self, shot_name):
        wait_until(lambda: not self.label_showing(self.program, PRICE_LABEL), harness.UI_TIMEOUT,
                   "the price to be hidden")
        self.wait_checked([])
        self.assertEqual(self.selected_brands(), [])
        shot = self.session.screenshot(shot_name)
        self.assertEqual(len(self.picture_colours(shot)), 1, "the picture box is not empty")

    # -- the tests --

    def test_whole_quotation_by_mouse(self):
        brand = "Harlow, Penwick & Daughters"
        before = self.session.screenshot("before-brand")
        self.assertEqual(len(self.picture_colours(before)), 1)

        self.session.click_node(self.session.find(self.node("Brands", "list"),
                                                  role="list item", name=brand))
        wait_until(lambda: self.selected_brands() == [brand], harness.UI_TIMEOUT,
                   f"{brand!r} to be selected")
        for piece in ("Plate", "Soup Bowl", "Platter"):
            box = harness.extents(self.node(piece, "check box"))
            self.session.click(box.x + 8, box.y + box.height // 2)  # on the tick box
        # Quantity 8, then 2: the order is priced for 2.
        for quantity in ("8", "2"):
            box = harness.extents(self.node(quantity, "radio button"))
            self.session.click(box.x + 8, box.y + box.height // 2)
        self.wait_checked({"Plate", "Soup Bowl", "Platter", "2"})
        self.session.click_node(self.node("Calculate", "push button"))

        box, text = self.program.message_box()
        self.assertEqual(text, PLATTER_LIMIT)
        self.session.click_node(self.session.find(box, role="push button", name="OK"))
        prices = self.prices[brand]
        total = 2 * (prices["Plate"] + prices["Soup Bowl"]) + prices["Platter"]  # one platter
        self.wait_price(harness.price_caption(total))
        self.assertTrue(self.program.no_message_box())

        shot = self.session.screenshot("quotation-by-mouse")
        self.assertGreater(len(self.picture_colours(shot)), 20, "no picture of the brand shown")
        self.save_window_picture(shot)

        self.session.click_node(self.node("Reset", "push button"))
        self.assert_cleared("after-reset-button")

    def test_every_check_box_and_option_switches_at_its_corners_and_middle(self):
        ticked = set()
        for name, role, left, top, width, height in SWITCHES:
            x, y = harness.client_point(left // 15, top // 15)
            w, h = width // 15, height // 15
            box = harness.extents(self.node(name, role))
            self.assertEqual((box.x, box.y, box.width, box.height), (x, y, w, h), name)
            spots = {"top left": (x, y), "top right": (x + w - 1, y),
                     "bottom left": (x, y + h - 1), "bottom right": (x + w - 1, y + h - 1),
                     "middle": (x + w // 2, y + h // 2)}
            for where, (px, py) in spots.items():
                if role == "radio button":
                    # Another option first, by the accessible action, so the click has
                    # something to change.
                    other = "2" if name == "1" else "1"
                    act(self.node(other, role), "Toggle")
                    ticked = (ticked - QUANTITIES) | {other}
                    self.wait_checked(ticked)
                    ticked = (ticked - QUANTITIES) | {name}
                else:
                    ticked ^= {name}
                    if name == "Complete Place Setting":
                        five = set(harness.PIECES[:5])
                        ticked = ticked | five if name in ticked else ticked - five
                self.session.click(px, py)
                wait_until(lambda: self.checked() == ticked, harness.UI_TIMEOUT,
                           f"a click at the {where} of {name!r} ({px}, {py}) to switch it")

        # Pressed on Cup's blank right end and let go outside it: nothing changes. The click
        # on Plate after it shows that the release has been handled.
        x, y = harness.client_point(2415 // 15, 2310 // 15)
        self.session.move_pointer(x + 750 // 15 - 1, y + 10)
        self.session.run(["xdotool", "mousedown", "1"])
        self.session.run(["xdotool", "mousemove", "--sync", str(x + 90), str(y + 10)])
        self.session.run(["xdotool", "mouseup", "1"])
        self.session.click(*harness.client_point(2415 // 15 + 8, 1050 // 15 + 11))
        ticked ^= {"Plate"}
        self.wait_checked(ticked)

    def test_only_the_left_button_chooses_a_brand(self):
        brands = self.node("Brands", "list")
        first, second = list(self.prices)[:2]
        rows = {name: self.session.find(brands, role="list item", name=name)
                for name in (first, second)}
        for button in (3, 2):  # right, middle
            self.session.click_node(rows[second], button=button)
        time.sleep(0.6)  # what a click selects shows at once (below); give these the same
        self.assertEqual(self.selected_brands(), [], "a right or middle click chose a brand")
        self.session.click_node(rows[second])
        wait_until(lambda: self.selected_brands() == [second], harness.UI_TIMEOUT,
                   f"{second!r} to be selected")
        self.session.click_node(rows[first], button=3)
        self.session.key("ctrl+space")
        time.sleep(0.6)
        self.assertEqual(self.selected_brands(), [second])
        self.assertEqual(self.session.find_all(self.program.app(), role="popup menu",
                                               showing=True), [])

    def test_whole_quotation_by_keyboard_then_escape(self):
        brand = list(self.prices)[2]  # the third brand in the list
        self.wait_focus("Brands", "list")
        self.session.key("Down", "Down", "Down")
        wait_until(lambda: self.selected_brands() == [brand], harness.UI_TIMEOUT,
                   f"{brand!r} to be selected")

        # Tab goes to the place-setting box first; Space ticks the five pieces.
        self.session.key("Tab")
        self.wait_focus("Complete Place Setting", "check box")
        self.session.key("space")
        self.wait_checked(harness.PIECES[:5] + ["Complete Place Setting"])
        for piece in harness.PIECES:
            self.session.key("Tab")
            self.wait_focus(piece, "check box")
        self.session.key("space")  # the Platter
        # The quantity group is one stop, entered at its first option; arrows move in it.
        self.session.key("Tab")
        self.wait_focus("8", "radio button")
        self.session.key("space", "Down")
        self.wait_focus("4", "radio button")
        ticked = harness.PIECES + ["Complete Place Setting"]
        self.wait_checked(ticked + ["4"])

        self.session.key("Return")
        self.program.answer_message(PLATTER_LIMIT)
        self.program.answer_message(PLACE_SETTING)
        prices = self.prices[brand]
        total = 4 * prices["Complete Place Setting"] + prices["Platter"]
        self.wait_price(harness.price_caption(total))
        self.session.screenshot("quotation-by-keyboard")

        # Esc resets the whole order wherever the focus is.
        self.wait_focus("4", "radio button")
        self.session.key("Escape")
        self.assert_cleared("after-escape")

        # The quantity chosen before the reset is not used: a new order needs one. The focus
        # stayed in the quantity group; Tab goes on through the buttons round to the list.
        for name, role in (("Calculate", "push button"), ("Reset", "push button"),
                           ("Brands", "list")):
            self.session.key("Tab")
            self.wait_focus(name, role)
        self.session.key("Down")
        first = list(self.prices)[0]
        wait_until(lambda: self.selected_brands() == [first], harness.UI_TIMEOUT,
                   f"{first!r} to be selected")
        self.session.key("Tab", "Tab")
        self.wait_focus("Plate", "check box")
        self.session.key("space")
        self.wait_checked({"Plate"})
        self.session.key("Return")
        self.program.answer_message(NO_QUANTITY)
        self.assertFalse(self.label_showing(self.program, PRICE_LABEL))

    def test_whole_quotation_through_the_accessibility_tree(self):
        # Everything a screen reader meets in the window has a name it can say.
        client = self.session.find(self.window, role="filler")
        unnamed = [harness.role_of(node) for node in harness.walk(client)
                   if node is not client and not node.name]
        self.assertEqual(unnamed, [])

        # The order by the tree's actions alone (an order without messages: an action that
        # opens a modal box answers only when the box closes).
        brand = list(self.prices)[5]
        act(self.session.find(self.node("Brands", "list"), role="list item", name=brand),
            "Toggle")
        wait_until(lambda: self.selected_brands() == [brand], harness.UI_TIMEOUT,
                   f"{brand!r} to be selected")
        for name, role in (("Cup", "check box"), ("Saucer", "check box"),
                           ("8", "radio button")):
            act(self.node(name, role), "Toggle")
        self.wait_checked({"Cup", "Saucer", "8"})
        act(self.node("Calculate", "push button"), "Press")
        total = 8 * (self.prices[brand]["Cup"] + self.prices[brand]["Saucer"])
        self.wait_price(harness.price_caption(total))
        self.assertTrue(self.program.no_message_box())
        shot = self.session.screenshot("quotation-by-accessibility")
        self.assertGreater(len(self.picture_colours(shot)), 20, "no picture of the brand shown")
        act(self.node("Reset", "push button"), "Press")
        self.assert_cleared("after-reset-action")

    def save_window_picture(self, shot):
        """The window with its frame, for the README when DISHMERE_E2E_UPDATE_SCREENSHOT=1."""
        xid = self.program.xid()
        geometry = self.session.window_geometry(xid)
        left, right, top, bottom = self.session.frame_extents(xid)
        path = self.session.artefacts / "window.png"
        crop = (f"{geometry.width + left + right}x{geometry.height + top + bottom}"
                f"+{geometry.x - left}+{geometry.y - top}")
        self.session.run(["convert", str(shot.path), "-crop", crop, "+repage", str(path)])
        if os.environ.get("DISHMERE_E2E_UPDATE_SCREENSHOT") == "1" and harness.README_SCREENSHOT:
            os.makedirs(os.path.dirname(harness.README_SCREENSHOT), exist_ok=True)
            shutil.copy(path, harness.README_SCREENSHOT)


if __name__ == "__main__":
    harness.main()
