#!/usr/bin/env bash
# Sets up, builds and runs every test: the formatting and clang-tidy checks, the CI build
# (warnings are errors) and the AddressSanitizer + UndefinedBehaviorSanitizer build, each with the whole suite, then the
# price list reader's fuzzer for a minute; then the 64-bit Windows build with its tests and
# its installer's end-to-end test under Wine (scripts/windows.sh). A test that fails is run
# once more alone; the last lines name what failed, and what failed once and then passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

failed=()
flaky=()
echo "=== format: every C++ file as clang-format writes it" >&2
scripts/format.sh --check || failed+=("format check")
echo "=== tidy: clang-tidy's bugprone and performance checks, no finding" >&2
scripts/tidy.sh --check || failed+=("tidy check")
for preset in ci asan fuzz; do
    echo "=== $preset: configure and build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "=== $preset: tests" >&2
    passed=true
    ctest --preset "$preset" || passed=false
    if ! $passed && [[ $preset == fuzz ]]; then
        failed+=("fuzz: what the fuzzer found is in its output above")  # never run again
    elif ! $passed; then
        # CTest's own list of what failed, so that the end of the output names it.
        list="build/$preset/Testing/Temporary/LastTestsFailed.log"
        names=$( (cut -d: -f2- "$list" 2>/dev/null || echo '?') | paste -sd' ')
        # The end-to-end tests share the machine with everything else: what failed is run
        # once more, alone, and what passes then is named as having failed once.
        echo "=== $preset: once more, alone: $names" >&2
        # The first run's screenshots and logs, which the second run would overwrite.
        artefacts="build/$preset/tests/e2e/artefacts"
        [[ ! -d $artefacts ]] || { rm -rf "$artefacts-first-run" && cp -a "$artefacts" "$artefacts-first-run"; }
        if ctest --preset "$preset" --rerun-failed -j1; then
            flaky+=("$preset tests: $names")
        else
            failed+=("$preset tests: $( (cut -d: -f2- "$list" 2>/dev/null || echo '?') | paste -sd' ')")
        fi
    fi
done
echo "=== windows: build, tests under Wine, installer" >&2
scripts/windows.sh || failed+=("windows (see its output above)")

# The last lines say what failed, wherever it was in the long output above.
if ((${#flaky[@]})); then
    echo "=== failed once, then passed alone:" >&2
    printf '    %s\n' "${flaky[@]}" >&2
fi
if ((${#failed[@]})); then
    echo "=== FAILED:" >&2
    printf '    %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "=== all passed" >&2
