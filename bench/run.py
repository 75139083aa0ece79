#!/usr/bin/python3
"""Runs every benchmark of bench/ on files it generates and prints the table of medians and
ratios against the performance targets. Started by bench/run.sh after the build; run it
directly only on a build folder that run.sh has built.

    run.py --build BUILD [--rounds N] [--quick]

Ratios are taken inside one round, between programs run one after the other on the same
file, and the median over the rounds is reported; the times are medians too. The results
are written to BUILD/bench-results/ (results.json and summary.md) as well.
"""

import argparse
import csv
import json
import os
import platform
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
SIZES = [50, 10_000, 100_000]


def log(message):
    print(message, file=sys.stderr, flush=True)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                           f"{result.stderr[-4000:]}")
    return result.stdout


def google_benchmark(program, arguments, repetitions, extra=()):
    """Medians of real time (ms) by benchmark name, with the counters of the median row."""
    output = run([program, "--benchmark_format=json",
                  f"--benchmark_repetitions={repetitions}",
                  "--benchmark_report_aggregates_only=true", *extra, *arguments])
    medians = {}
    for row in json.loads(output)["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/(real_time|iterations:\d+)", "", row["run_name"])
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[row["time_unit"]]
        medians[name] = dict(row, ms=row["real_time"] * scale)
    return medians


def median(values):
    return statistics.median(values) if values else float("nan")


# ---- Files ----

def count_brands(path):
    brands, previous = 0, ""
    with open(path, newline="", encoding="utf-8-sig") as handle:
        for brand, _, _ in csv.reader(handle, skipinitialspace=True):
            if brand != previous:
                brands += 1
                previous = brand
    return brands


def generate(bench, work, installations):
    work.mkdir(parents=True, exist_ok=True)
    lists = {}
    for brands in SIZES:
        path = work / f"prices-{brands}.txt"
        run([bench / "make_price_list", str(brands), path])
        lists[brands] = path
    picture = work / "pattern-2000.gif"
    if not picture.exists():
        # A fractal pattern in 256 colours: as much detail as a photograph of a plate.
        run(["convert", "-seed", "42", "-size", "2000x2000", "plasma:fractal", "-blur", "0x2",
             "-colors", "256", "-dither", "None", str(picture)])
    sample = installations / "sample" / "data"
    large = installations / "brands100000" / "data"
    for folder in (sample, large):
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
    for item in (SOURCE / "data").iterdir():
        if item.name == "Prices.txt" or item.suffix == ".gif":
            shutil.copy(item, sample / item.name)
    shutil.copy(lists[100_000], large / "Prices.txt")
    return lists, picture, sample / "Prices.txt", large / "Prices.txt"


# ---- Memory on hostile shapes ----

def base36(number):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    text = ""
    while True:
        text = digits[number % 36] + text
        number //= 36
        if number == 0:
            return text


def generate_shapes(work, megabytes):
    """Price lists that hold little but take much reading: blank lines, one field as long as
    the file, and as many tiny records (each its own brand) as fit."""
    size = megabytes << 20
    shapes = {}
    path = work / "shape-blank-lines.txt"
    path.write_bytes(b"\r\n" * (size // 2))
    shapes["blank lines (CR LF)"] = path
    path = work / "shape-one-long-field.txt"
    path.write_bytes(b'"Plate","' + b"x" * size + b'",1\r\n')
    shapes["one field as long as the file"] = path
    path = work / "shape-empty-keys.txt"
    path.write_bytes(b",,1\n" * (size // 4))
    shapes[",,1 repeated"] = path
    path = work / "shape-quoted-empty-keys.txt"
    path.write_bytes(b'"","",1\n' * (size // 8))
    shapes['"","",1 repeated'] = path
    path = work / "shape-tiny-records.txt"
    records, total, number = [], 0, 0
    while total < size:
        record = f"{base36(number)},,1\n".encode()
        records.append(record)
        total += len(record)
        number += 1
    path.write_bytes(b"".join(records))
    shapes["tiny records, each its own brand"] = path
    return shapes


def memory_rounds(bench, files):
    """price_list_memory once per file, each in a fresh process."""
    return {name: json.loads(run([bench / "price_list_memory", path]))
            for name, path in files.items()}


# ---- Reader, floor, peer ----

def fresh_seconds(program, path):
    """One read in a process of its own, as at start-up: the time the program reports."""
    return json.loads(run([program, path]))["seconds"] * 1e3


def reader_rounds(bench, lists, rounds, repetitions, peer_iterations):
    """The reader (price_list_memory) and the floor (floor_bench) each in a fresh process
    per file and round, in turns, so that neither reads from a warm loop."""
    per_round = []
    for number in range(rounds):
        log(f"reader: round {number + 1} of {rounds}")
        floor, reader = {}, {}
        for n, path in lists.items():
            pair = [("floor", bench / "floor_bench"), ("reader", bench / "price_list_memory")]
            if number % 2:
                pair.reverse()
            for which, program in pair:
                times = sorted(fresh_seconds(program, path) for _ in range(repetitions))
                (floor if which == "floor" else reader)[n] = times[len(times) // 2]
        peer = {}
        for n, path in lists.items():
            iterations = peer_iterations if n == 100_000 else max(peer_iterations, 5)
            result = json.loads(run([sys.executable, SOURCE / "bench" / "peer_csv.py", path,
                                     str(n), "--iterations", str(iterations)]))
            peer[n] = result["median"] * 1e3
        # The peer holding less than an exact price, on the largest list only.
        variants = {}
        for kind in ("float", "text"):
            result = json.loads(run([sys.executable, SOURCE / "bench" / "peer_csv.py",
                                     lists[100_000], "100000", "--iterations",
                                     str(peer_iterations), "--price", kind]))
            variants[kind] = result["median"] * 1e3
        per_round.append({n: {"floor_ms": floor[n],
                              "reader_ms": reader[n],
                              "peer_ms": peer[n],
                              **({f"peer_{k}_ms": v for k, v in variants.items()}
                                 if n == 100_000 else {})} for n in lists})
    summary = {}
    for n, path in lists.items():
        rows = [r[n] for r in per_round]
        size = path.stat().st_size
        reader_ms = median([r["reader_ms"] for r in rows])
        summary[n] = {
            "records": 7 * n,
            "file_bytes": size,
            "reader_ms": reader_ms,
            "floor_ms": median([r["floor_ms"] for r in rows]),
            "peer_ms": median([r["peer_ms"] for r in rows]),
            "reader_mb_s": size / 1e6 / (reader_ms / 1e3),
            "reader_records_s": 7 * n / (reader_ms / 1e3),
            "reader_ns_per_record": reader_ms * 1e6 / (7 * n),
            "peer_over_reader": median([r["peer_ms"] / r["reader_ms"] for r in rows]),
            "reader_over_floor": median([r["reader_ms"] / r["floor_ms"] for r in rows]),
        }
        for kind in ("float", "text"):
            if f"peer_{kind}_ms" in rows[0]:
                summary[n][f"peer_{kind}_ms"] = median([r[f"peer_{kind}_ms"] for r in rows])
                summary[n][f"peer_{kind}_over_reader"] = median(
                    [r[f"peer_{kind}_ms"] / r["reader_ms"] for r in rows])
    return summary, per_round


# ---- Start-up under X11 ----

class Display:
    """Xvfb with openbox, both started here and ended by their process ids."""

    def __init__(self, logs, number=None):
        self.processes = []
        read_end, write_end = os.pipe()
        # Without a number Xvfb takes the first free one, but it gives up where another X
        # server (of another mount namespace, whose lock file is not seen here) holds it.
        server = subprocess.Popen(
            ["Xvfb"] + ([f":{number}"] if number is not None else []) +
            ["-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"], pass_fds=(write_end,),
            stdout=open(logs / "xvfb.log", "w"), stderr=subprocess.STDOUT)
        self.processes.append(server)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 64).decode().strip() if ready else ""
        if not number:
            os.close(read_end)
            self.close()
            raise RuntimeError("Xvfb did not start")
        os.close(read_end)
        self.name = f":{number}"
        self.environment = dict(os.environ, DISPLAY=self.name)
        self.environment.pop("WAYLAND_DISPLAY", None)
        # A session bus of its own, as a desktop session has: without one every Qt start
        # autolaunches dbus-launch (15-18 ms) and the figures are not the counter's.
        bus_read, bus_write = os.pipe()
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={bus_write}"],
            pass_fds=(bus_write,), stdout=open(logs / "dbus.log", "w"),
            stderr=subprocess.STDOUT)
        self.processes.append(bus)
        os.close(bus_write)
        ready, _, _ = select.select([bus_read], [], [], 20)
        address = os.read(bus_read, 4096).decode().strip() if ready else ""
        os.close(bus_read)
        if not address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.environment,
            stdout=open(logs / "openbox.log", "w"), stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   env=self.environment, capture_output=True, text=True)
            if "window id" in probe.stdout:
                return
            time.sleep(0.1)
        self.close()
        raise RuntimeError("openbox did not take the display")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def startup_rounds(bench, display, rounds, logs):
    programs = {
        "bare_window": bench / "bare_window",
        "sample": bench / "dishmere_bench_sample",
        "brands100000": bench / "dishmere_bench_brands100000",
    }
    config = Path(tempfile.mkdtemp(prefix="dishmere-bench-config-"))
    samples = {name: [] for name in programs}
    output = open(logs / "programs.log", "w")
    try:
        order = list(programs)
        for number in range(rounds + 1):  # the first round warms caches and is not counted
            log(f"start-up: round {number} of {rounds}" + (" (warm-up)" if number == 0 else ""))
            for name in order:
                runtime = Path(tempfile.mkdtemp(prefix="dishmere-bench-runtime-"))
                os.chmod(runtime, 0o700)
                environment = dict(display.environment, QT_QPA_PLATFORM="xcb",
                                   XDG_RUNTIME_DIR=str(runtime), XDG_CONFIG_HOME=str(config),
                                   LC_ALL="C.UTF-8")
                title = "Bare window" if name == "bare_window" else "The Marvona Dishmere"
                result = subprocess.run(
                    [bench / "startup_probe", "--title", title, "--settle-ms", "500", "--",
                     programs[name]],
                    env=environment, capture_output=True, text=True, timeout=120)
                output.write(f"== {name}\n{result.stderr}")
                shutil.rmtree(runtime, ignore_errors=True)
                if result.returncode != 0:
                    raise RuntimeError(f"start-up of {name} failed: {result.stderr[-2000:]}")
                if number > 0:
                    samples[name].append(json.loads(result.stdout))
            order = order[1:] + order[:1]  # a different program goes first each round
    finally:
        output.close()
        shutil.rmtree(config, ignore_errors=True)
    return samples


def startup_summary(samples, large_file_bytes):
    def times(name):
        return [s["mapped_ms"] for s in samples[name]]

    def rss(name):
        return [s["max_rss_kib"] * 1024 for s in samples[name]]

    count = len(samples["sample"])
    return {
        "mapped_ms": {name: median(times(name)) for name in samples},
        "max_rss_bytes": {name: median(rss(name)) for name in samples},
        "sample_over_bare": median([times("sample")[i] / times("bare_window")[i]
                                    for i in range(count)]),
        "large_over_sample": median([times("brands100000")[i] / times("sample")[i]
                                     for i in range(count)]),
        "rss_growth_bytes": median([rss("brands100000")[i] - rss("sample")[i]
                                    for i in range(count)]),
        "large_file_bytes": large_file_bytes,
    }


# ---- Report ----

def machine():
    model = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    allowed = sorted(os.sched_getaffinity(0))
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(),
            "load_average_at_start": os.getloadavg(), "cpus_allowed": len(allowed),
            "affinity": "all" if len(allowed) == os.cpu_count()
            else "pinned to " + ",".join(map(str, allowed))}


def verdict(value, limit, at_least=False):
    met = value >= limit if at_least else value <= limit
    return "met" if met else "MISSED"


def window_rows(results, w, add):
    decode = w["paired_decode_ms"]
    click = w["paired_click_ms"]
    burst = w["Window/arrow_keys_typed/10"]
    add(f"| Brand click (2000x2000 GIF) vs QImageReader alone, in pairs | click {click:.1f} ms, "
        f"decode {decode:.1f} ms | {w['click_over_decode']:.2f} | <= 1.2 | "
        f"{verdict(w['click_over_decode'], 1.2)} |")
    add(f"| Typing in the list: 10 arrow keys queued, blocked for | {burst['burst_ms']:.0f} ms "
        f"(decode alone just before: {burst['decode_ms']:.0f} ms) | "
        f"{w['keys_over_decode']:.2f} decodes | <= 1 decode | "
        f"{verdict(w['keys_over_decode'], 1.0)} |")
    load_small = w[f"Window/Load/brands:{results['sample_brands']}"]["ms"]
    load_big = w["Window/Load/brands:100000"]["ms"]
    fill_widget = w["BrandList/list_widget/brands:100000"]["ms"]
    fill_view = w["BrandList/model_view/brands:100000"]["ms"]
    add(f"| List filling with 100 000 brands: UI thread blocked | Load {load_big:.0f} ms (sample "
        f"{load_small:.1f} ms), of it the list view {fill_view:.1f} ms (a list widget would "
        f"take {fill_widget:.1f} ms) | | never unresponsive | before the window shows (see "
        f"start-up) |")


def report(results):
    r = results["reader"]
    big = r[100_000]
    lines = []
    add = lines.append
    m = results["machine"]
    add(f"Machine: {m['nproc']} CPUs, {m['cpu']}, Linux {m['kernel']}; load average at the "
        f"start {m['load_average_at_start'][0]:.2f}. Rounds: {results['rounds']}. Run on "
        f"{m['cpus_allowed']} CPUs ({m['affinity']}).")
    add("")
    add("| Target | Measured (medians) | Ratio | Limit | |")
    add("|---|---|---|---|---|")
    add(f"| Reader on 700 000 records vs the Python csv peer | reader {big['reader_ms']:.0f} ms, "
        f"peer {big['peer_ms']:.0f} ms | peer/reader {big['peer_over_reader']:.2f} | >= 5 | "
        f"{verdict(big['peer_over_reader'], 5, at_least=True)} |")
    add(f"| (the same, peer holding a float / the price text unchecked) | peer "
        f"{big['peer_float_ms']:.0f} / {big['peer_text_ms']:.0f} ms | "
        f"{big['peer_float_over_reader']:.2f} / {big['peer_text_over_reader']:.2f} | (>= 5) | "
        f"{verdict(big['peer_float_over_reader'], 5, at_least=True)} / "
        f"{verdict(big['peer_text_over_reader'], 5, at_least=True)} |")
    add(f"| Reader on 700 000 records vs the floor (mapped, a hash a record, partitioned index), fresh processes | reader {big['reader_ms']:.0f} ms, "
        f"floor {big['floor_ms']:.1f} ms | reader/floor {big['reader_over_floor']:.2f} | <= 1.5 | "
        f"{verdict(big['reader_over_floor'], 1.5)} |")
    s = results.get("startup")
    if s:
        t, rss = s["mapped_ms"], s["max_rss_bytes"]
        add(f"| Start-up, sample data vs bare window | program {t['sample']:.0f} ms, bare "
            f"{t['bare_window']:.0f} ms | {s['sample_over_bare']:.2f} | <= 1.1 | "
            f"{verdict(s['sample_over_bare'], 1.1)} |")
        add(f"| Start-up, 100 000 brands vs sample data | {t['brands100000']:.0f} ms vs "
            f"{t['sample']:.0f} ms | {s['large_over_sample']:.2f} | <= 1.5 | "
            f"{verdict(s['large_over_sample'], 1.5)} |")
        growth = s["rss_growth_bytes"]
        add(f"| Peak RSS, 100 000 brands minus sample | {rss['brands100000'] / 2**20:.1f} MiB - "
            f"{rss['sample'] / 2**20:.1f} MiB = {growth / 2**20:.1f} MiB; file "
            f"{s['large_file_bytes'] / 2**20:.1f} MiB | "
            f"{growth / s['large_file_bytes']:.2f} x file | <= 1 x file | "
            f"{verdict(growth / s['large_file_bytes'], 1.0)} |")
    w = results.get("window")
    if w:
        window_rows(results, w, add)
    per_record = [r[n]["reader_ns_per_record"] for n in SIZES]
    growth = per_record[-1] / per_record[0]
    add(f"| Reader time per record, 350 / 70 000 / 700 000 records | "
        f"{per_record[0]:.0f} / {per_record[1]:.0f} / {per_record[2]:.0f} ns | "
        f"{growth:.2f} (700 000 vs 350) | no worse than linear | "
        f"{'met' if growth <= 2 else 'MISSED'} |")
    q = results.get("quotation_detail", {})
    sb = results["sample_brands"]
    if q:
        full = "place_setting_and_platter_x4"
        same = q[f"CalculateQuotation/same_brand/{full}/brands:{sb}"]
        walk = q[f"CalculateQuotation/brand_walk/{full}/brands:{sb}"]
        big = max(q[f"CalculateQuotation/same_brand/{full}/brands:100000"],
                  q[f"CalculateQuotation/brand_walk/{full}/brands:100000"])
        # Once per click, beside a picture decode of tens of milliseconds: a guard against a
        # regression, not a race.
        add(f"| CalculateQuotation, full order (five pieces and a platter, x4), sample list: "
            f"one brand / walking the brands | {same:.0f} / {walk:.0f} ns | | | |")
        add(f"| CalculateQuotation, the same on 100 000 brands, the slower of one brand and "
            f"walking the brands | {big:.0f} ns | | <= 10 000 ns (regression guard) | "
            f"{verdict(big, 10000)} |")
    add("")
    add("| Reader | 350 records | 70 000 records | 700 000 records |")
    add("|---|---|---|---|")
    add("| file | " + " | ".join(f"{r[n]['file_bytes'] / 1e6:.2f} MB" for n in SIZES) + " |")
    add("| reader | " + " | ".join(f"{r[n]['reader_ms']:.3f} ms" for n in SIZES) + " |")
    add("| reader MB/s | " + " | ".join(f"{r[n]['reader_mb_s']:.0f}" for n in SIZES) + " |")
    add("| reader records/s | " + " | ".join(f"{r[n]['reader_records_s'] / 1e6:.2f} M"
                                             for n in SIZES) + " |")
    add("| reader ns/record | " + " | ".join(f"{r[n]['reader_ns_per_record']:.0f}"
                                             for n in SIZES) + " |")
    add("| floor (mapped, hashed, indexed) | " + " | ".join(f"{r[n]['floor_ms']:.3f} ms" for n in SIZES) + " |")
    add("| peer (Python csv) | " + " | ".join(f"{r[n]['peer_ms']:.2f} ms" for n in SIZES) + " |")
    add("| peer / reader | " + " | ".join(f"{r[n]['peer_over_reader']:.2f}" for n in SIZES) + " |")
    add("| reader / floor | " + " | ".join(f"{r[n]['reader_over_floor']:.2f}" for n in SIZES)
        + " |")
    add("")
    add("| Reader memory (price_list_memory) | file | records | peak RSS growth | held RSS | "
        "held heap | time |")
    add("|---|---|---|---|---|---|---|")
    for name, mem in results["memory"].items():
        size = mem["file_bytes"]
        add(f"| {name} | {size / 2**20:.1f} MiB | {mem['records']} | "
            f"{mem['peak_rss_bytes'] / 2**20:.1f} MiB ({mem['peak_rss_per_file_byte']:.2f} x) | "
            f"{mem['held_rss_bytes'] / 2**20:.1f} MiB ({mem['held_rss_per_file_byte']:.2f} x) | "
            f"{mem['held_heap_bytes'] / 2**20:.1f} MiB ({mem['held_heap_per_file_byte']:.2f} x) | "
            f"{mem['seconds'] * 1e3:.0f} ms |")
    if w:
        add("")
        add("| Window and pictures (offscreen) | median |")
        add("|---|---|")
        for name, row in sorted(w.items()):
            if isinstance(row, dict) and name != "Window/click_against_decode":
                add(f"| {name} | {row['ms']:.3f} ms |")
    if q:
        add("")
        add("| CalculateQuotation | ns per call |")
        add("|---|---|")
        for name, ns in q.items():
            add(f"| {name.replace('CalculateQuotation/', '')} | {ns:.0f} |")
    if s:
        add("")
        add("| Start-up under Xvfb + openbox | exec to mapped | peak RSS |")
        add("|---|---|---|")
        for name in ("bare_window", "sample", "brands100000"):
            add(f"| {name} | {s['mapped_ms'][name]:.1f} ms | "
                f"{s['max_rss_bytes'][name] / 2**20:.1f} MiB |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions and rounds, for trying the script out")
    parser.add_argument("--parts", default="reader,memory,quotation,window,startup",
                        help="comma-separated parts to run (reader, memory, quotation, window, "
                             "startup); the reader is always run")
    parser.add_argument("--shape-mb", type=int, default=64,
                        help="size of the hostile shapes the memory part reads")
    arguments = parser.parse_args()
    parts = set(arguments.parts.split(","))
    build = arguments.build.resolve()
    bench = build / "bench"
    rounds = 2 if arguments.quick else arguments.rounds
    repetitions = 2 if arguments.quick else 5
    out = build / "bench-results"
    out.mkdir(parents=True, exist_ok=True)
    results = {"machine": machine(), "rounds": rounds}

    log("generating price lists and the picture")
    lists, picture, sample_list, large_list = generate(
        bench, build / "bench-data", bench / "installations")
    sample_brands = count_brands(sample_list)
    results["sample_brands"] = sample_brands

    summary, per_round = reader_rounds(bench, lists, rounds, 3 if not arguments.quick else 2,
                                       2 if arguments.quick else 3)
    results["reader"] = summary
    results["reader_rounds"] = per_round
    if "memory" in parts:
        log("memory")
        files = {"700 000 records (100 000 brands)": lists[100_000]}
        files.update(generate_shapes(build / "bench-data", arguments.shape_mb))
        results["memory"] = memory_rounds(bench, files)
    else:
        results["memory"] = {}

    if "quotation" in parts:
        quotation_part(results, bench, sample_brands, sample_list, large_list)
    if "window" in parts:
        window_part(results, bench, repetitions, picture, sample_brands, sample_list, large_list)
    if "startup" in parts:
        startup_part(results, bench, out, rounds, arguments.quick, large_list)

    table = report(results)
    (out / "results.json").write_text(json.dumps(results, indent=1, default=str))
    (out / "summary.md").write_text(table + "\n")
    print(table)
    return 0


def quotation_part(results, bench, sample_brands, sample_list, large_list):
    log("quotation")
    quotation = google_benchmark(
        bench / "quotation_bench",
        [f"--price-list={sample_brands}:{sample_list}", f"--price-list=100000:{large_list}"],
        3)
    results["quotation_detail"] = {name: row["ms"] * 1e6 for name, row in quotation.items()}


def window_part(results, bench, repetitions, picture, sample_brands, sample_list, large_list):
    log("window, pictures and list (offscreen)")
    window = google_benchmark(
        bench / "window_bench",
        [f"--picture={picture}", f"--price-list={sample_brands}:{sample_list}",
         f"--price-list=100000:{large_list}"],
        repetitions + 2, extra=["--benchmark_enable_random_interleaving=true"])
    # Ratios from medians of randomly interleaved repetitions within the one run.
    paired = window["Window/click_against_decode"]
    window["click_over_decode"] = paired["click_over_decode"]
    window["paired_click_ms"] = paired["click_ms"]
    window["paired_decode_ms"] = paired["decode_ms"]
    window["keys_over_decode"] = window["Window/arrow_keys_typed/10"]["blocked_in_decodes"]
    results["window"] = window


def startup_part(results, bench, out, rounds, quick, large_list):
    logs = out / "logs"
    logs.mkdir(exist_ok=True)
    # Numbers of its own, far from the usual ones: Xvfb choosing the first free one may take
    # one whose socket a server of another mount namespace holds (seen beside the end-to-end
    # tests), and then the window manager and the programs talk to that server instead.
    numbers = random.Random(os.getpid()).sample(range(100, 1000), 6)
    for attempt, number in enumerate(numbers):
        try:
            display = Display(logs, number)
            break
        except RuntimeError:
            if attempt == len(numbers) - 1:
                raise
            time.sleep(0.2)
    try:
        samples = startup_rounds(bench, display, 3 if quick else 2 * rounds + 1, logs)
    finally:
        display.close()
    results["startup_samples"] = samples
    results["startup"] = startup_summary(samples, large_list.stat().st_size)


if __name__ == "__main__":
    sys.exit(main())
