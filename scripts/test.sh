#!/usr/bin/env bash
# The whole suite: configure, build, every test offscreen, then the window tests again on a real
# X display (Xvfb) with the smoke test of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

echo "== on an X display (Xvfb)"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" scripts/on-display.sh build/dev
