#!/usr/bin/python3
"""Peak memory of `dishmere-admin export` and `import` on tables and price lists of the shapes
that once took many times their file, as a table (also written to
BUILD/spreadsheet-memory/summary.md). A guard rail, not part of the tests.

    check_spreadsheet_memory.py [--build BUILD] [--admin PROGRAM]

BUILD is a folder built with -DDISHMERE_BUILD_BENCH=ON (bench/run.sh makes build/bench); the
targets dishmere-admin and make_price_list are built there first. --admin measures another
copy of the command (an older build, say) on the same files. Each run is one process; its
peak resident set is what `/usr/bin/time -v` reports, less that of the same command on a
table or list of one brand, so that what is left is what the file costs.
"""

import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
TIME = "/usr/bin/time"  # GNU time (Debian's package "time")
SEVEN = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
         "Complete Place Setting"]
HEADER = "Brand," + ",".join(SEVEN) + "\r\n"


def write_shapes(build, folder):
    """The files as (command, name, path), each made once."""
    folder.mkdir(parents=True, exist_ok=True)
    shapes = []

    def made(command, name, make):
        path = folder / name
        if not path.exists():
            make(path)
        shapes.append((command, name, path))

    def rows(count):
        # A brand of its own on every row, with its seven prices: some 45 bytes a row.
        def make(path):
            with open(path, "w", newline="") as f:
                f.write(HEADER)
                for start in range(0, count, 100_000):
                    f.write("".join(f"Brand {i},24.50,2.75,19.95,5.50,9.25,48.00,70.00\r\n"
                                    for i in range(start, min(count, start + 100_000))))
        return make

    def one_cell(mib):
        # One brand as long as the file, with its seven prices.
        def make(path):
            with open(path, "wb") as f:
                f.write(HEADER.encode())
                f.write(b"x" * (mib << 20) + b",1,1,1,1,1,1,1\r\n")
        return make

    def listing(brands):
        return lambda path: subprocess.run(
            [str(build / "bench" / "make_price_list"), str(brands), str(path)], check=True)

    def tiny_records(path):
        # bench/check_memory.py's tiny records: a brand of its own on every line.
        with open(path, "w") as f:
            for start in range(0, 8_500_000, 100_000):
                f.write("".join(f"{i:x},P,1\n" for i in range(start, start + 100_000)))

    made("import", "one-row.csv", rows(1))
    made("import", "100k-rows.csv", rows(100_000))
    made("import", "1M-rows.csv", rows(1_000_000))
    made("import", "50MiB-cell.csv", one_cell(50))
    made("export", "one-brand.txt", listing(1))
    made("export", "200k-brands.txt", listing(200_000))
    made("export", "8.5M-tiny-records.txt", tiny_records)
    return shapes


def measure(admin, command, path, out):
    """(peak RSS in KiB, seconds, exit status, bytes written) of one run. The peak is what
    /usr/bin/time -v reports of the command: a child's own figure from wait4 would also count
    what this script held when it started the child (its memory until the exec)."""
    arguments = ([admin, "import", str(path), "--to", str(out)] if command == "import"
                 else [admin, "export", "--from", str(path), "--to", str(out)])
    start = time.monotonic()
    run = subprocess.run([TIME, "-v", *arguments], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    seconds = time.monotonic() - start
    written = out.stat().st_size if out.exists() else 0
    out.unlink(missing_ok=True)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    if run.returncode != 0:
        print(f"{command} {path.name}: exit status {run.returncode}: {run.stderr[:300]}",
              file=sys.stderr)
    return peak, seconds, run.returncode, written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "bench")
    parser.add_argument("--admin", type=Path)
    args = parser.parse_args()
    subprocess.run(["cmake", "--build", str(args.build), "--target", "dishmere-admin",
                    "make_price_list"], check=True, stdout=subprocess.DEVNULL)
    admin = str(args.admin or args.build / "tools" / "dishmere-admin")
    folder = args.build / "spreadsheet-memory"
    shapes = write_shapes(args.build, folder)
    out = folder / "out"
    base = {command: measure(admin, command, path, out)[0]
            for command, name, path in shapes if name.startswith("one-")}
    lines = ["| Command | File | size | written | peak RSS growth | time | exit |",
             "|---|---|---|---|---|---|---|"]
    mib = 1 << 20
    for command, name, path in shapes:
        if name.startswith("one-"):
            continue
        peak, seconds, status, written = measure(admin, command, path, out)
        size = path.stat().st_size
        growth = (peak - base[command]) * 1024
        lines.append(f"| {command} | {name} | {size / mib:.1f} MiB | {written / mib:.1f} MiB | "
                     f"{growth / mib:.1f} MiB "
                     f"({growth / size:.2f} x file) | {seconds:.1f} s | {status} |")
        print(lines[-1], file=sys.stderr)
    summary = "\n".join(lines) + "\n"
    (folder / "summary.md").write_text(summary)
    print(summary)


if __name__ == "__main__":
    main()
