#!/usr/bin/env bash
# The real program against the real service, on a real X display, driven like a user: a typed
# lookup and a small batch give the postal codes of the small test index, then Ctrl+Q.
#   tests/geoservice/window_test.sh BUILD_DIR        (inside an X session; xdotool)
# The program is the build against 127.0.0.1:PORT (BUILD_DIR/tests/marlet_geoservice_loopback, PORT
# the build tree's MARLET_GEOSERVICE_WINDOW_PORT);
# the service is BUILD_DIR's marlet-geocoder on that port, with the index of tests/geoservice/data.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "window test: no X display (DISPLAY is not set)" >&2; exit 2; }
build=$(cd "$1" && pwd)
port=$(sed -n 's/^MARLET_GEOSERVICE_WINDOW_PORT:STRING=//p' "$build/CMakeCache.txt")
[ -n "$port" ] || { echo "window test: no MARLET_GEOSERVICE_WINDOW_PORT in $build/CMakeCache.txt" >&2; exit 2; }

work=$(mktemp -d)
home=$work/home
service_pid=
marlet_pid=

cleanup() {
  local status=$?
  [ -z "$marlet_pid" ] || kill "$marlet_pid" 2>/dev/null || true
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    for f in marlet.err service.out; do
      [ -s "$work/$f" ] && { echo "window test: $f was:" >&2; sed 's/^/  | /' "$work/$f" >&2; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window test: $*" >&2
  # What the screen showed, for whoever reads the failure.
  import -window root "$build/window-test-failure.png" 2>/dev/null &&
    echo "window test: the screen at the failure is $build/window-test-failure.png" >&2
  exit 1
}

# shellcheck source=../support/window_driving.sh
source "$(dirname "$0")/../support/window_driving.sh"

"$build/geocoder/service/marlet-geocoder" --index "$build/tests/geoservice/small.idx" \
  --listen "127.0.0.1:$port" >"$work/service.out" 2>&1 &
service_pid=$!
service_up() {
  grep -q "listening on http://127.0.0.1:$port\$" "$work/service.out" 2>/dev/null ||
    { kill -0 "$service_pid" 2>/dev/null && return 1; } ||
    fail "the service did not start on port $port: $(cat "$work/service.out")"
}
wait_for 10000 "the service on port $port" service_up

start_marlet "$build/tests/marlet_geoservice_loopback"
wait_for 10000 "the Marlet window" has_window Marlet
main=$(window_named Marlet)

# A lookup near the Eiffel Tower, typed with a space as a user might.
focus "$main"
xdotool key alt+l
xdotool type 48.8584
xdotool key alt+o
xdotool type -- " 2.2945"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $((WIDTH - 45)) 38 click 1
wait_for 10000 "the lookup's line" log_has "75007 <Lat:48.8584 Lon: 2.2945>"

# A batch: a point in Reykjavik, one in Sydney, one out of range, one at sea.
printf '64.1466,-21.9426\n-33.87,151.21\n91,0\n0,-140\n' >"$home/small.csv"
printf '\n101 <Lat:64.1466 Lon:-21.9426>\n2000 <Lat:-33.87 Lon:151.21>\nLookup failed (INVALID_REQUEST: the latitude "91" is out of range (-90 to 90)) <Lat:91 Lon:0>\nNo postal code <Lat:0 Lon:-140>' \
  >"$work/expected.txt"
focus "$main"
xdotool key alt+a
wait_for 10000 "the file dialog" has_window Open
focus "$(window_named Open)"
xdotool type -- "$home/small.csv"
xdotool key Return
wait_for 5000 "the file dialog to close" no_window Open
# Convert by a click on the button (second row, second button): right after the modal dialog
# closes, the window may not take a keyboard shortcut yet.
focus "$main"
sleep 0.2
xdotool mousemove --window "$main" 135 67 click 1
wait_for 20000 "marlet.txt on the Desktop" file_is "$home/Desktop/marlet.txt" "$work/expected.txt"

focus "$main"
xdotool key ctrl+q
exited() { ! kill -0 "$marlet_pid" 2>/dev/null; }
wait_for 5000 "the program to quit after Ctrl+Q" exited
status=0
wait "$marlet_pid" || status=$?
marlet_pid=
[ "$status" -eq 0 ] || fail "the program exited with status $status"

kill "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" -eq 0 ] || fail "the service exited with status $status"
echo "window test: passed (a lookup and a batch of 4 against marlet-geocoder on port $port)"
