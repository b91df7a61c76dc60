# shellcheck shell=bash
# Shell functions that put the stand-in USB driver under the current Wine prefix (sourced, after
# tests/support/wine.sh and wine_up): units of the driver, served by velmar-standin-bridge with the
# instruments of a velmar-sim on 127.0.0.1. A program of the prefix then finds those instruments through a
# kernel driver, as on Windows with the maker's; give it a VELMAR_USBIP_PORT where nothing listens, so that
# it sees them only there. Every Wine command is bounded in time; the bridge is stopped by its pid.
#
#   standin_up BIN_DIR SIM_PORT UNITS [LOG]
#       right after wine_up, before any other program of the prefix: installs UNITS units
#       (ROOT\VELMARSTANDIN\000N) with the INF of BIN_DIR, starts the bridge of BIN_DIR for the simulator
#       on SIM_PORT in the background and waits until it says "bridge ready"; its output goes to LOG
#       (default: $WINEPREFIX.bridge.log)
#   standin_down
#       stops the bridge and removes the units
# The steps on their own, for tests that start and stop the bridge more than once:
#   standin_install BIN_DIR UNITS, standin_bridge_start BIN_DIR SIM_PORT [LOG], standin_bridge_stop,
#   standin_remove
# STANDIN_LIMIT (seconds, default 900) bounds the bridge; STANDIN_PID is its pid while it runs.

STANDIN_LIMIT=${STANDIN_LIMIT:-900}

# A Linux path as Wine's drive Z: names it.
standin_windows_path() {
  local path
  path=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  printf 'Z:%s' "${path//\//\\}"
}

standin_install() {
  local bin=$1 units=$2
  STANDIN_BIN=$bin
  # Right after wine_up the prefix's first start may still be starting services, which hold the service
  # database that the installation needs: its wineserver ends first.
  timeout -k 5 30 wineserver -w
  if ! timeout -k 5 120 wine "$bin/velmar-standin-install.exe" install \
      "$(standin_windows_path "$bin/velmarstandin.inf")" "$units" >"$WINEPREFIX.standin-install.log" 2>&1; then
    echo "standin: installing $units units failed:" >&2
    tail -n 20 "$WINEPREFIX.standin-install.log" >&2
    return 1
  fi
}

standin_remove() {
  [ -n "${STANDIN_BIN-}" ] || return 0
  timeout -k 5 120 wine "$STANDIN_BIN/velmar-standin-install.exe" remove >>"$WINEPREFIX.standin-install.log" 2>&1 ||
    echo "standin: removing the units failed (see $WINEPREFIX.standin-install.log)" >&2
  STANDIN_BIN=
}

standin_bridge_start() {
  local bin=$1 port=$2
  STANDIN_LOG=${3:-$WINEPREFIX.bridge.log}
  # Its standard input is a pipe that this shell holds open: closing it stops the bridge cleanly.
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/standin-input.XXXXXX")
  mkfifo "$fifo" || return 1
  timeout -k 5 "$STANDIN_LIMIT" wine "$bin/velmar-standin-bridge.exe" --port "$port" \
    --for "$((STANDIN_LIMIT - 5))" <"$fifo" >"$STANDIN_LOG" 2>&1 &
  STANDIN_PID=$!
  exec {STANDIN_INPUT}>"$fifo"
  rm -f "$fifo"
  local _
  for _ in $(seq 600); do
    grep -q "^bridge ready" "$STANDIN_LOG" 2>/dev/null && return 0
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "standin: the bridge did not get ready:" >&2
  tail -n 20 "$STANDIN_LOG" >&2
  standin_bridge_stop
  return 1
}

standin_bridge_stop() {
  [ -n "${STANDIN_PID-}" ] || return 0
  [ -n "${STANDIN_INPUT-}" ] && exec {STANDIN_INPUT}>&-
  STANDIN_INPUT=
  local _
  for _ in $(seq 200); do
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill "$STANDIN_PID" 2>/dev/null
  wait "$STANDIN_PID" 2>/dev/null
  STANDIN_PID=
}

standin_up() {
  standin_install "$1" "$3" || return 1
  standin_bridge_start "$1" "$2" "${4-}" || { standin_remove; return 1; }
}

standin_down() {
  standin_bridge_stop
  standin_remove
}
