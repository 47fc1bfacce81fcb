#!/usr/bin/env bash
# Starts Marlet when there is a display to show its window on.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "marlet needs a display and none is set (DISPLAY, WAYLAND_DISPLAY): run it from a desktop session, or under a virtual one with 'xvfb-run -a make run'." >&2
  exit 1
fi
exec "$@"
