#!/usr/bin/env python3
"""What HACKING.md says of the tests' labels, held against this build: every test carries one
label, and that label is one of the page's table; the page's command that leaves out every
label lists no test.

    test_labels.py HACKING.md BUILD_DIR CTEST"""

import json
import re
import subprocess
import sys
import unittest
from pathlib import Path

HACKING, BUILD_DIR, CTEST = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]


def label_table(text):
    """The labels of the page's table that follows "Every test carries one label"."""
    table = text[text.index("Every test carries one label"):]
    table = table[table.index("\n|"):]
    rows = re.findall(r"^\| `([a-z0-9][-a-z0-9]*)` \|", table.split("\n\n")[0], re.M)
    return rows


def build_tests():
    """{test name: its labels} of this build, as CTest lists them."""
    listing = subprocess.run([CTEST, "--test-dir", str(BUILD_DIR), "--show-only=json-v1"],
                             capture_output=True, text=True, check=True, timeout=120).stdout
    tests = {}
    for test in json.loads(listing)["tests"]:
        labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        tests[test["name"]] = labels[0] if labels else []
    return tests


class Labels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = HACKING.read_text(encoding="utf-8")
        cls.labels = label_table(cls.text)
        cls.tests = build_tests()

    def test_every_test_carries_one_label_of_the_table(self):
        self.assertIn("stress", self.labels)
        self.assertGreater(len(self.tests), 10)
        wrong = {name: labels for name, labels in self.tests.items()
                 if len(labels) != 1 or labels[0] not in self.labels}
        self.assertEqual(wrong, {})

    def test_the_pages_command_that_leaves_out_every_label_lists_nothing(self):
        command = re.search(r"`ctest --preset ci -N -LE '([^']+)'`\s+lists\s+nothing", self.text)
        self.assertIsNotNone(command, "the page's -LE command")
        left_out = set(command.group(1).split("|"))
        used = {labels[0] for labels in self.tests.values() if labels}
        self.assertLessEqual(used, left_out, "labels of this build that the command keeps")
        # The same filter on this build, whichever preset made it.
        listed = subprocess.run([CTEST, "--test-dir", str(BUILD_DIR), "-N", "-LE",
                                 command.group(1)], capture_output=True, text=True, check=True,
                                timeout=120).stdout
        self.assertIn("Total Tests: 0", listed)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
