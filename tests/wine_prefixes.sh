#!/bin/sh
# The Wine prefix of one locale, with a server of its own that stays up between tests, which
# run in it side by side. TAUNT_WINE_PREFIX names it.
#
#   wine_prefixes.sh start WINE WINESERVER  makes the prefix, or brings it up to date, and
#                                           leaves its server running
#   wine_prefixes.sh stop WINESERVER        ends the prefix's server, if it runs
#   wine_prefixes.sh run COMMAND...         runs COMMAND in the prefix
set -u
WINEPREFIX=${TAUNT_WINE_PREFIX:?}
export WINEPREFIX

case "${1:-}" in
start)
  (
    # Wine's background processes keep what they inherit open, which would hold CTest up.
    exec </dev/null >"$WINEPREFIX.log" 2>&1
    # A server still running in the prefix (one that a run ended early left, or a start
    # repeated) would keep its own environment, and refuses a second: it ends first.
    "$3" -k
    "$3" -w
    # Plain wineboot makes or updates the prefix and starts its services. "wineboot --init"
    # would start a second services.exe beside the one that Wine starts for it: both then
    # answer on \pipe\svcctl, a service that reports to the one that did not start it is
    # "not started" after 10 s, and every program that needs that service waits for it.
    mkdir -p "$WINEPREFIX" && "$3" -p && "$2" wineboot
  ) || {
    echo "wine_prefixes.sh: the prefix failed to start; see $WINEPREFIX.log" >&2
    exit 1
  }
  ;;
stop)
  # None running is as good as one ended; what counts is that none is left.
  "$2" -k 2>/dev/null
  "$2" -w
  ;;
run)
  shift
  exec "$@"
  ;;
*)
  echo "usage: wine_prefixes.sh start WINE WINESERVER | stop WINESERVER | run COMMAND..." >&2
  exit 2
  ;;
esac
