#!/usr/bin/env bash
# Sets up, builds and starts Dishmere on the bundled sample data, with the demo exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
cmake --preset demo >/dev/null
cmake --build --preset demo
readonly demo_code=246810
echo "$demo_code" | build/demo/tools/dishmere-admin set-exit-code --stdin
echo "Demo exit code (File > Exit): $demo_code"
exec build/demo/app/dishmere
