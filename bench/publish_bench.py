#!/usr/bin/python3
"""The dry run of a publish on a large data folder: `dishmere-admin publish NEW --to DATA
--dry-run`, where DATA holds a list of BRANDS brands with a picture each and NEW the same list
with one price in ten changed, a brand in a hundred gone and as many added. The dry run reads
both lists and every picture, checks the new list as check-prices does and lists each change;
`check-prices` on NEW alone is the floor it is held to. Each is a fresh process, timed from
spawn to exit, the median of ROUNDS rounds, the programs in turns within a round.

    publish_bench.py --admin BUILD/tools/dishmere-admin [--rounds N] [--brands 1600,16000]

Prints one line per size and the two guard rails: the dry run against check-prices at the
largest size, and the dry run's time at the largest size against the smallest, scaled by the
sizes (1.0 is linear)."""

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
PIECES = ["Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
          "Complete Place Setting"]
PICTURES = sorted((SOURCE / "data").glob("*.gif"))


def write_folder(folder, brands, changed):
    """A data folder of these brands: every picture, and the list; `changed` brands get a
    Plate a cent dearer."""
    folder.mkdir(parents=True)
    folder.chmod(0o755)
    lines = []
    for number, brand in enumerate(brands):
        price = 10 + number % 90
        for piece in PIECES:
            cents = 1 if piece == "Plate" and brand in changed else 0
            lines.append(f'"{brand}","{piece}",{price}.{50 + cents:02d}\r\n')
        shutil.copyfile(PICTURES[number % len(PICTURES)], folder / f"{brand}.gif")
    (folder / "Prices.txt").write_text("".join(lines), encoding="utf-8", newline="")


def timed(command):
    start = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed ({result.returncode}):\n{result.stderr[-2000:]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--admin", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--brands", default="1600,16000")
    options = parser.parse_args()
    sizes = [int(size) for size in options.brands.split(",")]
    work = Path(tempfile.mkdtemp(prefix="dishmere-publish-bench-"))
    work.chmod(0o755)
    try:
        results = {}
        for size in sizes:
            old = [f"Maker {n:05d} Pattern" for n in range(size)]
            gone = set(old[::100])
            new = [brand for brand in old if brand not in gone] + \
                [f"Newcomer {n:05d} Pattern" for n in range(len(gone))]
            data = work / f"data-{size}"
            source = work / f"new-{size}"
            write_folder(data, old, set())
            write_folder(source, new, set(new[::10]))
            dry_run = [options.admin, "publish", str(source), "--to", str(data), "--dry-run"]
            check = [options.admin, "check-prices", str(source)]
            timed(dry_run)  # a warm-up: the files in the page cache
            times = {"dry run": [], "check-prices": []}
            for round_number in range(options.rounds):
                order = [("dry run", dry_run), ("check-prices", check)]
                if round_number % 2:
                    order.reverse()
                for name, command in order:
                    times[name].append(timed(command))
            results[size] = {name: statistics.median(values) for name, values in times.items()}
            print(f"{size:>6} brands: publish --dry-run {results[size]['dry run'] * 1000:8.0f} ms"
                  f", check-prices {results[size]['check-prices'] * 1000:8.0f} ms", flush=True)
        largest, smallest = max(sizes), min(sizes)
        against_check = results[largest]["dry run"] / results[largest]["check-prices"]
        print(f"guard rail: publish --dry-run / check-prices, {largest} brands: "
              f"{against_check:.2f} (limit 3)")
        if largest != smallest:
            scaling = (results[largest]["dry run"] / results[smallest]["dry run"]) / \
                (largest / smallest)
            print(f"guard rail: publish --dry-run time per brand, {largest} / {smallest} brands: "
                  f"{scaling:.2f} (limit 1.5; 1.0 is linear)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
