#!/bin/sh
# with_atspi.sh [--listener] PROGRAM [ARGS...], inside a D-Bus session (dbus-run-session): starts
# the accessibility bus as a desktop session does at login, then runs the program. Qt's bridge
# only joins a bus that is already there. With --listener, a client listens for every change on
# the bus first, as a screen reader does, so that the toolkit sends its events.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || exit 1
if [ "$1" = --listener ]; then
  shift
  /usr/bin/python3 "$(dirname "$0")/atspi_listener.py" &
  listener=$!
  sleep 1
  "$@"
  status=$?
  kill "$listener"
  exit $status
fi
exec "$@"
