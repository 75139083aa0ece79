#!/usr/bin/python3
"""The guard-rail table: every speed and memory limit of bench/README.md, measured in one run
on two cores, each figure with its limit and pass or MISS. Started by bench/run.sh after the
build; run it directly only on a build folder that run.sh has built. Needs root (each start
gets a private mount namespace for its one-copy lock).

    run.py --build BUILD [--pin 0,1] [--rounds N] [--memory-rounds N] [--mib N] [--quick]

Ratios are taken within a round, between fresh processes run one after the other, and the
median over the rounds is given with their range. The table and every figure are written to
BUILD/bench-results/ (summary.md, results.json).
"""

import argparse
import datetime
import json
import os
import platform
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_memory  # noqa: E402  (the memory benchmark, beside this file)

SOURCE = Path(__file__).resolve().parent.parent
TITLE = "The Marvona Dishmere"
BARE_TITLE = "Bare window"
SIZES = (1_000, 10_000, 100_000)

# Each start runs in a private mount namespace whose /run/user is an empty tmpfs with the
# start's own lock folder at /run/user/<uid>, so no other copy of the program on the machine is
# ever seen. The lock folder is a folder of that tmpfs, as a desktop session's /run/user/<uid>
# is: a folder of the disk bound there would make the lock file's sync a disk write that a
# counter PC never pays. The price list's folder is bound over the program's data directory,
# so that one build of the program reads every list.
LOCK_PLACE = r"""
set -e
data=$1 data_dir=$2; shift 2
if [ -d /run/user ]; then
    mount -t tmpfs -o mode=0755,size=1m dishmere-bench /run/user
else
    mount -t tmpfs -o mode=0755,size=1m dishmere-bench /run
    mkdir /run/user
fi
mkdir -m 0700 "/run/user/$(id -u)"
[ "$data" = - ] || mount --bind "$data" "$data_dir"
exec "$@"
"""


def log(message):
    print(message, file=sys.stderr, flush=True)


def run(command, **options):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                            **options)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                           f"{result.stderr[-3000:]}")
    return result.stdout


def spread(values):
    return f"{statistics.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


# ---- The lists ----

def make_lists(bench, work):
    """{name: folder holding its Prices.txt}: the sample data and generated lists."""
    folders = {"sample": work / "sample"}
    if folders["sample"].exists():
        shutil.rmtree(folders["sample"])
    folders["sample"].mkdir(parents=True)
    for item in (SOURCE / "data").iterdir():
        if item.name == "Prices.txt" or item.suffix == ".gif":
            shutil.copy(item, folders["sample"] / item.name)
    for brands in SIZES:
        folder = folders[f"{brands} brands"] = work / f"brands{brands}"
        folder.mkdir(parents=True, exist_ok=True)
        run([bench / "make_price_list", brands, folder / "Prices.txt"])
    return folders


def check_floor(bench, folders, work):
    """The floor must give what the program's reader gives on every list, and refuse what it
    refuses: a repeated key, also one split the other way."""
    odd = work / "floor-odd.txt"
    odd.write_bytes(b'\r\n  A , Plate ,1.5 \r\n"A","Cup",2\n\n\t"B ""b""" , "Cup" , -3.0000\r'
                    b'"X ","Butter Plate",1\r\n"X Butter ","Cup",2\r\n"A","Saucer",+4\r\n')
    repeated = work / "floor-repeated.txt"
    repeated.write_bytes((folders["1000 brands"] / "Prices.txt").read_bytes() +
                         b'"X ","Butter Plate",1\r\n"X Butter ","Plate",2\r\n')
    for path in [f / "Prices.txt" for f in folders.values()] + [odd, repeated]:
        result = json.loads(run([bench / "floor_reader", "--compare", path]))
        if ("refused" in result) != (path == repeated):
            raise RuntimeError(f"floor_reader --compare {path}: {result}")


# ---- The reader against the floor ----

def reader_rounds(bench, path, rounds, starts):
    """The floor and the reader in fresh processes, in turns: per round the median of
    `starts` starts of each."""
    per_round = []
    for number in range(rounds):
        log(f"reader and floor: round {number + 1} of {rounds}")
        pair = [("floor", "floor_reader"), ("reader", "price_list_memory")]
        if number % 2:
            pair.reverse()
        figures = {}
        for which, program in pair:
            outputs = [json.loads(run([bench / program, path])) for _ in range(starts)]
            figures[f"{which}_ms"] = statistics.median(o["seconds"] for o in outputs) * 1e3
            if which == "reader":
                figures["rss_growth"] = statistics.median(o["peak_rss_per_file_byte"]
                                                          for o in outputs)
        per_round.append(figures)
    return per_round


# ---- Start-up under X11 ----

class Display:
    """Xvfb, a D-Bus session bus and openbox, started here and ended by their process ids."""

    def __init__(self, logs):
        self.processes = []
        # A number of its own, far from the usual ones: one whose socket a server of another
        # mount namespace holds would be taken by Xvfb's "first free" search.
        for attempt, number in enumerate(random.Random(os.getpid()).sample(range(100, 1000), 6)):
            read_end, write_end = os.pipe()
            server = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                 "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                stdout=open(logs / "xvfb.log", "a"), stderr=subprocess.STDOUT)
            os.close(write_end)
            ready, _, _ = select.select([read_end], [], [], 20)
            shown = os.read(read_end, 64).decode().strip() if ready else ""
            os.close(read_end)
            if shown:
                self.processes.append(server)
                break
            server.kill()
            server.wait()
        else:
            raise RuntimeError("Xvfb did not start")
        self.environment = dict(os.environ, DISPLAY=f":{shown}")
        self.environment.pop("WAYLAND_DISPLAY", None)
        # A session bus, as a desktop session has: without one every Qt start autolaunches
        # dbus-launch, which is not what a counter PC pays.
        bus_read, bus_write = os.pipe()
        self.processes.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={bus_write}"],
            pass_fds=(bus_write,), stdout=open(logs / "dbus.log", "w"),
            stderr=subprocess.STDOUT))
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
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def startup_rounds(bench, folders, display, rounds, logs):
    """Per round, one fresh start of each: the bare window, then the program on each list,
    the order turned by one each round; the first round is a warm-up, not counted."""
    data_dir = bench / "installations" / "counter" / "data"
    starts = {"bare window": (bench / "bare_window", BARE_TITLE, None)}
    starts.update({name: (bench / "dishmere_bench_program", TITLE, folder)
                   for name, folder in folders.items()})
    config = Path(tempfile.mkdtemp(prefix="dishmere-bench-config-"))
    samples = {name: [] for name in starts}
    order = list(starts)
    try:
        with open(logs / "programs.log", "w") as output:
            for number in range(rounds + 1):
                log(f"start-up: round {number} of {rounds}" + (" (warm-up)" * (number == 0)))
                for name in order:
                    program, title, data = starts[name]
                    place = Path(tempfile.mkdtemp(prefix="dishmere-bench-start-"))
                    (place / "runtime").mkdir(mode=0o700)
                    environment = dict(display.environment, QT_QPA_PLATFORM="xcb",
                                       XDG_RUNTIME_DIR=str(place / "runtime"),
                                       XDG_CONFIG_HOME=str(config), LC_ALL="C.UTF-8")
                    command = ["unshare", "--mount", "--propagation", "private", "--", "sh",
                               "-c", LOCK_PLACE, "lock-place", data or "-",
                               data_dir, bench / "startup_probe", "--title", title,
                               "--settle-ms", "500", "--", program]
                    result = subprocess.run([str(c) for c in command], env=environment,
                                            capture_output=True, text=True, timeout=120)
                    shutil.rmtree(place, ignore_errors=True)
                    output.write(f"== {name}\n{result.stderr}")
                    if result.returncode != 0:
                        raise RuntimeError(f"start-up of {name} failed:\n{result.stderr[-2000:]}")
                    if number > 0:
                        samples[name].append(json.loads(result.stdout))
                order = order[1:] + order[:1]
    finally:
        shutil.rmtree(config, ignore_errors=True)
    return samples


# ---- The table ----

def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), "unknown")
    return {"cpu": model, "cpus": os.cpu_count(), "kernel": platform.release(),
            "pinned_to": sorted(os.sched_getaffinity(0)), "load_average": os.getloadavg(),
            "date": datetime.date.today().isoformat()}


def table(results):
    rows = []

    def row(figure, measured, limit, met):
        rows.append(f"| {figure} | {measured} | {limit} | {'pass' if met else 'MISS'} |")

    startup = results["startup"]
    ms = {name: [s["mapped_ms"] for s in runs] for name, runs in startup.items()}
    rss = {name: [s["max_rss_kib"] * 1024 for s in runs] for name, runs in startup.items()}

    def against(name, base):
        return [a / b for a, b in zip(ms[name], ms[base])]

    for name, base, limit in (("sample", "bare window", 1.1), ("1000 brands", "sample", 1.1),
                              ("10000 brands", "sample", 1.3), ("100000 brands", "sample", None)):
        ratios = against(name, base)
        measured = (f"{spread(ratios)} ({statistics.median(ms[name]):.0f} ms against "
                    f"{statistics.median(ms[base]):.0f} ms)")
        if limit is None:
            rows.append(f"| Start-up, {name} against the {base} | {measured} | none | |")
        else:
            row(f"Start-up, {name} against the {base}", measured, f"<= {limit}",
                statistics.median(ratios) <= limit)
    large = results["files"]["100000 brands"]
    growth = [(a - b) / large for a, b in zip(rss["100000 brands"], rss["sample"])]
    row("Start-up, 100000 brands: peak RSS growth over the sample's, against the file",
        f"{spread(growth)} x ({large / 2**20:.1f} MiB file)", "<= 3 x",
        statistics.median(growth) <= 3)
    reader = results["reader"]
    ratios = [r["reader_ms"] / r["floor_ms"] for r in reader]
    row("100000 brands: the reader against the floor (fresh processes)",
        f"{spread(ratios)} ({statistics.median(r['reader_ms'] for r in reader):.0f} ms against "
        f"{statistics.median(r['floor_ms'] for r in reader):.0f} ms)", "<= 2.5",
        statistics.median(ratios) <= 2.5)
    growth = [r["rss_growth"] for r in reader]
    row("100000 brands: the reader's peak RSS growth, against the file", f"{spread(growth)} x",
        "<= 3 x", statistics.median(growth) <= 3)
    memory, memory_passed, memory_missed = check_memory.rows(results["memory"])
    m = results["machine"]
    head = (f"{m['date']}: {m['cpu']}, {m['cpus']} CPUs, Linux {m['kernel']}; pinned to CPUs "
            f"{','.join(map(str, m['pinned_to']))}; load average {m['load_average'][0]:.1f} at "
            f"the start; {results['rounds']} rounds (start-up, reader), "
            f"{results['memory_rounds']} (memory). Medians, the range over the rounds in "
            f"brackets.")
    passed = sum(1 for line in rows if line.endswith("| pass |")) + memory_passed
    missed = sum(1 for line in rows if line.endswith("| MISS |")) + memory_missed
    return "\n".join([head, "", "| Guard rail | Measured | Limit | |", "|---|---|---|---|",
                      *rows, "", "The memory benchmark, in fresh processes (the smaller size "
                      f"{results['mib']} MiB):", "", check_memory.HEADER, *memory, "",
                      f"Guard rails: {passed} pass, {missed} MISS."])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--pin", help="the two CPUs to run on (taskset -c does the same)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--memory-rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=32,
                        help="the smaller size of each shape of the memory benchmark")
    parser.add_argument("--quick", action="store_true", help="few rounds, to try the script")
    arguments = parser.parse_args()
    if arguments.pin:
        os.sched_setaffinity(0, {int(cpu) for cpu in arguments.pin.split(",")})
    if len(os.sched_getaffinity(0)) != 2:
        sys.exit("run.py: pin it to two CPUs (--pin 0,1, or taskset -c 0,1)")
    if os.geteuid() != 0:
        sys.exit("run.py: needs root, for each start's private mount namespace")
    if arguments.quick:
        arguments.rounds, arguments.memory_rounds, arguments.mib = 2, 1, 8
    bench = arguments.build.resolve() / "bench"
    out = arguments.build.resolve() / "bench-results"
    (out / "logs").mkdir(parents=True, exist_ok=True)
    work = arguments.build.resolve() / "bench-data"
    results = {"machine": machine(), "rounds": arguments.rounds,
               "memory_rounds": arguments.memory_rounds, "mib": arguments.mib}

    log("generating the price lists; checking the floor against the program's reader")
    folders = make_lists(bench, work)
    results["files"] = {name: (folder / "Prices.txt").stat().st_size
                        for name, folder in folders.items()}
    check_floor(bench, folders, work)
    results["reader"] = reader_rounds(bench, folders["100000 brands"] / "Prices.txt",
                                      arguments.rounds, 3)
    display = Display(out / "logs")
    try:
        results["startup"] = startup_rounds(bench, folders, display, arguments.rounds,
                                            out / "logs")
    finally:
        display.close()
    results["memory"] = check_memory.run(bench, work / "shapes", arguments.mib,
                                         arguments.memory_rounds, log)
    summary = table(results)
    (out / "results.json").write_text(json.dumps(results, indent=1, default=str))
    (out / "summary.md").write_text(summary + "\n")
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
