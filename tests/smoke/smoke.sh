#!/usr/bin/env bash
# The real program on a real X display, driven from outside like a user: a pair typed into the
# window and looked up, a batch through the real file dialog, screenshots, then Ctrl+Q.
#   tests/smoke/smoke.sh BUILD_DIR        (inside an X session: DISPLAY set; xdotool, import)
# The program is the loopback build (BUILD_DIR/tests/marlet_loopback), which asks the fake service
# on 127.0.0.1:47631. Screenshots go to $MARLET_SCREENSHOT_DIR, by default BUILD_DIR/smoke (the
# README's pictures are of `make run`, on the local geocoding service).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "smoke: no X display (DISPLAY is not set)" >&2; exit 2; }
build=$(cd "$1" && pwd)
port=47631
shots=${MARLET_SCREENSHOT_DIR:-$build/smoke}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

work=$(mktemp -d)
home=$work/home
fake_pid=
marlet_pid=

cleanup() {
  local status=$?
  for pid in $marlet_pid $fake_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -s "$work/marlet.err" ]; then
    echo "smoke: the program's standard error was:" >&2
    sed 's/^/  | /' "$work/marlet.err" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "smoke: $*" >&2
  exit 1
}

# shellcheck source=../support/window_driving.sh
source "$(dirname "$0")/../support/window_driving.sh"

screenshot() {
  local window=$1 file=$2 X Y WIDTH HEIGHT SCREEN
  sleep 0.3 # let the last change be painted
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -define png:exclude-chunks=date,time "$file"
  echo "smoke: screenshot $file"
}

started=$(now_ms)

# The fake geocoding service, on the port the loopback build asks.
"$build/tests/fake_geocoder" "$port" >"$work/fake.out" 2>&1 &
fake_pid=$!
service_up() {
  grep -q "^ready $port\$" "$work/fake.out" 2>/dev/null ||
    { kill -0 "$fake_pid" 2>/dev/null && return 1; } ||
    fail "the fake service did not start (port $port in use?): $(cat "$work/fake.out")"
}
wait_for 5000 "the fake service on port $port" service_up

start_marlet "$build/tests/marlet_loopback"
program_pid=$marlet_pid
wait_for 10000 "the Marlet window" has_window Marlet
main=$(window_named Marlet)

# One lookup: type the pair, click Look up (the right end of the top row).
focus "$main"
xdotool key alt+l
xdotool type 64.1466
xdotool key alt+o
xdotool type -- -21.9426
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $((WIDTH - 45)) 38 click 1
wait_for 10000 "the log entry of the lookup" log_has "101 <Lat:64.1466 Lon:-21.9426>"
screenshot "$main" "$shots/screenshot-lookup.png"

# A batch: choose the file in the real file dialog by typing its path, then Convert.
printf '64.1466,-21.9426\n65.6835,-18.1002\n' >"$home/small.csv"
printf '\n101 <Lat:64.1466 Lon:-21.9426>\n101 <Lat:65.6835 Lon:-18.1002>' >"$work/expected.txt"
focus "$main"
xdotool key alt+a
wait_for 10000 "the file dialog" has_window Open
focus "$(window_named Open)"
xdotool type -- "$home/small.csv"
xdotool key Return
wait_for 5000 "the file dialog to close" no_window Open
focus "$main"
xdotool key alt+c
wait_for 15000 "marlet.txt on the Desktop" file_is "$home/Desktop/marlet.txt" "$work/expected.txt"
screenshot "$main" "$shots/screenshot-batch.png"

# Quit with Ctrl+Q: status 0, at once.
focus "$main"
quit_at=$(now_ms)
xdotool key ctrl+q
exited() { ! kill -0 "$marlet_pid" 2>/dev/null; }
wait_for 5000 "the program to quit after Ctrl+Q" exited
status=0
wait "$marlet_pid" || status=$?
quit_ms=$(( $(now_ms) - quit_at ))
marlet_pid=
[ "$status" -eq 0 ] || fail "the program exited with status $status"

# Standard error holds the three log entries, each with the whole results text, and nothing else.
pid_prefix="[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} marlet\[$program_pid:[0-9]+\] "
{
  printf '@ \n101 <Lat:64.1466 Lon:-21.9426>\n'
  printf '@\n101 <Lat:64.1466 Lon:-21.9426>\n'
  printf '@\n101 <Lat:64.1466 Lon:-21.9426>\n101 <Lat:65.6835 Lon:-18.1002>\n'
} >"$work/expected.err"
sed -E "s/^$pid_prefix/@/" "$work/marlet.err" >"$work/actual.err"
cmp -s "$work/expected.err" "$work/actual.err" ||
  fail "standard error is not just the log entries: $(diff "$work/expected.err" "$work/actual.err" || true)"

echo "smoke: passed in $(( $(now_ms) - started )) ms (quit took $quit_ms ms)"
