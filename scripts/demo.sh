#!/usr/bin/env bash
# Sets up, builds and starts Dishmere on the bundled sample data, with the demo exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run

# True when the folder and every folder above it belong to root or to this user and nobody
# else may write to them: the program trusts its installation settings only in such a place.
safe_folder() {
    local folder=$1 owner mode
    while :; do
        read -r owner mode < <(stat -c '%u %a' -- "$folder") || return 1
        [[ $owner == 0 || $owner == "$(id -u)" ]] || return 1
        (((8#$mode & 8#022) == 0)) || return 1
        [[ $folder == / ]] && return 0
        folder=$(dirname -- "$folder")
    done
}

# The demo's settings go in its build folder when that is a safe place, and otherwise (a tree
# under /tmp, say) in this user's cache folder, one per tree.
tree=$(pwd -P)
settings_folder=$tree/build/demo
if ! safe_folder "$tree"; then
    settings_folder=$HOME/.cache/dishmere-demo/$(printf '%s' "$tree" | md5sum | cut -c1-12)
    mkdir -p -m 0755 -- "$settings_folder"
    settings_folder=$(cd -- "$settings_folder" && pwd -P)
fi
cmake --preset demo -DDISHMERE_INSTALL_SETTINGS="$settings_folder/installation.ini" >/dev/null
cmake --build --preset demo
readonly demo_code=246810
echo "$demo_code" | build/demo/tools/dishmere-admin set-exit-code --stdin
echo "Demo exit code (File > Exit): $demo_code"
exec build/demo/app/dishmere
