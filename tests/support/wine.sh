# shellcheck shell=bash
# Shell functions for the tests that run the Windows program under Wine (sourced, not run).
# Each test run has a Wine prefix of its own; every Wine command is bounded in time by `timeout`, which stops
# the process it started by its id, and the prefix's wineserver is ended by wine_down when the test ends.
#
#   wine_up DIR          makes a fresh prefix in DIR (about 11 s on an idle machine) and exports WINEPREFIX
#   wine_run SECONDS ... runs a Windows program with a time limit; its exit code is the program's
#   wine_down            ends the prefix's wineserver (and with it any of its programs still running)

# No Mono or Gecko installer dialogs, no debugging chatter.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

wine_up() {
  export WINEPREFIX=$1
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  if ! timeout -k 5 180 wineboot -i >"$WINEPREFIX.boot.log" 2>&1; then
    echo "wineboot did not make the prefix $WINEPREFIX:" >&2
    tail -n 20 "$WINEPREFIX.boot.log" >&2
    return 1
  fi
}

wine_run() {
  local limit=$1
  shift
  timeout -k 5 "$limit" wine "$@"
}

wine_down() {
  [ -n "${WINEPREFIX-}" ] && [ -d "$WINEPREFIX" ] && timeout -k 5 30 wineserver -k 2>/dev/null
  return 0
}

# The C: drive of the prefix as a Linux path.
wine_c() { printf '%s/drive_c' "$WINEPREFIX"; }
