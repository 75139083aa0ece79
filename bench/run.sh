#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), then prints the guard-rail table of
# bench/README.md (also written to build/bench/bench-results/). Takes some eight minutes; needs
# root and two CPUs to pin to. Not part of the tests.
#
#   bench/run.sh --pin 0,1 [--rounds N] [--memory-rounds N] [--mib N] [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISHMERE_BUILD_BENCH=ON \
    -DDISHMERE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dishmere_bench >&2
exec /usr/bin/python3 bench/run.py --build "$build" "$@"
