#!/usr/bin/env bash
# make run: Marlet's window on the local geocoding service.
#   1. a display is needed; without one, one line says so and nothing starts
#   2. the postal-code index, built once and cached (scripts/geodata.sh)
#   3. marlet-geocoder and a Marlet built against it (preset local, in build/local)
#   4. the service on its default port, checked to be ours before Marlet starts; the service is
#      stopped again when Marlet ends
# The release build (build/release) stays pointed at the Google service.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "marlet needs a display and none is set (DISPLAY, WAYLAND_DISPLAY): run it from a desktop session, or under a virtual one with 'xvfb-run -a make run'." >&2
  exit 1
fi

build=build/local
port=27850
say() { echo "make run: $*" >&2; }

# True when what answers on the port is marlet-geocoder (its Server header says so).
ours_answers() {
  local line
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
  printf 'HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3 2>/dev/null || { exec 3<&-; return 1; }
  while IFS= read -r -t 2 line <&3; do
    line=${line%$'\r'}
    [ -n "$line" ] || break
    case "${line,,}" in
      "server: marlet-geocoder"*) exec 3<&-; return 0 ;;
    esac
  done
  exec 3<&-
  return 1
}
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

index=$(scripts/geodata.sh --preset local)
cmake --preset local >/dev/null
cmake --build --preset local --target marlet marlet-geocoder

service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -f "${service_log:-}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if port_taken; then
  if ours_answers; then
    say "marlet-geocoder already answers on 127.0.0.1:$port; Marlet uses it"
  else
    say "port $port on 127.0.0.1 is held by another program, not marlet-geocoder: stop it and run again"
    exit 1
  fi
else
  service_log=$(mktemp)
  "$build/geocoder/service/marlet-geocoder" --index "$index" --listen "127.0.0.1:$port" >"$service_log" 2>&1 &
  service_pid=$!
  for _ in $(seq 500); do
    grep -q "listening on" "$service_log" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      service_pid=
      say "marlet-geocoder did not start: $(tail -n 1 "$service_log")"
      exit 1
    fi
    sleep 0.02
  done
  if ! ours_answers; then
    say "the service on 127.0.0.1:$port does not answer as marlet-geocoder: $(tail -n 1 "$service_log")"
    exit 1
  fi
  say "$(head -n 1 "$service_log")"
fi

status=0
"$build/JSON/marlet" || status=$?
exit "$status"
