#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the build's own
# Wine prefix, with Wine's debug messages off:
#   wine.sh PREFIX PROGRAM [ARGUMENT...]
#   wine.sh PREFIX --start    before the tests: a server that stays, the
#                             prefix created and its services started
#   wine.sh PREFIX --stop     after the tests: the server and every Wine
#                             process of the prefix ended
# A Wine server or service started by a test would inherit that test's
# output pipes and hold them open after the test ends, so CTest would wait
# for it: --start starts them with their output sent nowhere.
set -u
WINEPREFIX=$1
shift
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
case "${1:-}" in
  --start)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1 || { echo "wineboot failed in $WINEPREFIX" >&2; exit 1; }
    ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
  *)
    # Outside a test run (no --start), a server of its own that ends a few
    # seconds after the program; it is already running when this fails.
    wineserver </dev/null >/dev/null 2>&1
    exec wine "$@"
    ;;
esac
