#!/usr/bin/env bash
# Builds and tests Dishmere for 64-bit Windows on Debian, and makes its installer and its
# portable folder:
#
#   build/windows/Dishmere-<version>-setup.exe     (NSIS, 64-bit, run normally or with /S)
#   build/windows/Dishmere-<version>-windows.zip   (the program folder, for a copy by hand)
#
# Installs the Debian packages it needs when any is missing, builds Qt, libsodium and
# GoogleTest for MinGW once into a cache (scripts/windows-toolchain.sh), builds the tree with
# the `windows` preset (warnings are errors), runs its tests under Wine, deploys the programs
# with every DLL they import (scripts/windows-deploy.sh), and runs the end-to-end test of the
# installed program under Wine (tests/windows/test_installed.py; screenshots in
# build/windows/artefacts/). Exit status 0 only when everything passed.
#
#   --jobs N       parallel build jobs (default: CMAKE_BUILD_PARALLEL_LEVEL, else all processors)
#   --no-e2e       skip the end-to-end test of the installer
#
# DISHMERE_WINDOWS_CACHE, when set, is the toolchain cache folder (default ~/.cache/dishmere).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
e2e=1
while [ $# -gt 0 ]; do
    case "$1" in
        --jobs) jobs=$2; shift 2 ;;
        --no-e2e) e2e=0; shift ;;
        -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
        *) echo "windows.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
done
say() { echo "=== windows: $*" >&2; }

# --- Debian packages ---------------------------------------------------------------------------
scripts/install-deps.sh --windows

# --- Toolchain, build, tests -------------------------------------------------------------------
toolchain_args=(--jobs "$jobs")
[ -z "${DISHMERE_WINDOWS_CACHE:-}" ] || toolchain_args+=(--cache-dir "$DISHMERE_WINDOWS_CACHE")
say "toolchain"
DISHMERE_WINDOWS_PREFIX=$(scripts/windows-toolchain.sh "${toolchain_args[@]}")
export DISHMERE_WINDOWS_PREFIX

out=$root/build/windows
build=$out/build
say "configure and build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

status=0
say "tests under Wine"
ctest --preset windows || status=1

# --- The program folder, the zip and the installer ----------------------------------------------
version=$(sed -n 's/^project(Dishmere VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
data_dir=$(cache_value DISHMERE_DATA_DIR)
settings_file=$(cache_value DISHMERE_INSTALL_SETTINGS)
data_folder=${data_dir%\\}             # C:\StoreData\China
settings_folder=${settings_file%\\*}   # C:\ProgramData\Dishmere

say "deploy"
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/Dishmere"
deployed=$(scripts/windows-deploy.sh --prefix "$DISHMERE_WINDOWS_PREFIX" \
    "$build/Dishmere.exe" "$build/dishmere-admin.exe" "$stage/Dishmere")
# The uninstaller removes exactly these files, then the folders they were in, deepest first.
files_nsh=$stage/files.nsh
{
    sed 's|/|\\|g; s|^|    Delete "$INSTDIR\\|; s|$|"|' <<<"$deployed"
    (cd "$stage/Dishmere" && find . -mindepth 1 -type d | sort -r) |
        sed 's|^\./||; s|/|\\|g; s|^|    RMDir "$INSTDIR\\|; s|$|"|'
} >"$files_nsh"

zip=$out/Dishmere-$version-windows.zip
setup=$out/Dishmere-$version-setup.exe
rm -f "$zip" "$setup"
say "zip"
(cd "$stage" && zip -qr -X "$zip" Dishmere)
say "installer"
makensis -V2 -NOCD \
    "-DVERSION=$version" "-DSTAGE=$stage/Dishmere" "-DOUTFILE=$setup" "-DFILES_NSH=$files_nsh" \
    "-DDATA_DIR=$data_folder" "-DSETTINGS_DIR=$settings_folder" "-DICON=$root/app/icons/dishmere.ico" \
    packaging/windows/dishmere.nsi
ls -l "$setup" "$zip" >&2

# --- The installed program under Wine ---------------------------------------------------------
if [ "$e2e" = 1 ]; then
    say "end-to-end test of the installer"
    # The test's own helpers (the caption drawing, the other program that sends the window
    # messages), with the DLLs they need, outside the installed folder.
    rm -rf "$stage/helpers"
    scripts/windows-deploy.sh --prefix "$DISHMERE_WINDOWS_PREFIX" \
        "$build/render_caption.exe" "$build/window_messages.exe" \
        "$stage/helpers" >/dev/null
    python3 tests/windows/test_installed.py --setup "$setup" --helpers "$stage/helpers" \
        --artefacts "$out/artefacts" --work "$out/e2e" || status=1
fi
[ "$status" = 0 ] && say "all passed" || say "FAILED"
exit $status
