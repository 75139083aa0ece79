"""Faults a shop really meets, survived by the real program: a preferences store that cannot
be written or holds garbage, a process killed while it writes a preference, broken and
oversized pictures, brand names that look like paths, and a lock left by a killed copy."""

import codecs
import configparser
import os
import random
import re
import signal
import stat
import struct
import subprocess
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import (EXIT_CODE, PRICE_LABEL, SAMPLE_DATA, THANK_YOU, EndToEndTest,
                     client_point, wait_until)

UNEXPECTED = "Unexpected error has occurred\nContact a member of staff"
NO_BRAND = "You must select a China brand"
RED = (255, 0, 0)
BUTTON_FACE = (239, 239, 239)  # the default palette's button colour, #efefef
SURFACE_POINT = client_point(300, 100)  # the window's own surface, clear of every control
PICTURE_NAME = "Pattern of the selected brand"
PRICES = {"Plate": "24.50", "Butter Plate": "12.75", "Soup Bowl": "19.95", "Cup": "15.50",
          "Saucer": "9.25", "Platter": "48.00", "Complete Place Setting": "70.00"}
GOOD_BRANDS = ("Marrowby Ivy", "Quillmoor Azure")  # brands of the sample data, with pictures


def price_list(brands):
    """A price list in the canonical form (quoted fields, CR LF) with all seven prices of
    each brand, the brands in the order given."""
    return "".join(f'"{brand}","{name}",{price}\r\n'
                   for brand in brands for name, price in PRICES.items()).encode("utf-8")


def sample_picture(brand):
    return (SAMPLE_DATA / f"{brand}.gif").read_bytes()


def with_declared_size(gif, width, height):
    """The GIF with its logical screen and its first image declared width x height: the
    pixel data stays that of the small picture, so the file is a few kilobytes that would
    unpack to width x height pixels."""
    data = bytearray(gif)
    data[6:10] = struct.pack("<HH", width, height)
    at = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions: label, then sub-blocks up to a zero length
        at += 2
        while data[at]:
            at += 1 + data[at]
        at += 1
    assert data[at] == 0x2C, "no image descriptor"
    data[at + 5:at + 9] = struct.pack("<HH", width, height)
    return bytes(data)


def peak_memory_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc/<pid>/status")


def stored_startup_group(path):
    """The [STARTUP] group of a preferences file, read as a plain INI file; fails when the
    file is not clean text that an INI reader takes."""
    text = path.read_bytes().decode("utf-8")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read_string(text)
    return dict(parser["STARTUP"]) if parser.has_section("STARTUP") else {}, parser


_QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def traced_paths(trace):
    """Every path named by a file system call in an strace log (its quoted strings)."""
    paths = []
    for line in trace.read_text(errors="replace").splitlines():
        call = line.split(") = ", 1)[0]
        for quoted in _QUOTED.findall(call):
            paths.append(codecs.escape_decode(quoted.encode())[0].decode("utf-8", "replace"))
    return paths


class Faults(EndToEndTest):
    # -- driving the window --

    def clock_on(self, program):
        """Which date item is checked, as True (On) or False (Off); fails on anything else."""
        checked = self.date_items_checked(program)
        self.assertNotEqual(checked["Date and Time On"], checked["Date and Time Off"], checked)
        return checked["Date and Time On"]

    def surface_colour(self, name):
        self.session.park_pointer()
        return self.session.screenshot(name).pixel(*SURFACE_POINT)

    def wait_surface(self, colour, name):
        wait_until(lambda: self.surface_colour(name) == colour, harness.UI_TIMEOUT,
                   f"the window's surface to show {colour}")

    def selected_brand_rows(self, program):
        items = self.session.find_all(program.control("Brands", "list"), role="list item")
        return [row for row, item in enumerate(items) if "selected" in harness.states_of(item)]

    def select_row_by_arrow(self, program, row):
        """Down once, from the row above (or from nothing selected), to row."""
        self.session.key("Down")
        wait_until(lambda: self.selected_brand_rows(program) == [row], harness.UI_TIMEOUT,
                   f"row {row} of the brand list to be selected")

    def picture_box(self, program):
        box = harness.extents(program.control(PICTURE_NAME, ("label", "image")))
        return harness.Geometry(box.x + 2, box.y + 2, box.width - 4, box.height - 4)

    def picture_colours(self, program, shot_name):
        box = self.picture_box(program)
        return self.session.screenshot(shot_name).region_colours(box.x, box.y, box.width,
                                                                 box.height)

    def wait_picture(self, program, shot_name):
        """Waits until the image box shows a picture (many colours)."""
        wait_until(lambda: len(self.picture_colours(program, shot_name)) > 20,
                   harness.UI_TIMEOUT, "a picture in the image box")

    def wait_cleared(self, program, shot_name, background):
        """Waits until the image box shows nothing but its own background."""
        wait_until(lambda: self.picture_colours(program, shot_name) == {background},
                   harness.UI_TIMEOUT, "the image box to be cleared")

    def calculate_a_plate(self, program):
        """A plate of the selected brand, quantity 1, priced by Enter: the caption."""
        harness.act(program.control("Plate", "check box"), "Toggle")
        harness.act(program.control("1", "radio button"), "Toggle")
        wait_until(lambda: "checked" in harness.states_of(program.control("1", "radio button")),
                   harness.UI_TIMEOUT, "the quantity 1 to be chosen")
        self.session.key("Return")

    # -- preferences that cannot be written --

    def administrator_lines(self, program):
        """The lines the program wrote for the administrator (standard error), in order."""
        return [line for line in program.log_path.read_text(errors="replace").splitlines()
                if line.startswith("dishmere: ")]

    def check_unwritable_store(self, still_in_the_way, reasons):
        """With the store made unwritable; still_in_the_way() says whether the thing that
        blocks it is as it was. reasons are what the administrator's lines say after
        "dishmere: ", {store} standing for the store's path: each failed read or write is
        named, and nothing else."""
        program, window = self.start_ready()
        # The start-up write-back fails silently: no message, the defaults.
        self.assertTrue(program.no_message_box())
        self.assertFalse(self.clock_on(program))

        # Each command: the two-line message, what it did before the write stays done.
        for command, clock_on in (("Date and Time On", True), ("Date and Time Off", False),
                                  ("Default", False)):
            with self.subTest(command=command):
                self.preferences_command(program, command)
                program.answer_message(UNEXPECTED)
                self.assertTrue(program.running())
                self.assertEqual(self.clock_on(program), clock_on)
                self.assertEqual(self.label_showing(program, harness.CLOCK_LABEL), clock_on)
        self.wait_surface(BUTTON_FACE, "default-unwritable")
        self.preferences_command(program, "Custom")
        self.pick_colour(program, "#ff0000")
        program.answer_message(UNEXPECTED)
        self.wait_surface(RED, "custom-unwritable")
        self.assertTrue(still_in_the_way())

        # The program goes on: an order is still priced, and the exit still works.
        self.session.wait_active(window)
        self.session.key("Down")
        wait_until(lambda: self.selected_brand_rows(program) == [0], harness.UI_TIMEOUT,
                   "the first brand to be selected")
        self.calculate_a_plate(program)
        sample = harness.read_price_list(harness.DATA_DIR / "Prices.txt")
        first = next(iter(sample))
        self.wait_caption(program, PRICE_LABEL,
                          lambda text: text == harness.price_caption(sample[first]["Plate"]),
                          "the price of a plate")
        self.assertTrue(program.no_message_box())
        self.exit_attempt(program, EXIT_CODE, THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)
        self.assertTrue(still_in_the_way())
        # The start-up write-back, On, Off, Default and Custom: five failed writes.
        lines = self.administrator_lines(program)
        store = self.user.settings_file
        self.assertEqual(sorted(set(lines)),
                         sorted("dishmere: " + reason.format(store=store) for reason in reasons))
        self.assertEqual(sum(1 for line in lines if "cannot be written" in line), 5, lines)

    def test_settings_folder_that_is_a_file(self):
        folder = self.user.settings_file.parent
        folder.write_bytes(b"not a folder\n")
        self.check_unwritable_store(lambda: folder.read_bytes() == b"not a folder\n",
                                    [f"{folder}: not a folder: the preferences cannot be written"])

    def test_settings_file_that_is_no_regular_file(self):
        # Reading gives the defaults at once (a FIFO is never opened), writing fails, and what
        # a link leads to is never touched. As root a character device made in the user's
        # folder stands in for /dev/null, which a write through the link would replace.
        def fifo(user):
            os.mkfifo(user.settings_file)
            return lambda: stat.S_ISFIFO(os.lstat(user.settings_file).st_mode)

        def link_to_a_file(user):
            outside = user.root / "outside.ini"
            outside.write_text("[STARTUP]\nDateDisplay=True\nBackColor=255\n")
            user.settings_file.symlink_to(outside)
            return lambda: (os.readlink(user.settings_file) == str(outside)
                            and outside.read_text() == "[STARTUP]\nDateDisplay=True\nBackColor=255\n")

        def link_to_a_device(user):
            device = Path("/dev/null")
            if os.geteuid() == 0:
                device = user.root / "null"
                os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            user.settings_file.symlink_to(device)
            return lambda: (os.readlink(user.settings_file) == str(device)
                            and stat.S_ISCHR(os.stat(device).st_mode)
                            and stat.S_ISCHR(os.stat("/dev/null").st_mode))

        for name, make in (("a FIFO", fifo), ("a link to a file elsewhere", link_to_a_file),
                           ("a link to a device", link_to_a_device)):
            with self.subTest(store=name):
                self.user = self.session.new_user(name.replace(" ", "-"))
                self.user.settings_file.parent.mkdir(parents=True)
                still_in_the_way = make(self.user)
                self.check_unwritable_store(still_in_the_way, [
                    "{store}: not a regular file: the preferences are not read",
                    "{store}: not a regular file: the preferences cannot be written"])
                self.assertEqual(os.listdir(self.user.settings_file.parent), ["RORUVEDUDUDI.ini"])
                for program in self.programs:
                    program.stop()

    def test_settings_file_that_is_a_folder(self):
        settings = self.user.settings_file
        settings.mkdir(parents=True)
        self.check_unwritable_store(lambda: settings.is_dir() and not any(settings.iterdir()), [
            "{store}: not a regular file: the preferences are not read",
            "{store}: not a regular file: the preferences cannot be written"])

    # -- preferences holding garbage --

    def test_garbage_and_cut_preferences_give_defaults_and_are_rewritten(self):
        rng = random.Random(5)
        noise = rng.randbytes(2048) + b"\x00\xff\xfe\xc3\x28\xe2\x82\x00"  # NULs, bad UTF-8
        # Without quotes and backslashes, which join lines in the INI format: the noise
        # must not swallow the good group that follows it.
        plain_noise = noise.replace(b'"', b"").replace(b"\\", b"")
        cases = [
            # name, the file's bytes, clock on, surface colour at start
            ("noise", noise, False, BUTTON_FACE),
            ("cut in the group name", b"[STAR", False, BUTTON_FACE),
            ("cut in a value", b"[STARTUP]\nBackColor=255\nDateDisplay=Tr", False, RED),
            ("cut in a key", b"[STARTUP]\nDateDisplay=True\nBackCol", True, BUTTON_FACE),
            ("noise before a good group",
             plain_noise + b"\n\n[STARTUP]\nDateDisplay=True\nBackColor=255\n", True, RED),
        ]
        seen = {}
        for name, content, clock_on, colour in cases:
            with self.subTest(case=name):
                slug = name.replace(" ", "-")
                user = self.session.new_user(slug)
                user.settings_file.parent.mkdir(parents=True)
                user.settings_file.write_bytes(content)
                program, _ = self.start_ready(user, label=slug)
                self.assertTrue(program.no_message_box())
                self.assertEqual(self.clock_on(program), clock_on)
                self.assertEqual(self.surface_colour(f"{slug}-start"), colour)
                after_start = user.settings_file.read_bytes()

                self.preferences_command(program, "Date and Time On")
                # The clock's first tick comes a second later: a message, had the write
                # reported a failure, would be showing by then.
                self.wait_caption(program, harness.CLOCK_LABEL, bool, "the date and time",
                                  timeout=3.0)
                self.assertTrue(program.no_message_box(), "the write reported a failure")
                group, parser = stored_startup_group(user.settings_file)
                self.assertEqual(group.get("DateDisplay"), "True")
                if colour == RED:
                    self.assertEqual(group.get("BackColor"), "255")
                else:
                    self.assertNotIn("BackColor", group)
                seen[name] = (after_start == content, parser.sections(),
                              sum(len(parser[group]) for group in parser.sections()))
                program.stop()
        # What became of the garbage, for the record: (kept as it was after the start,
        # the groups of the rewritten file, how many keys they hold).
        (self.session.artefacts / "garbage-rewritten.txt").write_text(
            "".join(f"{name}: {outcome}\n" for name, outcome in seen.items()))

    # -- a kill while a preference is written --

    # Eighteen kills under strace: a stress test of its own (label stress), run apart from
    # this file's other tests, which cover each fault once.
    @unittest.skipUnless(os.environ.get("DISHMERE_E2E_STRESS"), "a stress test (label stress)")
    def test_kill_during_preference_writes_keeps_both_keys(self):
        self.user.write_settings(DateDisplay="False", BackColor="255")
        folder = self.user.settings_file.parent
        rng = random.Random(6)
        # Each sync of the new file to disk and each rename that puts it in place is held
        # for a moment, so that kills land inside the writes, not only between them.
        held = "rename,renameat,renameat2,fsync,fdatasync"
        wrapper = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={held}",
                   "-e", f"inject={held}:delay_enter=150000"]
        toggles = ["alt+p", "Return", "alt+p", "Down", "Return"] * 12
        # Where the kill lands: at a random moment of the start (where the flag is written
        # back), at a random moment of the clock going on and off by the menu, or at the
        # moment a new file stands next to the old one, ready to replace it.
        moments = ["start", "commands", "before the replace"]
        deadline = time.monotonic() + 40
        rounds, caught, log = 0, 0, []
        while rounds < 18 and time.monotonic() < deadline:
            moment = moments[rounds % len(moments)]
            files_before = set(os.listdir(folder))
            program = self.start(label=f"kill-round-{rounds}", wrapper=wrapper,
                                 extra_env={"ASAN_OPTIONS": "detect_leaks=0"})
            typist = None
            if moment == "start":
                pid = program.pid
                time.sleep(rng.uniform(0.0, 0.8))
            else:
                self.session.wait_active(program.main_window())
                pid = program.pid
                typist = subprocess.Popen(["xdotool", "key", "--delay", "25"] + toggles,
                                          env=self.session.env)
                if moment == "commands":
                    time.sleep(rng.uniform(0.2, 2.5))
                else:
                    wait_until(lambda: self._new_settings_files(folder, files_before),
                               harness.UI_TIMEOUT, "a new preferences file to stand ready",
                               interval=0.002)
            os.kill(pid, signal.SIGKILL)
            program.wait_exit()
            if typist is not None:
                typist.kill()
                typist.wait()
                # A typist killed between a key's press and its release leaves it held.
                self.session.run(["xdotool", "keyup", "alt", "Down", "Return", "p"])
            mid_write = bool(self._new_settings_files(folder, files_before))
            caught += mid_write
            with self.subTest(round=rounds, moment=moment):
                group, _ = stored_startup_group(self.user.settings_file)
                self.assertEqual(group.get("BackColor"), "255")
                self.assertIn(group.get("DateDisplay"), ("True", "False"))
                log.append(f"{moment}: DateDisplay={group.get('DateDisplay')}"
                           + (", killed in the middle of a write" if mid_write else ""))
            rounds += 1
        self.assertGreaterEqual(rounds, 9)
        # Every kill of the third kind, at least, came in the middle of a write.
        self.assertGreaterEqual(caught, rounds // len(moments))
        (self.session.artefacts / "kill-rounds.txt").write_text(
            "\n".join(log + [f"rounds {rounds}, killed in the middle of a write {caught}",
                             f"left in the folder: {sorted(os.listdir(folder))}\n"]))
        # And the next start, after all that, shows the stored colour.
        program, _ = self.start_ready(label="after-the-kills")
        self.assertTrue(program.no_message_box())
        self.assertEqual(self.surface_colour("after-the-kills"), RED)

    def test_store_lock_left_by_a_killed_writer_does_not_hold_up_the_start(self):
        # A writer of the store holds a lock file beside it while it writes; a kill leaves
        # that file behind, with the writer's number in it or, killed the moment it made the
        # file, with nothing in it yet. The next start writes the flag back through it.
        gone = subprocess.Popen(["true"])
        gone.wait()
        cases = [("naming a process that has ended",
                  f"{gone.pid}\n{harness.APP_NAME}\n{os.uname().nodename}\n"),
                 ("naming no holder", "")]
        for name, content in cases:
            with self.subTest(case=name):
                user = self.session.new_user(name.replace(" ", "-"))
                user.write_settings(DateDisplay="True", BackColor="255")
                (user.settings_file.parent / "RORUVEDUDUDI.ini.lock").write_text(content)
                program = self.start(user, label=f"store-lock-{name.replace(' ', '-')}")
                window = program.main_window()
                self.session.wait_active(window)
                self.assertTrue(program.no_message_box())
                self.assertTrue(self.clock_on(program))
                self.preferences_command(program, "Date and Time Off")
                wait_until(lambda: user.settings().get("DateDisplay") == "False",
                           harness.UI_TIMEOUT, "the flag to be stored")
                self.assertEqual(user.settings().get("BackColor"), "255")
                program.stop()

    @staticmethod
    def _new_settings_files(folder, before):
        """New files beside the preferences file: a write's new content, not yet in place
        (the store's own lock file aside)."""
        stem = "RORUVEDUDUDI.ini."
        return [name for name in set(os.listdir(folder)) - before
                if name.startswith(stem) and name != stem + "lock"]

    # -- broken pictures --

    def test_broken_and_oversized_pictures_clear_the_image_box(self):
        good = sample_picture(GOOD_BRANDS[0])
        bad = {
            "Cut Short": good[:len(good) // 2],
            "Not A Picture": b"This is a note about the pattern, not a picture of it.\n",
            "Empty File": b"",
            "Huge Declared": with_declared_size(good, 65535, 65535),
            "Over The Limit": with_declared_size(good, 8192, 8192),  # 256 MiB of pixels
            "No Picture File": None,
            # FIFOs: one that a writer feeds with 200 MB behind a GIF signature, and one that
            # nobody writes (opening it would wait for a writer).
            "Fed Through A Pipe": None,
            "Pipe Without Writer": None,
        }
        brands = [GOOD_BRANDS[0], *bad, GOOD_BRANDS[1]]
        files = {"Prices.txt": price_list(brands),
                 f"{GOOD_BRANDS[0]}.gif": good,
                 f"{GOOD_BRANDS[1]}.gif": sample_picture(GOOD_BRANDS[1])}
        files.update({f"{brand}.gif": content for brand, content in bad.items()
                      if content is not None})
        harness.install_data(files)
        pipes = [harness.DATA_DIR / "Pipe Without Writer.gif",
                 harness.DATA_DIR / "Fed Through A Pipe.gif"]  # the second is fed
        for pipe in pipes:
            os.mkfifo(pipe)
        fed = {"bytes": 0}

        def feed():
            try:
                with open(pipes[1], "wb") as writer:  # waits for a reader
                    writer.write(b"GIF89a")
                    chunk = bytes(1024 * 1024)
                    for _ in range(200):
                        writer.write(chunk)
                        fed["bytes"] += len(chunk)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        try:
            self._check_broken_pictures(bad, brands)
        finally:
            for pipe in pipes:  # lets a writer still waiting for a reader go
                os.close(os.open(pipe, os.O_RDONLY | os.O_NONBLOCK))
            feeder.join(10)
        (self.session.artefacts / "fed-through-a-pipe.txt").write_text(
            f"the writer got {fed['bytes']} bytes into the pipe\n")
        self.assertLess(fed["bytes"], 2 * 1024 * 1024)

    def _check_broken_pictures(self, bad, brands):
        program, _ = self.start_ready()
        background = self.picture_colours(program, "nothing-selected")
        self.assertEqual(len(background), 1)
        background = background.pop()
        self.select_row_by_arrow(program, 0)
        self.wait_picture(program, "good-picture")
        peak_before = peak_memory_kib(program.pid)

        for row, brand in enumerate(bad, start=1):
            with self.subTest(brand=brand):
                self.select_row_by_arrow(program, row)
                self.wait_cleared(program, brand.replace(" ", "-"), background)
                self.assertTrue(program.no_message_box())
                self.assertTrue(program.running())
        growth_mib = (peak_memory_kib(program.pid) - peak_before) / 1024
        (self.session.artefacts / "peak-memory.txt").write_text(
            f"VmHWM before {peak_before} KiB, growth {growth_mib:.1f} MiB\n")
        self.assertLess(growth_mib, 100)

        # A good picture after them still shows.
        self.select_row_by_arrow(program, len(brands) - 1)
        self.wait_picture(program, "good-picture-after")
        self.assertTrue(program.no_message_box())

    # -- brand names that look like paths --

    def test_odd_brand_names_are_listed_and_open_nothing_outside_the_data_folder(self):
        long_brand = ("Long " + "Fern and Ivy, " * 400)[:5000]
        escaping = ["Rose/Gold", "Rose\\Gold", "../../etc/passwd", "../Escape"]
        # Dots without a separator are part of one plain name inside the folder.
        dotted = ["Rose..Gold", ".."]
        brands = [GOOD_BRANDS[0], long_brand, *escaping, *dotted, ""]
        good = sample_picture(GOOD_BRANDS[0])
        harness.install_data({"Prices.txt": price_list(brands), f"{GOOD_BRANDS[0]}.gif": good})
        # Pictures those names would reach if they were taken as paths.
        outside = harness.DATA_DIR.parent / "Escape.gif"
        outside.write_bytes(good)
        (harness.DATA_DIR / "Rose").mkdir()
        (harness.DATA_DIR / "Rose" / "Gold.gif").write_bytes(good)
        # ".." is a plain name inside the folder: its picture is "...gif" there, and shows.
        (harness.DATA_DIR / "...gif").write_bytes(good)
        try:
            self._check_odd_brand_names(brands, escaping)
        finally:
            outside.unlink()

    def _check_odd_brand_names(self, brands, escaping):
        trace = self.session.artefacts / "odd-brands.strace"
        program = self.start(wrapper=["strace", "-f", "-qq", "-s", "65536", "-e",
                                      "trace=%file", "-o", str(trace)],
                             extra_env={"ASAN_OPTIONS": "detect_leaks=0"})
        window = program.main_window()
        self.session.wait_active(window)

        # Listed as read: in order, the empty one too, the long one in full.
        items = self.session.find_all(program.control("Brands", "list"), role="list item")
        self.assertEqual([item.name for item in items], brands)

        background = self.picture_colours(program, "odd-nothing-selected").pop()
        for row, brand in enumerate(brands):
            self.select_row_by_arrow(program, row)
            if brand in (GOOD_BRANDS[0], ".."):
                self.wait_picture(program, f"odd-shown-{row}")
            else:
                self.wait_cleared(program, f"odd-row-{row}", background)
            self.assertTrue(program.no_message_box())

        # The empty brand is selected last: it cannot be priced.
        self.calculate_a_plate(program)
        program.answer_message(NO_BRAND)
        self.assertIsNone(harness.label_text(self.label(program, PRICE_LABEL), PRICE_LABEL[0]),
                          "a price was shown")
        program.stop()

        data = os.path.normpath(harness.DATA_DIR)
        parent = os.path.dirname(data)
        paths = traced_paths(trace)
        # The trace saw the pictures that were asked for: the good one, the one of "..", the
        # empty brand's ".gif", and the long name (longer than a path may be: tried, refused by
        # the system, and cut short in the trace).
        for name in (f"{GOOD_BRANDS[0]}.gif", "Rose..Gold.gif", "...gif", ".gif"):
            self.assertIn(os.path.join(data, name), paths)
        self.assertTrue([p for p in paths if p.startswith(os.path.join(data, brands[1][:2000]))],
                        "the long brand's picture was never asked for")
        outside = sorted({p for p in paths if p.startswith(parent + "/")
                          and not os.path.normpath(p).startswith(data + "/")
                          and os.path.normpath(p) not in (data, str(harness.INSTALL_SETTINGS))})
        self.assertEqual(outside, [], "paths outside the data folder")
        self.assertEqual([p for p in paths if p.startswith(data) and ".." in p.split("/")], [])
        # Nor was the picture of any name that could leave the folder asked for, in the form
        # the name gives or in the place it leads to.
        named = {os.path.join(data, f"{brand}.gif") for brand in escaping}
        named |= {os.path.normpath(path) for path in named}
        asked = set(paths) | {os.path.normpath(p) for p in paths if p.startswith("/")}
        self.assertEqual(sorted(named & asked), [])

    # -- a lock left behind --

    def test_lock_left_behind_does_not_block_the_next_start(self):
        lock = self.user.lock_dir / "dishmere.lock"
        first, _ = self.start_ready(label="to-be-killed")
        self.assertTrue(lock.exists())
        content = lock.read_text()
        self.assertEqual(content.split("\n")[0], str(first.pid))
        first.stop()  # SIGKILL
        cases = [
            ("left by a killed copy", None),
            # The killed copy's number now belongs to another, live program.
            ("naming a live process of another program",
             "\n".join([str(os.getpid())] + content.split("\n")[1:])),
            # Killed before it could write its number, a while ago.
            ("naming no holder", ""),
        ]
        for name, left in cases:
            with self.subTest(case=name):
                if left is not None:
                    lock.write_text(left)
                    old = time.time() - 60
                    os.utime(lock, (old, old))
                self.assertTrue(lock.exists())
                program = self.start(label=name.replace(" ", "-"))
                window = program.main_window()
                self.session.wait_active(window)
                self.assertTrue(program.no_message_box())
                self.assertEqual(lock.read_text().split("\n")[0], str(program.pid))
                program.stop()

    def test_lock_that_cannot_be_made_is_named_and_the_counter_starts(self):
        # Every name of the lock taken by a folder that is not empty, which is never removed.
        names = ["dishmere.lock"] + [f"dishmere-{n}.lock" for n in range(1, 8)]
        for name in names:
            (self.user.lock_dir / name).mkdir()
            (self.user.lock_dir / name / "kept").write_text("kept\n")
        program, _window = self.start_ready()
        self.assertTrue(program.no_message_box())
        self.assertEqual(self.administrator_lines(program), [
            f"dishmere: {harness.runtime_folder()}/dishmere.lock: stands in the way and cannot be "
            "removed: a second copy would not be stopped"])
        self.assertEqual(sorted(os.listdir(self.user.lock_dir)), sorted(names))

    def test_a_sound_start_writes_no_administrator_line(self):
        program, _window = self.start_ready()
        self.preferences_command(program, "Date and Time On")
        wait_until(lambda: self.user.settings().get("DateDisplay") == "True", harness.UI_TIMEOUT,
                   "the clock setting to be stored")
        self.exit_attempt(program, EXIT_CODE, THANK_YOU)
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(self.administrator_lines(program), [])


if __name__ == "__main__":
    harness.main()
