#!/usr/bin/env python3
"""HACKING.md's preset table, held to what it says: each row's commands, run in a fresh
`git clone` of this tree (its committed state), one clone a row, configure, build and test
without a failure. Builds get four jobs (CMAKE_BUILD_PARALLEL_LEVEL); each row's output is in
CLONES/<preset>.log, and a clone is removed once its row has passed.

    test_presets.py SOURCE_DIR CLONES"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

SOURCE_DIR, CLONES = Path(sys.argv[1]), Path(sys.argv[2])


def preset_rows(text):
    """[(preset, command line)] of the page's table whose header starts "| preset |": the
    command line is the row's last cell, its code spans joined by " && "."""
    table = text[text.index("| preset |"):].split("\n\n")[0].splitlines()[2:]
    rows = []
    for line in table:
        cells = [cell.strip() for cell in line.strip("|").split(" | ")]
        preset = cells[0].strip("`")
        commands = re.findall(r"`([^`]+)`", cells[-1])
        rows.append((preset, " && ".join(commands)))
    return rows


class PresetTable(unittest.TestCase):
    def test_each_row_works_in_a_fresh_clone(self):
        rows = preset_rows((SOURCE_DIR / "HACKING.md").read_text(encoding="utf-8"))
        self.assertEqual([preset for preset, _ in rows],
                         ["default", "demo", "ci", "asan", "fuzz", "windows"])
        shutil.rmtree(CLONES, ignore_errors=True)
        CLONES.mkdir(parents=True)
        environment = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4")
        for preset, command in rows:
            with self.subTest(preset):
                clone = CLONES / preset
                subprocess.run(["git", "clone", "--quiet", str(SOURCE_DIR), str(clone)],
                               check=True, timeout=300)
                log = CLONES / f"{preset}.log"
                start = time.monotonic()
                with open(log, "wb") as output:
                    result = subprocess.run(["bash", "-c", command], cwd=clone, env=environment,
                                            stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT)
                took = time.monotonic() - start
                print(f"{preset}: {command}: status {result.returncode} after {took:.0f} s",
                      file=sys.stderr, flush=True)
                tail = log.read_text(errors="replace").splitlines()[-40:]
                self.assertEqual(result.returncode, 0, f"{command} (see {log}):\n" +
                                 "\n".join(tail))
                shutil.rmtree(clone)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
