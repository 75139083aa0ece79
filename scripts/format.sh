#!/usr/bin/env bash
# Formats the tracked C++ sources with clang-format and the tree's .clang-format.
#
#   scripts/format.sh           rewrites every file that is not formatted
#   scripts/format.sh --check   changes nothing; lists each such file and exits 1 (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
case "${1:-}" in
    "") clang-format -i "${files[@]}" ;;
    --check)
        unformatted=()
        for file in "${files[@]}"; do
            if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
                unformatted+=("$file")
            fi
        done
        if [ ${#unformatted[@]} -gt 0 ]; then
            printf 'not formatted (run scripts/format.sh): %s\n' "${unformatted[@]}" >&2
            exit 1
        fi
        ;;
    *) echo "Usage: $0 [--check]" >&2; exit 2 ;;
esac
