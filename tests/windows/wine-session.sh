#!/usr/bin/env bash
# The Wine session of one test run of the Windows build: `start PREFIX` makes a fresh Wine
# prefix there and keeps its wineserver running; `stop PREFIX` ends it.
#
# The session's background services inherit the standard streams of whatever starts them, and
# CTest waits for every holder of a test's output pipe: started here with their output on
# /dev/null, they never hold a test's pipe, and each test starts in a fraction of a second.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
start)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The prefix is made under a server of its own, which ends with it. Made under a server
    # that runs on, it keeps two service managers, and every program that asks for the RPC
    # service then waits twice 5 seconds for it (dishmere-admin.exe --version took 10.3 s
    # instead of 0.2 s, a publish 23.5 s).
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
    # A server that outlives a test run stops on its own a minute after its last client.
    wineserver -p60 </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
