#!/usr/bin/python3
"""Peak memory of `dishmere-admin check-prices`'s checker on price lists of every shape, beside
the program's own reader on the same files, as a table (also written to
BUILD/check-memory/summary.md). Not part of the tests.

    check_memory.py [--build BUILD] [--large]

BUILD is a folder built with -DDISHMERE_BUILD_BENCH=ON (bench/run.sh makes build/bench);
the target check_memory is built there first. --large adds a list of 29 million records
(1.7 GB on disk; the reader needs some 4.5 GB of memory, the checker some 2 GB). The
checker's time is the whole process's, so that one shape at 64 and at 128 MiB shows whether it
grows with the file.
"""

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def write_shapes(build, folder, large):
    """The shapes as (name, path), made once: real lists, blank lines, tiny records, one huge
    field."""
    folder.mkdir(parents=True, exist_ok=True)
    shapes = []

    def made(name, make):
        path = folder / name
        if not path.exists():
            make(path)
        shapes.append((name, path))

    def listing(brands):
        return lambda path: subprocess.run(
            [str(build / "bench" / "make_price_list"), str(brands), str(path)], check=True)

    def blank_lines(path):
        with open(path, "wb") as f:
            for _ in range(100):
                f.write(b"\n" * (1 << 20))

    def tiny_records(path):
        with open(path, "w") as f:
            for start in range(0, 8_500_000, 100_000):
                f.write("".join(f"{i:x},P,1\n" for i in range(start, start + 100_000)))

    def huge_field(path):
        with open(path, "wb") as f:
            f.write(b'"' + b"x" * 100_000_000 + b'","Plate",1\r\n')

    def repeated(record, mib):
        def make(path):
            with open(path, "wb") as f:
                for _ in range(mib):
                    f.write(record * ((1 << 20) // len(record)))
        return make

    def hex_brands(mib):
        # Tiny records that are each a brand of their own, with an empty price name.
        def make(path):
            with open(path, "w") as f:
                written, start = 0, 0
                while written < mib << 20:
                    chunk = "".join(f"{i:x},,1\n" for i in range(start, start + 100_000))
                    f.write(chunk)
                    written += len(chunk)
                    start += 100_000
        return make

    made("1M-records.txt", listing(142_858))
    if large:
        made("29M-records.txt", listing(4_142_858))
    made("100MiB-blank-lines.txt", blank_lines)
    made("8.5M-tiny-records.txt", tiny_records)
    made("100MB-field.txt", huge_field)
    # The shapes that once took 4 to 11 times the file: one key repeated from line 2 on, in
    # bare and in quoted fields, and a brand of its own on every line; each at two sizes.
    for mib in (64, 128):
        made(f"{mib}MiB-bare-empty-fields.txt", repeated(b",,1\n", mib))
        made(f"{mib}MiB-quoted-empty-fields.txt", repeated(b'"","",1\n', mib))
        made(f"{mib}MiB-hex-brands.txt", hex_brands(mib))
    return shapes


def measure(build, which, path):
    start = time.monotonic()
    out = subprocess.run([str(build / "bench" / "check_memory"), which, str(path)],
                         check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    result["seconds"] = time.monotonic() - start
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "bench")
    parser.add_argument("--large", action="store_true")
    args = parser.parse_args()
    subprocess.run(["cmake", "--build", str(args.build), "--target", "check_memory",
                    "make_price_list"], check=True, stdout=subprocess.DEVNULL)
    folder = args.build / "check-memory"
    lines = ["| Price list | file | checker: peak RSS growth | checker: time | "
             "program's reader: peak RSS growth |",
             "|---|---|---|---|---|"]
    for name, path in write_shapes(args.build, folder, args.large):
        checker = measure(args.build, "checker", path)
        reader = measure(args.build, "reader", path)
        mib = 1 << 20
        growth = lambda r: (r["rss_peak_kib"] - r["rss_before_kib"]) / 1024
        lines.append(
            f"| {name} | {checker['file_bytes'] / mib:.1f} MiB | "
            f"{growth(checker):.1f} MiB ({checker['growth_per_file_byte']:.2f} x file) | "
            f"{checker['seconds']:.1f} s | "
            f"{growth(reader):.1f} MiB ({reader['growth_per_file_byte']:.2f} x file) |")
        print(lines[-1], file=sys.stderr)
    summary = "\n".join(lines) + "\n"
    (folder / "summary.md").write_text(summary)
    print(summary)


if __name__ == "__main__":
    main()
