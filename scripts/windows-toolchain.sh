#!/usr/bin/env bash
# Builds, once, what the cross build of Dishmere for 64-bit Windows needs and Debian ships for
# Linux only: Qt's base modules (from Debian's own source package, the version of the host's
# Qt tools), libsodium and GoogleTest, all for x86_64-w64-mingw32, into a cache outside the
# tree. Installs the Debian packages this needs when any is missing (apt-get as root, else sudo).
#
# Prints the prefix on stdout and nothing else there:   prefix=$(scripts/windows-toolchain.sh)
# Progress goes to stderr; the build's output to logs in <prefix>.logs while it runs, kept in
# <prefix>/share/dishmere-toolchain once it has succeeded.
#
# The prefix is <cache>/windows-<key>, the key naming the host Qt tools' and the MinGW
# compiler's package versions (and a hash of everything else the build depends on). A prefix
# with the same key is reused as it is; a new key builds a new one. The prefix is assembled in
# a temporary folder and renamed into place as the very last step, so an interrupted build
# never leaves anything that counts as finished.
#
#   --cache-dir DIR   cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/dishmere)
#   --jobs N          parallel build jobs (default: all processors)
set -euo pipefail

# Stdout carries the prefix only.
exec 3>&1 1>&2

# Bump when the build below changes in a way that changes the prefix.
recipe=2
triplet=x86_64-w64-mingw32

cache_dir="${XDG_CACHE_HOME:-$HOME/.cache}/dishmere"
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case "$1" in
        --cache-dir) cache_dir=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
        *) echo "windows-toolchain: unknown argument: $1" >&2; exit 2 ;;
    esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain_file=$here/cmake/mingw-w64-x86_64.cmake

say() { echo "windows-toolchain: $*" >&2; }
die() { say "$*"; exit 1; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

# --- Debian packages ------------------------------------------------------------------------
packages=(
    # the cross compiler (posix threads, for std::thread) and the build tools
    g++-mingw-w64-x86-64-posix cmake ninja-build make pkg-config perl
    # libsodium's Debian source has no configure script: it is made as Debian's build makes it
    autoconf automake libtool
    # running and packaging the Windows program
    wine wine64 nsis xvfb zstd
    # the sources: apt-get source, and the host Qt tools of the Qt being built
    dpkg-dev qt6-base-dev qt6-base-dev-tools googletest
)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- The key --------------------------------------------------------------------------------
version_of() { dpkg-query -W -f='${Version}' "$1"; }
qt_version=$(version_of qt6-base-dev)
[ "$(version_of qt6-base-dev-tools)" = "$qt_version" ] \
    || die "qt6-base-dev ($qt_version) and qt6-base-dev-tools ($(version_of qt6-base-dev-tools)) differ"
qt_source=$(dpkg-query -W -f='${source:Package}=${source:Version}' qt6-base-dev)
mingw_version=$(version_of g++-mingw-w64-x86-64-posix)
gcc_version=$($triplet-g++-posix -dumpversion)

# libsodium's source is the one of the libsodium-dev the archive offers now.
sodium_record=$(apt-cache show --no-all-versions libsodium-dev 2>/dev/null || true)
if [ -z "$sodium_record" ]; then
    "${as_root[@]}" apt-get update -qq
    sodium_record=$(apt-cache show --no-all-versions libsodium-dev 2>/dev/null || true)
fi
sodium_version=$(sed -n 's/^Version: //p' <<<"$sodium_record" | head -n1)
sodium_source=$(sed -n 's/^Source: //p' <<<"$sodium_record" | head -n1)
[ -n "$sodium_version" ] || die "the package archive offers no libsodium-dev"
if [[ $sodium_source == *"("*")"* ]]; then
    sodium_version=${sodium_source#*(}
    sodium_version=${sodium_version%)}
fi
sodium_source="${sodium_source%% *}"
sodium_source="${sodium_source:-libsodium}=$sodium_version"

key_text="recipe $recipe
qt6-base-dev $qt_version ($qt_source)
g++-mingw-w64-x86-64-posix $mingw_version ($gcc_version)
mingw-w64-x86-64-dev $(version_of mingw-w64-x86-64-dev)
googletest $(version_of googletest)
libsodium $sodium_source
toolchain file $(sha256sum <"$toolchain_file" | cut -c1-16)"
key="qt$qt_version-gcc$mingw_version-$(printf '%s\n' "$key_text" | sha256sum | cut -c1-10)"
key=${key//[^A-Za-z0-9.+_-]/_}
prefix=$cache_dir/windows-$key
stamp=$prefix/share/dishmere-toolchain/key

finished() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key_text" ]; }
if finished; then
    echo "$prefix" >&3
    exit 0
fi

# --- One build at a time per cache ----------------------------------------------------------
mkdir -p "$cache_dir"
exec 9>"$cache_dir/.lock"
if ! flock -n 9; then
    say "waiting for another build in $cache_dir"
    flock 9
fi
if finished; then
    echo "$prefix" >&3
    exit 0
fi
# Anything else of this key is the remains of an interrupted build.
rm -rf "$prefix" "$cache_dir"/.build-"$key".*

work=$(mktemp -d "$cache_dir/.build-$key.XXXXXX")
logs=$cache_dir/windows-$key.logs
rm -rf "$logs"
mkdir -p "$logs"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a build step in a subshell with its output in a log; on failure shows the log's end.
# (Not inside "if" or "||": there bash would ignore set -e in the step's functions.)
step() {
    local name=$1 started=$SECONDS status
    shift
    say "$name ..."
    set +e
    (
        set -e
        printf '%q ' "$@"
        printf '\n\n'
        "$@"
    ) >"$logs/$name.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        # Compiler warnings bury the error: show the error lines first.
        grep -E 'FAILED:|error:|Error|undefined reference' "$logs/$name.log" | cut -c1-400 | head -n 20 >&2 || true
        tail -n 20 "$logs/$name.log" | cut -c1-400 >&2
        die "$name failed; the whole log is $logs/$name.log"
    fi
    say "$name done in $((SECONDS - started)) s"
}

# Everything is installed under DESTDIR=$stage, so the files land in $stage$prefix and carry
# their final paths.
stage=$work/stage
mkdir -p "$stage"

# --- Sources --------------------------------------------------------------------------------
# apt-get source needs deb-src entries. They are written, for the archives that provide the
# host's Qt and libsodium, into a private apt configuration inside the work folder: the
# system's sources, package lists and update hooks are never touched, so nothing is left behind
# even if this script is killed, and a concurrent apt run on the machine is not disturbed.

# The deb-src twins of the "deb" entries for the archives in $1 (URIs, space-separated):
# one-line entries, "deb [options] URI suite components"...
deb_src_lines() {
    awk -v uris="$1" '
        BEGIN { n = split(uris, want, " ") }
        $1 == "deb" {
            i = 2
            if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            uri = $i; sub("/+$", "", uri)
            for (k = 1; k <= n; k++) if (uri == want[k]) { sub(/^deb/, "deb-src"); print; break }
        }'
}
# ... and deb822 stanzas, each copied with "Types: deb-src".
deb_src_stanzas() {
    awk -v uris="$1" '
        BEGIN { RS = ""; FS = "\n"; n = split(uris, want, " ") }
        {
            out = ""; deb = 0; match_uri = 0; enabled = 1
            for (i = 1; i <= NF; i++) {
                line = $i
                if (line ~ /^#/) continue
                low = tolower(line)
                if (low ~ /^types:/) {
                    if (low ~ /[ \t]deb([ \t]|$)/) deb = 1
                    out = out "Types: deb-src\n"
                    continue
                }
                if (low ~ /^enabled:[ \t]*no/) enabled = 0
                if (low ~ /^uris:/) {
                    m = split(line, u, /[ \t]+/)
                    for (j = 2; j <= m; j++) {
                        sub("/+$", "", u[j])
                        for (k = 1; k <= n; k++) if (u[j] == want[k]) match_uri = 1
                    }
                }
                out = out line "\n"
            }
            if (deb && match_uri && enabled) printf "%s\n", out
        }'
}

fetch_sources() {
    local apt=$work/apt
    mkdir -p "$apt"/lists/partial "$apt"/cache/archives/partial "$apt"/sources.list.d
    : >"$apt"/sources.list
    printf '%s\n' '#clear APT::Update::Pre-Invoke;' '#clear APT::Update::Post-Invoke;' \
        '#clear APT::Update::Post-Invoke-Success;' >"$apt"/apt.conf

    local uris
    uris=$(apt-cache policy qt6-base-dev libsodium-dev \
        | awk '$1 ~ /^[0-9]+$/ && $2 ~ /:\/\// { sub("/+$", "", $2); print $2 }' | sort -u \
        | tr '\n' ' ')
    [ -n "$uris" ] || die "found no archive that provides qt6-base-dev"

    local system_list system_parts
    eval "$(apt-config shell system_list Dir::Etc::SourceList/f system_parts Dir::Etc::SourceParts/d)"
    local file
    for file in "$system_list" "$system_parts"*.list; do
        [ -f "$file" ] && deb_src_lines "$uris" <"$file" >>"$apt"/sources.list
    done
    for file in "$system_parts"*.sources; do
        [ -f "$file" ] && deb_src_stanzas "$uris" <"$file" >>"$apt"/sources.list.d/deb-src.sources
    done
    [ -s "$apt"/sources.list ] || [ -s "$apt"/sources.list.d/deb-src.sources ] \
        || die "found no apt source entry for $uris"

    local apt_options=(-c "$apt/apt.conf"
        -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    # As root apt downloads as the user _apt, who cannot enter the private work folder.
    if [ "$(id -u)" -eq 0 ]; then apt_options+=(-o APT::Sandbox::User=root); fi
    apt-get "${apt_options[@]}" update
    mkdir -p "$work/src"
    (cd "$work/src" && apt-get "${apt_options[@]}" source --only-source "$qt_source" "$sodium_source")
    rm -rf "$apt"
}
step sources fetch_sources
qt_src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
sodium_src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*')
[ -d "$qt_src" ] && [ -d "$sodium_src" ] || die "the unpacked sources are missing in $work/src"

cross_cmake=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DDISHMERE_WINDOWS_PREFIX="$prefix"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")

# --- Qt -------------------------------------------------------------------------------------
# Core, Gui, Widgets and Test with the Windows, offscreen and minimal platforms and the GIF and
# ICO image formats; everything else is off to keep the build short. The third-party libraries
# are Qt's bundled copies (there are no MinGW builds of them in Debian). Debian's source lacks
# the tablet headers, hence no tablet events; OpenGL is not needed by a widgets program.
# Without Direct2D, the opt-in DirectWrite 3 font database must go too: the Windows platform
# plugin would link to it although Qt Gui then leaves it out. The default font database stays.
qt_options=(
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_gif=ON -DFEATURE_ico=ON -DFEATURE_png=ON -DFEATURE_freetype=ON
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_libb2=OFF -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_zstd=OFF
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_fontconfig=OFF
    -DFEATURE_androiddeployqt=OFF
)
step qt-configure cmake -S "$qt_src" -B "$work/qt-build" "${cross_cmake[@]}" "${qt_options[@]}"
step qt-build cmake --build "$work/qt-build" --parallel "$jobs"
step qt-install env DESTDIR="$stage" cmake --install "$work/qt-build" --strip

# --- libsodium ------------------------------------------------------------------------------
# Static: libsodium (ISC licence) links into the program, one DLL fewer to deploy and to lose.
# Its headers mark the functions dllimport unless SODIUM_STATIC is defined, so the .pc file
# carries that define to every user.
build_sodium() {
    [ -x "$sodium_src/configure" ] || (cd "$sodium_src" && autoreconf -fi)
    mkdir -p "$work/sodium-build"
    cd "$work/sodium-build"
    "$sodium_src/configure" --host=$triplet --prefix="$prefix" --disable-shared --enable-static \
        CC=$triplet-gcc-posix CFLAGS="-O2"
    make -j"$jobs"
    make install DESTDIR="$stage"
    local pc=$stage$prefix/lib/pkgconfig/libsodium.pc
    grep -q SODIUM_STATIC "$pc" || sed -i 's/^Cflags:.*/& -DSODIUM_STATIC=1/' "$pc"
    # The prefix may be moved or restored elsewhere (a CI cache): the .pc finds it from its own place.
    sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$pc"
    rm -f "$stage$prefix"/lib/libsodium.la
}
step libsodium build_sodium

# --- GoogleTest -----------------------------------------------------------------------------
# Native Windows threads in GoogleTest: with winpthreads found it would build its pthread code
# but its users would compile its headers without it.
gtest_options=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=ON)
step gtest-configure cmake -S /usr/src/googletest -B "$work/gtest-build" "${cross_cmake[@]}" "${gtest_options[@]}"
step gtest-build cmake --build "$work/gtest-build" --parallel "$jobs"
step gtest-install env DESTDIR="$stage" cmake --install "$work/gtest-build" --strip

# --- The MinGW runtime ----------------------------------------------------------------------
# Beside Qt's DLLs, so that Wine finds every DLL of a test program through one WINEPATH entry;
# without their debug information (libstdc++ shrinks from 24 MB to 2), as they are deployed.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    source_dll=$($triplet-g++-posix -print-file-name=$dll)
    [ -f "$source_dll" ] || die "the compiler has no $dll"
    $triplet-strip --strip-unneeded -o "$stage$prefix/bin/$dll" "$source_dll"
done

# --- Into place -----------------------------------------------------------------------------
mkdir -p "$(dirname "$stage$stamp")"
printf '%s\n' "$key_text" >"$stage$stamp"
mv "$stage$prefix" "$prefix"
# The logs of a finished build are kept with it.
mv "$logs"/*.log "$(dirname "$stamp")/"
rmdir "$logs"
say "ready: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix" >&3
