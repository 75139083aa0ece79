#!/usr/bin/python3
"""The memory benchmark: the program's reader and the checker of `dishmere-admin check-prices`
on price lists of every shape, each shape at two sizes, one process a run (`check_memory`).

    check_memory.py [--build BUILD] [--mib N] [--rounds N]

For each shape and each of the two (the reader and the checker): the time at twice the size
against the time at the size (linear: about 2), the peak resident set's growth against the
file, and a run under an address-space limit (`ulimit -v`, through RLIMIT_AS) of three
quarters of what the run took, which must end with the general failure (the checker: its "ran
out of memory" problem), never a crash. bench/run.py prints these rows in its table; alone,
this prints them, on a build folder that bench/run.sh has built.
"""

import argparse
import json
import resource
import statistics
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
WHO = ("reader", "checker")
LIMIT_TIME = 2.5    # time at twice the size against the time at the size
LIMIT_RSS = 10.0    # peak RSS growth against the file


def records_file(path, size, record):
    """As many records as fit in size bytes, record(i) the i-th."""
    with open(path, "wb") as out:
        written, number = 0, 0
        while written < size:
            chunk = b"".join(record(i) for i in range(number, number + 100_000))
            out.write(chunk)
            written += len(chunk)
            number += 100_000


def shapes(bench):
    """(name, make(path, bytes)) for each shape of the benchmark."""
    def listing(path, size):
        # make_price_list writes some 376 bytes a brand.
        subprocess.run([str(bench / "make_price_list"), str(size // 376), str(path)], check=True)

    def repeated(record):
        return lambda path, size: path.write_bytes(record * (size // len(record)))

    return [
        ("a usual list (make_price_list)", listing),
        ("blank lines", repeated(b"\r\n")),
        ("one field as long as the file",
         lambda path, size: path.write_bytes(b'"' + b"x" * size + b'","Plate",1\r\n')),
        ("bare empty fields (,,1)", repeated(b",,1\n")),
        ('quoted empty fields ("","",1)', repeated(b'"","",1\n')),
        ("tiny brands of their own (hex,,1)",
         lambda path, size: records_file(path, size, lambda i: f"{i:x},,1\n".encode())),
        ("tiny brands with a price name (hex,P,1)",
         lambda path, size: records_file(path, size, lambda i: f"{i:x},P,1\n".encode())),
    ]


def write_shapes(bench, folder, mib):
    """{name: (path at mib MiB, path at twice that)}, each written once."""
    folder.mkdir(parents=True, exist_ok=True)
    files = {}
    for number, (name, make) in enumerate(shapes(bench)):
        pair = []
        for size in (mib, 2 * mib):
            path = folder / f"shape{number}-{size}MiB.txt"
            if not path.exists():
                make(path, size << 20)
            pair.append(path)
        files[name] = tuple(pair)
    return files


def measure(bench, which, path, address_limit_kib=None):
    """One run of check_memory, in a process of its own, optionally under RLIMIT_AS."""
    def limit():
        if address_limit_kib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_limit_kib * 1024,) * 2)
    result = subprocess.run([str(bench / "check_memory"), which, str(path)],
                            capture_output=True, text=True, preexec_fn=limit)
    if result.returncode != 0:
        # A crash or an abort: the figure is the failure itself.
        return {"crashed": result.returncode, "stderr": result.stderr[-500:]}
    return json.loads(result.stdout)


def run(bench, folder, mib, rounds, log=lambda message: None):
    """The measurements: {name: {who: {...}}}. Rounds alternate which size goes first."""
    files = write_shapes(bench, folder, mib)
    results = {name: {who: {"small": [], "large": [], "runs": []} for who in WHO}
               for name in files}
    for number in range(rounds):
        log(f"memory: round {number + 1} of {rounds}")
        for name, (small, large) in files.items():
            for who in WHO:
                order = [("small", small), ("large", large)]
                if number % 2:
                    order.reverse()
                for size, path in order:
                    run_result = measure(bench, who, path)
                    if "crashed" in run_result or run_result["outcome"] not in ("read", "general"):
                        raise RuntimeError(f"check_memory {who} {path}: {run_result}")
                    results[name][who][size].append(run_result["seconds"])
                    results[name][who]["runs"].append(run_result)
    log("memory: the runs under an address-space limit")
    for name, (small, _) in files.items():
        for who in WHO:
            runs = [r for r in results[name][who]["runs"]
                    if r["file_bytes"] == small.stat().st_size]
            before = max(r["address_before_kib"] for r in runs)
            peak = max(r["address_peak_kib"] for r in runs)
            limit = before + 3 * (peak - before) // 4
            results[name][who]["limited"] = dict(measure(bench, who, small, limit),
                                                 limit_kib=limit, unlimited_peak_kib=peak)
    return results


HEADER = ("| Shape | | time at 2x the file (<= 2.5 x) | peak RSS growth (<= 10 x the file) | "
          "out of memory (ulimit -v at 3/4 of the need) |\n|---|---|---|---|---|")


def cell(text, met):
    return f"{text}: {'pass' if met else 'MISS'}"


def rows(results):
    """The table's rows under HEADER, and how many cells pass and miss."""
    lines, passed, missed = [], 0, 0
    for name, by_who in results.items():
        for who in WHO:
            r = by_who[who]
            # The ratio within each round (the two sizes one right after the other).
            ratios = [b / a if a > 0 else float("inf") for a, b in zip(r["small"], r["large"])]
            ratio = statistics.median(ratios)
            small, large = statistics.median(r["small"]), statistics.median(r["large"])
            growth = max((run["rss_peak_kib"] - run["rss_before_kib"]) * 1024 / run["file_bytes"]
                         for run in r["runs"])
            limited = r["limited"]
            wanted = "general" if who == "reader" else "incomplete"
            if "crashed" in limited:
                ran_out = (f"crashed (status {limited['crashed']})", False)
            elif limited["outcome"] == wanted and "memory" in limited["message"]:
                message = limited["message"]
                message = message if len(message) <= 40 else message[:37] + "..."
                ran_out = (f"{limited['outcome']}, \"{message}\"", True)
            else:
                ran_out = (f"{limited['outcome']}, did not run out", False)
            cells = [(f"{small * 1e3:.0f} -> {large * 1e3:.0f} ms, {ratio:.2f} x "
                      f"[{min(ratios):.2f}-{max(ratios):.2f}]", ratio <= LIMIT_TIME), (f"{growth:.2f} x", growth <= LIMIT_RSS), ran_out]
            passed += sum(met for _, met in cells)
            missed += sum(not met for _, met in cells)
            lines.append(f"| {name} | {who} | " + " | ".join(cell(*c) for c in cells) + " |")
    return lines, passed, missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "bench")
    parser.add_argument("--mib", type=int, default=32, help="the smaller size of each shape")
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    bench = arguments.build / "bench"
    results = run(bench, arguments.build / "check-memory", arguments.mib, arguments.rounds,
                  log=lambda message: print(message, file=sys.stderr, flush=True))
    lines, passed, missed = rows(results)
    print("\n".join([HEADER, *lines, "", f"{passed} pass, {missed} MISS."]))


if __name__ == "__main__":
    main()
