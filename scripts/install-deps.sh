#!/usr/bin/env bash
# Installs the Debian packages that Dishmere needs, when any is missing. Runs apt-get as root,
# otherwise through sudo.
#
#   scripts/install-deps.sh           everything: building, running and every test
#   scripts/install-deps.sh --build   only what building the program and its package needs
#   scripts/install-deps.sh --run     what building the program and running it on an X11
#                                     display needs (scripts/demo.sh)
#   scripts/install-deps.sh --windows only what the Windows build, its installer and their
#                                     tests under Wine need (scripts/windows.sh)
set -euo pipefail

build_packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev libsodium-dev libxcb1-dev
    # the Debian package: cpack's dependency scan (dpkg-shlibdeps, file), gzip for the manuals
    dpkg-dev file gzip
)
run_packages=(
    # Qt's X11 platform plugin (only recommended by Qt's GUI library), and a font: fontconfig
    # asks for one of several, so name the one the tests use
    qt6-qpa-plugins fonts-dejavu-core
)
test_packages=(
    # build of the tests and benchmarks, the formatting and clang-tidy checks
    git clang-format clang-tidy-14 libbenchmark-dev libgtest-dev libgmock-dev
    # fuzzing: clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # end-to-end tests: an X server, a window manager, input, screenshots, accessibility,
    # monitors switched off (xrandr); strace also stalls the one-copy lock's host tests
    xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick strace desktop-file-utils
    dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-gi gir1.2-atspi-2.0
    # the package test: lintian, hardening-check (devscripts), the AppStream validator, man,
    # mandoc's lint of the manual pages, and openbox's XDG autostart (python3-xdg) on the
    # counter's autostart entry
    lintian devscripts appstream man-db mandoc python3-xdg
    # end-to-end screen-reader test: Orca, its speech going through speech-dispatcher to a file
    orca speech-dispatcher
)

windows_packages=(
    # the cross compiler (posix threads), the build tools, and the sources of Qt and libsodium
    # with what their builds need (scripts/windows-toolchain.sh)
    g++-mingw-w64-x86-64-posix cmake ninja-build make pkg-config perl autoconf automake libtool
    dpkg-dev qt6-base-dev qt6-base-dev-tools googletest zstd
    # the tests under Wine, the installer, the portable folder
    wine wine64 nsis zip python3
    # the installed program's end-to-end test: an X server, a window manager, input, screenshots
    xvfb openbox xdotool x11-utils imagemagick
)
case "${1:-}" in
    "") packages=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
        "${windows_packages[@]}") ;;
    --build) packages=("${build_packages[@]}") ;;
    --run) packages=("${build_packages[@]}" "${run_packages[@]}") ;;
    --windows) packages=("${windows_packages[@]}") ;;
    *)
        echo "Usage: $0 [--build | --run | --windows]" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
