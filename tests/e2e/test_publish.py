"""Counters starting while dishmere-admin publishes: the program started again and again while
two versions of the price list are published over each other in a loop reads one version whole
each time, its brands and its prices."""

import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

import harness
from harness import ADMIN, DATA_DIR, SAMPLE_DATA, EndToEndTest

STARTS = 32
BRAND = "Quillmoor Azure"  # in both versions, at another Plate price in each


def version_a():
    return {path.name: path.read_bytes() for path in SAMPLE_DATA.iterdir()
            if path.name == "Prices.txt" or path.suffix == ".gif"}


def version_b():
    """Drops the first brand, adds one at the end, and prices the Plate of BRAND anew."""
    files = version_a()
    lines = files["Prices.txt"].splitlines(keepends=True)
    first = lines[0].split(b'"')[1].decode()
    prices = b"".join(line for line in lines if not line.startswith(f'"{first}",'.encode()))
    prices = prices.replace(f'"{BRAND}","Plate",42.00'.encode(), f'"{BRAND}","Plate",44.50'.encode())
    for name in harness.PIECES + ["Complete Place Setting"]:
        prices += f'"Ashgrove Rose","{name}",12.50\r\n'.encode()
    files["Prices.txt"] = prices
    del files[f"{first}.gif"]
    files["Ashgrove Rose.gif"] = files["Marrowby Ivy.gif"]
    return files


class PublishingWhileCountersStart(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.folders = Path(tempfile.mkdtemp(prefix="dishmere-e2e-publish-"))
        self.addCleanup(shutil.rmtree, self.folders, ignore_errors=True)
        self.versions = {}
        for name, files in (("A", version_a()), ("B", version_b())):
            folder = self.folders / name
            folder.mkdir()
            for file, content in files.items():
                (folder / file).write_bytes(content)
            prices = harness.read_price_list(folder / "Prices.txt")
            self.versions[name] = (list(prices), prices[BRAND]["Plate"])
        self.assertNotEqual(self.versions["A"], self.versions["B"])

    def brands_shown(self, program):
        brands = program.control("Brands", "list")
        return [item.name for item in self.session.find_all(brands, role="list item")]

    def plate_price(self, program):
        """The price of one Plate of BRAND, quoted as the counter does it."""
        self.session.click_node(self.session.find(program.control("Brands", "list"),
                                                  role="list item", name=BRAND))
        for name in ("Plate", "1"):
            box = harness.extents(program.control(name, ("check box", "radio button")))
            self.session.click(box.x + 8, box.y + box.height // 2)
        self.session.click_node(program.control("Calculate", "push button"))
        return self.wait_caption(program, harness.PRICE_LABEL,
                                 lambda text: text.startswith("The price"), "a price")

    def test_every_start_reads_one_version_whole(self):
        stop = threading.Event()
        published = []
        failures = []

        def publish_in_a_loop():
            while not stop.is_set():
                for name in ("B", "A"):
                    run = subprocess.run([ADMIN, "publish", str(self.folders / name), "--to",
                                          str(DATA_DIR)], capture_output=True, text=True,
                                         timeout=60)
                    (published if run.returncode == 0 else failures).append(run.stderr)

        publisher = threading.Thread(target=publish_in_a_loop)
        publisher.start()
        seen = set()
        try:
            for start in range(STARTS):
                program, _ = self.start_ready(label=f"start-{start}")
                shown = self.brands_shown(program)
                version = next((name for name, (brands, _) in self.versions.items()
                                if shown == brands), None)
                self.assertIsNotNone(version, f"start {start} listed {shown}")
                price = self.plate_price(program)
                self.assertEqual(price, harness.price_caption(self.versions[version][1]),
                                 f"start {start} listed version {version}")
                seen.add(version)
                program.stop()
        finally:
            stop.set()
            publisher.join(120)
        self.assertEqual(failures, [])
        self.assertGreater(len(published), STARTS)
        self.assertEqual(seen, {"A", "B"}, "the starts did not meet both versions")


if __name__ == "__main__":
    harness.main()
