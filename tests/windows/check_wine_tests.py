#!/usr/bin/env python3
"""Every test of the Windows build that runs Wine runs it in the test run's own prefix, once
that prefix is made: its command or its environment names the session's WINEPREFIX, and it
requires the wine_session fixture (wine-session.sh start). A test that runs `wine` without them
makes ~/.wine for itself while the session makes its prefix, and fails on a fresh machine.

    check_wine_tests.py CTEST BUILD-FOLDER SESSION-PREFIX

Reads the build's test list as CTest gives it (ctest --show-only=json-v1); exit status 0 when
every test keeps the rule, 1 with one line per test that does not."""

import json
import subprocess
import sys
from pathlib import Path

SESSION_FIXTURE = "wine_session"


def problems(tests, prefix):
    found = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command", [])
        # The emulator's own settings come as `env NAME=VALUE ... wine PROGRAM`.
        environment = list(properties.get("ENVIRONMENT", [])) + [a for a in command if "=" in a]
        runs_wine = any(Path(argument).name in ("wine", "wine64") for argument in command)
        names_a_prefix = any(e.startswith("WINEPREFIX=") for e in environment)
        if not runs_wine and not names_a_prefix:
            continue
        fixtures = (properties.get("FIXTURES_REQUIRED", []) +
                    properties.get("FIXTURES_SETUP", []) + properties.get("FIXTURES_CLEANUP", []))
        # The last setting of a name is the one the program gets.
        prefixes = [e.split("=", 1)[1] for e in environment if e.startswith("WINEPREFIX=")]
        if not prefixes or prefixes[-1] != prefix:
            found.append(f"{test['name']}: runs Wine in {prefixes[-1] if prefixes else '~/.wine'}"
                         f", not in the session's prefix {prefix}")
        if SESSION_FIXTURE not in fixtures:
            found.append(f"{test['name']}: runs Wine without requiring the {SESSION_FIXTURE} "
                         "fixture, so it may start before the prefix is made")
    return found


def main():
    ctest, build, prefix = sys.argv[1:4]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                             text=True, check=True).stdout
    tests = json.loads(listing)["tests"]
    found = problems(tests, prefix)
    for line in found:
        print(line)
    if not any(test["name"] == "wine.session.start" for test in tests):
        print("no wine.session.start in the test list")
        return 1
    print(f"{len(tests)} tests; {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
