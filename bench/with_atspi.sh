#!/bin/sh
# with_atspi.sh PROGRAM [ARGS...], inside a D-Bus session (dbus-run-session): starts the
# accessibility bus as a desktop session does at login, then runs the program. Qt's bridge only
# joins a bus that is already there.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || exit 1
exec "$@"
