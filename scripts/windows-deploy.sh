#!/usr/bin/env bash
# Copies Windows programs into a folder together with every DLL they need, found by following
# their imports (and the imports of those DLLs) through the folders of the programs, the MinGW
# runtime and the prefix of scripts/windows-toolchain.sh, plus Qt's plugins: the Windows
# platform, the Windows Vista style and the GIF and ICO image formats.
# A Windows program that misses a DLL only ends with an exit status, so this fails when an
# imported DLL is found nowhere and is not one that Windows itself provides.
#
#   scripts/windows-deploy.sh [--prefix DIR] [--plugin KIND/NAME]... EXE... DESTDIR
#
#   --prefix DIR        the toolchain prefix (default: what scripts/windows-toolchain.sh prints)
#   --plugin KIND/NAME  one more Qt plugin, e.g. platforms/qoffscreen for tests
#
# Prints the deployed files, relative to DESTDIR, on stdout.
set -euo pipefail

triplet=x86_64-w64-mingw32
prefix=
plugins=(platforms/qwindows styles/qwindowsvistastyle imageformats/qgif imageformats/qico)
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix=$2; shift 2 ;;
        --plugin) plugins+=("${2%.dll}"); shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
        --) shift; args+=("$@"); break ;;
        -*) echo "windows-deploy: unknown option: $1" >&2; exit 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
if [ ${#args[@]} -lt 2 ]; then
    echo "usage: $0 [--prefix DIR] [--plugin KIND/NAME]... EXE... DESTDIR" >&2
    exit 2
fi
destdir=${args[-1]}
programs=("${args[@]:0:${#args[@]}-1}")
[ -n "$prefix" ] || prefix=$("$(dirname "$0")/windows-toolchain.sh")

die() { echo "windows-deploy: $*" >&2; exit 1; }

# DLLs of Windows itself (lower case): never deployed. Only real Windows system DLLs belong
# here, not the redistributables that Wine also happens to provide.
system_dlls=" advapi32.dll authz.dll bcrypt.dll cfgmgr32.dll comctl32.dll comdlg32.dll
    crypt32.dll d2d1.dll d3d9.dll d3d11.dll d3d12.dll dbghelp.dll dcomp.dll dnsapi.dll
    dwmapi.dll dwrite.dll dxgi.dll gdi32.dll gdiplus.dll hid.dll imm32.dll iphlpapi.dll
    kernel32.dll mpr.dll msimg32.dll msvcrt.dll netapi32.dll normaliz.dll ntdll.dll oleacc.dll
    ole32.dll oleaut32.dll opengl32.dll powrprof.dll propsys.dll psapi.dll rpcrt4.dll
    secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll ucrtbase.dll
    uiautomationcore.dll user32.dll userenv.dll usp10.dll uxtheme.dll version.dll
    windowscodecs.dll winhttp.dll wininet.dll winmm.dll winspool.drv ws2_32.dll wtsapi32.dll "
is_system_dll() {
    case "$1" in api-ms-win-* | ext-ms-*) return 0 ;; esac
    [[ $system_dlls == *[[:space:]]"$1"[[:space:]]* ]]
}

imports_of() {
    $triplet-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr -d '\r'
}

# Where DLLs are looked for, in order.
search_dirs=()
for program in "${programs[@]}"; do
    [ -f "$program" ] || die "no such program: $program"
    search_dirs+=("$(cd "$(dirname "$program")" && pwd)")
done
# The prefix holds the compiler's runtime DLLs too, without their debug information.
search_dirs+=("$prefix/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    search_dirs+=("$(cd "$(dirname "$($triplet-g++-posix -print-file-name=$dll)")" && pwd)")
done

find_dll() {
    local dir found
    for dir in "${search_dirs[@]}"; do
        found=$(find "$dir" -maxdepth 1 -type f -iname "$1" -print -quit 2>/dev/null)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
    done
    return 1
}

# Work out everything first, so a failure copies nothing.
declare -A seen=()   # lower-case DLL name -> path found
deploy_from=()       # source files
deploy_to=()         # their paths relative to DESTDIR
missing=()
queue=()
for program in "${programs[@]}"; do
    deploy_from+=("$program")
    deploy_to+=("$(basename "$program")")
    queue+=("$program")
done
for plugin in "${plugins[@]}"; do
    file=$prefix/plugins/$plugin.dll
    [ -f "$file" ] || die "no Qt plugin $plugin in $prefix/plugins"
    deploy_from+=("$file")
    deploy_to+=("$plugin.dll")
    queue+=("$file")
done
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r name; do
        [ -n "$name" ] || continue
        lower=${name,,}
        is_system_dll "$lower" && continue
        [ -n "${seen[$lower]+x}" ] && continue
        if found=$(find_dll "$name"); then
            seen[$lower]=$found
            deploy_from+=("$found")
            deploy_to+=("$(basename "$found")")
            queue+=("$found")
        else
            seen[$lower]=
            missing+=("$name (needed by $(basename "$file"))")
        fi
    done < <(imports_of "$file")
done
if [ ${#missing[@]} -gt 0 ]; then
    printf 'windows-deploy: found nowhere: %s\n' "${missing[@]}" >&2
    die "searched ${search_dirs[*]}"
fi

for i in "${!deploy_from[@]}"; do
    target=$destdir/${deploy_to[$i]}
    mkdir -p "$(dirname "$target")"
    if [ ! -e "$target" ] || ! [ "${deploy_from[$i]}" -ef "$target" ]; then
        cp "${deploy_from[$i]}" "$target"
    fi
    echo "${deploy_to[$i]}"
done
