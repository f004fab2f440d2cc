#!/bin/sh
# The Wine prefixes of one locale, each with a server of its own, so that tests can run side by
# side. TAUNT_WINE_PREFIXES names them without their number (0 to COUNT-1).
#
#   wine_prefixes.sh start COUNT WINE WINESERVER  makes each prefix, or brings it up to date,
#                                                 and leaves its server running
#   wine_prefixes.sh stop COUNT WINESERVER        ends each prefix's server, if it runs
#   wine_prefixes.sh run COMMAND...               runs COMMAND in the prefix that CTest
#                                                 allotted: CTEST_RESOURCE_GROUP_0 names
#                                                 the locale's TYPE first, and
#                                                 CTEST_RESOURCE_GROUP_0_<TYPE> is
#                                                 id:N,slots:1; prefix 0 without one
set -u
prefixes=${TAUNT_WINE_PREFIXES:?}

each() { # runs "$@" once for each prefix, side by side, with WINEPREFIX set; fails if one fails
  count=$1
  shift
  pids=
  number=0
  while [ "$number" -lt "$count" ]; do
    (
      WINEPREFIX="$prefixes$number"
      export WINEPREFIX
      "$@"
    ) &
    pids="$pids $!"
    number=$((number + 1))
  done
  status=0
  for pid in $pids; do
    wait "$pid" || status=1
  done
  return "$status"
}

start_one() { # wine wineserver
  # Wine's background processes keep what they inherit open, which would hold CTest up.
  exec </dev/null >"$WINEPREFIX.log" 2>&1
  # A server still running in the prefix (one that a run ended early left, or a start
  # repeated) would keep its own environment, and refuses a second: it ends first.
  "$2" -k
  "$2" -w
  # Plain wineboot makes or updates the prefix and starts its services. "wineboot --init"
  # would start a second services.exe beside the one that Wine starts for it: both then
  # answer on \pipe\svcctl, a service that reports to the one that did not start it is
  # "not started" after 10 s, and every program that needs that service waits for it.
  mkdir -p "$WINEPREFIX" && "$2" -p && "$1" wineboot
}

stop_one() { # wineserver
  # None running is as good as one ended; what counts is that none is left.
  "$1" -k 2>/dev/null
  "$1" -w
}

case "${1:-}" in
start)
  each "$2" start_one "$3" "$4" || {
    echo "wine_prefixes.sh: a prefix failed to start; see ${prefixes}N.log" >&2
    exit 1
  }
  ;;
stop)
  each "$2" stop_one "$3"
  ;;
run)
  shift
  # The first resource type of the group is the locale's prefixes.
  group=${CTEST_RESOURCE_GROUP_0:-}
  type=$(printf '%s' "${group%%,*}" | tr '[:lower:]' '[:upper:]')
  allotted=
  case "$type" in
  '' | *[!A-Z0-9_]*) ;; # none, or not a name that a variable can have
  *) eval "allotted=\${CTEST_RESOURCE_GROUP_0_${type}:-}" ;;
  esac
  number=${allotted#id:}
  number=${number%%,*}
  WINEPREFIX="$prefixes${number:-0}"
  export WINEPREFIX
  exec "$@"
  ;;
*)
  echo "usage: wine_prefixes.sh start COUNT WINE WINESERVER | stop COUNT WINESERVER | run COMMAND..." >&2
  exit 2
  ;;
esac
