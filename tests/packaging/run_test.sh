#!/usr/bin/env bash
# scripts/run.sh (make run) with the real service on a port of its own and stand-in windows that
# stay open until told to close: windows share one service, which outlives the first to close and
# stops with the last; a port that another program holds is refused; a service started by hand is
# used and left running.
# Usage: run_test.sh RUN_SH SERVICE INDEX
set -euo pipefail
run_sh=$(realpath "$1") service=$(realpath "$2") index=$(realpath "$3")

work=$(mktemp -d)
holder=
cleanup() {
  local pid
  for pid in $(jobs -p) $holder; do kill "$pid" 2>/dev/null || true; done
  # A service that make run started and a failed case left behind: the one its state names.
  pid=$(cat "${XDG_RUNTIME_DIR:-}/marlet-run/${port:-}.service" 2>/dev/null || true)
  [ -z "$pid" ] || [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$service" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out; do [ -s "$f" ] && { echo "-- $f" >&2; cat "$f" >&2; }; done; exit 1; }
wait_for() { # CONDITION...: up to 10 s
  local _
  for _ in $(seq 500); do "$@" && return 0; sleep 0.02; done
  return 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MARLET_RUN_PORT=$port MARLET_RUN_SERVICE=$service MARLET_RUN_INDEX=$index DISPLAY=:run-test
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY http_proxy HTTP_PROXY

# A stand-in window: says it is open, stays until its close file appears, exits with the status
# written there.
cat >"$work/window.sh" <<'EOF2'
#!/bin/sh
touch "$WINDOW.open"
while [ ! -e "$WINDOW.close" ]; do sleep 0.02; done
exit "$(cat "$WINDOW.close")"
EOF2
chmod +x "$work/window.sh"

declare -A run_pid
open_window() { # NAME: make run with a window called NAME
  WINDOW=$work/$1 MARLET_RUN_PROGRAM=$work/window.sh "$run_sh" >"$work/$1.out" 2>&1 &
  run_pid[$1]=$!
  wait_for test -e "$work/$1.open" || fail "window $1 did not open"
}
close_window() { # NAME [STATUS]: the window closes; make run's status must be the window's
  local status=0
  echo "${2:-0}" >"$work/$1.close"
  wait "${run_pid[$1]}" || status=$?
  [ "$status" = "${2:-0}" ] || fail "make run with window $1 ended with $status, its window with ${2:-0}"
}
answers() { curl -s --noproxy '*' --max-time 5 -I "http://127.0.0.1:$port/" | tr -d '\r' | grep -qx 'Server: marlet-geocoder'; }
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
expect_answers() { answers || fail "$1: the service does not answer"; }
expect_stopped() { wait_for port_free || fail "$1: the service still runs after the last window closed"; }
reset() { rm -f "$work"/*.open "$work"/*.close "$work"/*.out; }

# One window: the service comes up for it and goes with it; the window's status is make run's.
open_window one
expect_answers "one window"
close_window one 3
expect_stopped "one window"
reset

# Two windows; whichever closes first, the other keeps its service.
for first in a b; do
  open_window a
  open_window b
  grep -q "already answers" "$work/b.out" || fail "the second window did not use the running service"
  second=$([ "$first" = a ] && echo b || echo a)
  close_window "$first"
  expect_answers "window $first closed before window $second"
  close_window "$second"
  expect_stopped "two windows, $first closed first"
  reset
done

# The port held by something that is not marlet-geocoder: refused, no window, the holder untouched.
holders=(
  # accepts and closes at once: not HTTP at all
  'import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", PORT)); s.listen()
while True: s.accept()[0].close()'
  # another web server
  'import http.server
http.server.HTTPServer(("127.0.0.1", PORT), http.server.SimpleHTTPRequestHandler).serve_forever()'
  # an HTTP server that names a program of a similar name
  'import http.server
class H(http.server.BaseHTTPRequestHandler):
    def version_string(self): return "marlet-geocoder-proxy"
    def do_HEAD(self): self.send_response(200); self.end_headers()
http.server.HTTPServer(("127.0.0.1", PORT), H).serve_forever()'
)
for code in "${holders[@]}"; do
  (cd "$work" && exec python3 -c "${code//PORT/$port}") 2>/dev/null &
  holder=$!
  wait_for bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "the holder did not listen"
  WINDOW=$work/held MARLET_RUN_PROGRAM=$work/window.sh "$run_sh" >"$work/held.out" 2>&1 &
  run=$!
  wait_for bash -c "[ -e '$work/held.open' ] || ! kill -0 $run 2>/dev/null" || fail "a port held by another program: make run neither ended nor opened the window"
  if [ -e "$work/held.open" ]; then
    echo 0 >"$work/held.close"
    fail "a port held by another program: the window opened on it"
  fi
  status=0
  wait "$run" || status=$?
  [ "$status" = 1 ] || fail "a port held by another program: make run ended with $status"
  grep -q "held by another program" "$work/held.out" || fail "a port held by another program: not said"
  kill -0 "$holder" 2>/dev/null || fail "make run stopped the program that holds the port"
  kill "$holder"; wait "$holder" 2>/dev/null || true
  holder=
  wait_for port_free || fail "the holder did not let go of the port"
  reset
done

# A service started by hand is used and left running.
"$service" --index "$index" --listen "127.0.0.1:$port" >"$work/by-hand.log" 2>&1 &
holder=$!
wait_for answers || fail "the service started by hand does not answer"
open_window own
grep -q "already answers" "$work/own.out" || fail "make run did not use the service started by hand"
close_window own
answers || fail "make run stopped a service that it did not start"
echo "run.sh: shared service, held port and a service started by hand all as expected"
