#!/usr/bin/env bash
# The whole suite, in stages, each timed:
#   format  the C++ files against .clang-format: fails with the list of those that differ
#   dev     configure, build, every test offscreen (the install test among them)
#   display the window tests again on a real X display (Xvfb) with the smoke test of the program
#   fuzz    a short run of each fuzz target (MARLET_TEST_FUZZ_SECONDS, default 10)
#   asan    every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the threaded tests (window suites, hand-off checks) built with ThreadSanitizer
# Usage: scripts/test.sh [stage ...]   (all stages when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format dev display fuzz asan tsan)
jobs=$(nproc 2>/dev/null || echo 4)

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --parallel "$jobs"
}

stage_format() {
  scripts/format.sh --check
}

stage_dev() {
  build dev
  ctest --preset dev
}

stage_display() {
  build dev
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" scripts/on-display.sh build/dev
}

stage_fuzz() {
  FUZZ_SECONDS=${MARLET_TEST_FUZZ_SECONDS:-10} scripts/fuzz.sh
}

stage_asan() {
  build asan
  ctest --preset asan
}

stage_tsan() {
  build tsan
  # The suites where workers and the UI thread meet: the window suites (label gui) and the
  # hand-off checks (label threads). The rest is single-threaded and already ran twice.
  ctest --preset tsan -L 'gui|threads'
}

times=()
current=""
report() {
  if [ -n "$current" ]; then
    times+=("$(printf '%-8s %4d s  FAILED' "$current" $(($(date +%s) - start)))")
  fi
  echo "== time per stage"
  for t in "${times[@]}"; do echo "   $t"; done
}
trap report EXIT

for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "unknown stage '$stage' (format, dev, display, fuzz, asan, tsan)" >&2
    exit 2
  fi
done
for stage in "${stages[@]}"; do
  echo "== $stage"
  current=$stage
  start=$(date +%s)
  # Not in a condition, so a failing step inside the stage ends the run at once.
  "stage_$stage"
  times+=("$(printf '%-8s %4d s' "$stage" $(($(date +%s) - start)))")
  current=""
done
