#!/usr/bin/env bash
# Sets up, builds and runs every test: the formatting check, the CI build (warnings are errors) and the
# AddressSanitizer + UndefinedBehaviorSanitizer build, each with the whole suite, then the
# price list reader's fuzzer for a minute; then the 64-bit Windows build with its tests and
# its installer's end-to-end test under Wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

status=0
echo "=== format: every C++ file as clang-format writes it" >&2
scripts/format.sh --check || status=1
echo "=== tidy: clang-tidy's bugprone and performance checks, no finding" >&2
scripts/tidy.sh --check || status=1
for preset in ci asan fuzz; do
    echo "=== $preset: configure and build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "=== $preset: tests" >&2
    ctest --preset "$preset" || status=1
done
echo "=== windows: build, tests under Wine, installer" >&2
scripts/windows.sh || status=1
exit $status
