#!/usr/bin/env python3
"""Prints the first of the folders given whose whole path, from / down, is owned by root or
this user and writable by nobody else, making it (mode 0755) when needed. The installation
settings file is trusted only in such a place, so the tests that make one need it. A folder
that other users can reach as well (every folder above it searchable by all) is preferred:
the tests of an installation check what its counter users can reach.

    trusted_folder.py CANDIDATE...
"""

import os
import stat
import sys
from pathlib import Path


def trusted(path):
    for folder in [path, *path.parents]:
        info = os.lstat(folder)
        if stat.S_ISLNK(info.st_mode):
            return trusted(folder.resolve()) and trusted(path.resolve())
        if info.st_uid not in (0, os.geteuid()) or info.st_mode & 0o022:
            return False
    return True


def reachable_by_all(path):
    return all(os.stat(folder).st_mode & 0o001 for folder in [path, *path.parents])


def usable(candidate, for_all):
    """Whether the candidate is such a folder, made when its parent is; nothing is made
    for a candidate that can only be trusted by its user when one for all is looked for."""
    existing = next(p for p in [candidate, *candidate.parents] if p.exists())
    if not trusted(existing) or (for_all and not reachable_by_all(existing)):
        return False
    missing = [p for p in [candidate, *candidate.parents] if not p.exists()]
    for folder in reversed(missing):
        folder.mkdir(mode=0o755)
        os.chmod(folder, 0o755)
    return trusted(candidate) and (not for_all or reachable_by_all(candidate))


def main():
    for for_all in (True, False):
        for candidate in map(Path, sys.argv[1:]):
            try:
                if usable(candidate, for_all):
                    print(candidate)
                    return 0
            except OSError:
                continue
    print("no trusted folder for the tests' settings files among: " + " ".join(sys.argv[1:]),
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
