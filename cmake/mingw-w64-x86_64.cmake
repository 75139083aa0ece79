# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, against the Qt, libsodium
# and GoogleTest that scripts/windows-toolchain.sh builds into its cache:
#
#   cmake -G Ninja -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DDISHMERE_WINDOWS_PREFIX="$(scripts/windows-toolchain.sh)"
#
# Test programs run under Wine through CMAKE_CROSSCOMPILING_EMULATOR, finding the Qt and MinGW
# runtime DLLs in the prefix's bin folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DISHMERE_WINDOWS_PREFIX "${DISHMERE_WINDOWS_PREFIX}" CACHE PATH
    "Prefix holding the Windows builds of Qt, libsodium and GoogleTest (scripts/windows-toolchain.sh prints it)")
set(DISHMERE_WINEPREFIX "${DISHMERE_WINEPREFIX}" CACHE PATH
    "Wine prefix for running the Windows programs; empty: WINEPREFIX of the environment, else ~/.wine")
if(NOT DISHMERE_WINDOWS_PREFIX)
    message(FATAL_ERROR "Set DISHMERE_WINDOWS_PREFIX to the folder scripts/windows-toolchain.sh prints")
endif()
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DISHMERE_WINDOWS_PREFIX DISHMERE_WINEPREFIX)

# The posix-thread variant: the win32 one has no std::thread.
set(_dishmere_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_dishmere_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dishmere_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_dishmere_triplet}-windres)

# Libraries, headers and CMake packages come from the prefix and the MinGW sysroot only, never
# from the Linux host; programs (wine, pkg-config) come from the host.
set(CMAKE_FIND_ROOT_PATH "${DISHMERE_WINDOWS_PREFIX}" /usr/${_dishmere_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, rcc, uic) are the host's, from qt6-base-dev-tools of the same version.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt of the same version as the Windows Qt")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of the host Qt")

# pkg-config sees the prefix's .pc files only (libsodium), not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${DISHMERE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Wine without its debug chatter, except the loader's errors that name a missing DLL, and
# without the Mono and Gecko installers it would offer on a fresh prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all,err+module "WINEDLLOVERRIDES=mscoree,mshtml="
    "WINEPATH=${DISHMERE_WINDOWS_PREFIX}/bin")
if(DISHMERE_WINEPREFIX)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "WINEPREFIX=${DISHMERE_WINEPREFIX}")
endif()
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR wine)
