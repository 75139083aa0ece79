#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), generates their price lists and picture,
# runs them all and prints the table of medians and ratios against the performance targets
# (also written to build/bench/bench-results/). Takes some ten minutes. Not part of the tests.
#
#   bench/run.sh [--rounds N] [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISHMERE_BUILD_BENCH=ON \
    -DDISHMERE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dishmere_bench
exec /usr/bin/python3 bench/run.py --build "$build" "$@"
