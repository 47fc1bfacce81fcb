#!/usr/bin/env bash
# Runs inside an X session: the window test suites on the real display, then the smoke test and
# the window against the local geocoding service.
set -euo pipefail
build=$1
export MARLET_TEST_ON_DISPLAY=1
unset QT_QPA_PLATFORM
# Qt wants a private runtime folder and warns on every start without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
for suite in $(cat "$build/tests/gui_suites.txt"); do
  echo "-- $suite"
  "$build/tests/$suite" --gtest_brief=1
done
if [ -x tests/smoke/smoke.sh ]; then
  tests/smoke/smoke.sh "$build"
fi
if [ -x tests/geoservice/window_test.sh ]; then
  tests/geoservice/window_test.sh "$build"
fi
