#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over every first-party .cpp file of the Linux
# build, tests included, and over the tree's headers they include. The files are those of the
# ci preset's compile_commands.json, less what Qt generates in the build folder (moc, rcc);
# Windows-only files are not in it. One clang-tidy runs per core (nproc), or
# CMAKE_BUILD_PARALLEL_LEVEL at a time, as for cmake --build.
#
#   scripts/tidy.sh           lists every finding and applies the fixes clang-tidy offers (run
#                             it again, or --check, for what is left)
#   scripts/tidy.sh --check   changes nothing; lists each finding and exits 1 on any (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    "") fix=(-fix -format) ;;
    --check) fix=() ;;
    *) echo "Usage: $0 [--check]" >&2; exit 2 ;;
esac
cmake --preset ci >/dev/null  # writes build/ci/compile_commands.json
root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
ours="^$root/(app|catalogue|prefs|tools|ui|tests)/"
# run-clang-tidy colours its output and prints each command line; the log keeps the findings.
run-clang-tidy-14 -p build/ci -quiet -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    -header-filter="$ours" "${fix[@]}" "$ours" 2>&1 |
    sed -E -e 's/\x1b\[[0-9;]*m//g' -e '/^clang-tidy-14 /d' -e "s|^$root/||" \
        -e '/^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?(generated|treated as errors?)\.$/d' >&2
