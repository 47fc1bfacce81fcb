#!/usr/bin/env bash
# Runs inside an X session: the window test suites on the real display, then the smoke test.
set -euo pipefail
build=$1
export MARLET_TEST_ON_DISPLAY=1
unset QT_QPA_PLATFORM
for suite in $(cat "$build/tests/gui_suites.txt"); do
  echo "-- $suite"
  "$build/tests/$suite" --gtest_brief=1
done
if [ -x tests/smoke/smoke.sh ]; then
  tests/smoke/smoke.sh "$build"
fi
