#!/usr/bin/env bash
# make run: Marlet's window on the local geocoding service.
#   1. a display is needed; without one, one line says so and nothing starts
#   2. the postal-code index, built once and cached (scripts/geodata.sh)
#   3. marlet-geocoder and a Marlet built against it (preset local, in build/local)
#   4. the service on its default port, checked to be marlet-geocoder before Marlet starts; a port
#      held by another program is one line and nothing starts
#   5. the service is shared: every window that `make run` opens uses the one service, which lives
#      while any of them is open and is stopped when the last one closes. A service that `make run`
#      did not start (one started by hand, or by the session's socket unit) is used and left alone.
# The release build (build/release) stays pointed at the Google service.
#
# MARLET_RUN_SERVICE, MARLET_RUN_INDEX, MARLET_RUN_PROGRAM and MARLET_RUN_PORT take the service,
# the index, the program and the port from the caller instead of building them (the tests use
# them); the program must then be built against that port.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "make run: $*" >&2; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "marlet needs a display and none is set (DISPLAY, WAYLAND_DISPLAY): run it from a desktop session, or under a virtual one with 'xvfb-run -a make run'." >&2
  exit 1
fi

build=build/local
port=${MARLET_RUN_PORT:-27850}

# True when what answers on the port is marlet-geocoder (its Server header says so).
ours_answers() {
  local line
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
  # In a subshell: a peer that has already closed gives SIGPIPE, which must not end this script.
  (printf 'HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3) 2>/dev/null || { exec 3<&-; return 1; }
  IFS= read -r -t 2 line <&3 || { exec 3<&-; return 1; }
  case "$line" in
    HTTP/1.?" "*) ;;
    *) exec 3<&-; return 1 ;;
  esac
  while IFS= read -r -t 2 line <&3; do
    line=${line%$'\r'}
    [ -n "$line" ] || break
    case "${line,,}" in
      "server: marlet-geocoder" | "server: marlet-geocoder/"*) exec 3<&-; return 0 ;;
    esac
  done
  exec 3<&-
  return 1
}
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if [ -n "${MARLET_RUN_PROGRAM:-}" ]; then
  service=${MARLET_RUN_SERVICE:?MARLET_RUN_PROGRAM needs MARLET_RUN_SERVICE}
  index=${MARLET_RUN_INDEX:?MARLET_RUN_PROGRAM needs MARLET_RUN_INDEX}
  program=$MARLET_RUN_PROGRAM
else
  index=$(scripts/geodata.sh --preset local)
  cmake --preset local >/dev/null
  cmake --build --preset local --target marlet marlet-geocoder
  service=$build/geocoder/service/marlet-geocoder
  program=$build/JSON/marlet
fi

# What the windows of `make run` share, per port: a lock that orders their starts and ends, a file
# that each open window holds a shared lock on, and the service's process id when a `make run`
# started it. In the session's private runtime folder, so that every clone of the repository on
# this desktop shares one service; else in the build tree.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
  state=$XDG_RUNTIME_DIR/marlet-run
else
  state=$build/run
fi
mkdir -p "$state"
chmod 700 "$state"
exec 8>>"$state/$port.lock"
exec 9>>"$state/$port.windows"
flock 8

service_pid_file=$state/$port.service
service_log=$state/$port.log
# The service that a `make run` started, when it is still that program.
started_service() {
  local pid
  pid=$(cat "$service_pid_file" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$service")" ] || return 1
  echo "$pid"
}

# Leaving: this window lets go, and when no other window of `make run` holds on, the service that
# a `make run` started is stopped.
leave() {
  local pid
  flock 8
  flock -u 9
  if flock -n -x 9; then
    if pid=$(started_service); then
      kill "$pid" 2>/dev/null || true
      # Until it has gone (a process that has ended no longer names its program), so that the
      # port is free when this returns.
      for _ in $(seq 250); do
        started_service >/dev/null || break
        sleep 0.02
      done
    fi
    rm -f "$service_pid_file"
  fi
  flock -u 8
}

if port_taken; then
  if ours_answers; then
    say "marlet-geocoder already answers on 127.0.0.1:$port; Marlet uses it"
  else
    say "port $port on 127.0.0.1 is held by another program, not marlet-geocoder: stop it and run again"
    exit 1
  fi
else
  # In a session of its own, so that it outlives this window when another still uses it, and a
  # Ctrl+C here does not reach it.
  rm -f "$service_pid_file"
  setsid "$service" --index "$index" --listen "127.0.0.1:$port" >"$service_log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$service_pid_file"
  for _ in $(seq 500); do
    grep -q "listening on" "$service_log" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$service_pid_file"
      say "marlet-geocoder did not start: $(tail -n 1 "$service_log")"
      exit 1
    fi
    sleep 0.02
  done
  if ! ours_answers; then
    kill "$pid" 2>/dev/null || true
    rm -f "$service_pid_file"
    say "the service on 127.0.0.1:$port does not answer as marlet-geocoder: $(tail -n 1 "$service_log")"
    exit 1
  fi
  say "$(head -n 1 "$service_log")"
fi
flock -s 9
flock -u 8
trap leave EXIT
trap 'exit 130' INT TERM

status=0
"$program" || status=$?
exit "$status"
