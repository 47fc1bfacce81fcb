#!/usr/bin/env bash
# The whole suite, in stages, each timed:
#   format  the C++ files against .clang-format: fails with the list of those that differ
#   dev     configure, build, every test offscreen (the install test among them)
#   headless the local service, its index tool and their tests built and run with Qt, libcurl and
#           the widget stack hidden from CMake, as on a server that has none of them; the container
#           recipe's steps run without a container runtime
#   package the Debian packages (make package, lintian among it), installed into a scratch root by the
#           package test, and the service unit's sandbox rated by systemd-analyze
#   display the window tests again on a real X display (Xvfb) with the smoke test of the program
#   fuzz    a short run of each fuzz target (MARLET_TEST_FUZZ_SECONDS, default 10)
#   asan    every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the threaded tests (window suites, hand-off checks) built with ThreadSanitizer
# Usage: scripts/test.sh [stage ...]   (all stages when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format dev headless package display fuzz asan tsan)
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

stage_headless() {
  # A prefix where Qt's and curl's CMake packages and pkg-config files fail when asked for, first on
  # every search path: a find_package or pkg_check_modules of any of them in this build stops the
  # configure with the rule, instead of finding the system's copy.
  local poison=build/headless-poison rule="the headless service build must not use"
  rm -rf "$poison"
  for package in Qt6 Qt5 Qt CURL OpenGL X11; do
    mkdir -p "$poison/lib/cmake/$package"
    echo "message(FATAL_ERROR \"$rule $package\")" >"$poison/lib/cmake/$package/${package}Config.cmake"
    # Any version asked for matches, so a versioned search stops here too.
    printf 'set(PACKAGE_VERSION 999)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
      >"$poison/lib/cmake/$package/${package}ConfigVersion.cmake"
  done
  mkdir -p "$poison/pkgconfig"
  for module in libcurl Qt6Core Qt6Gui Qt6Widgets gl x11; do
    printf 'Name: %s\nDescription: %s %s\nVersion: 0\nRequires: %s-is-not-for-the-headless-build\n' \
      "$module" "$rule" "$module" "$module" >"$poison/pkgconfig/$module.pc"
  done
  rm -rf build/headless
  PKG_CONFIG_PATH="$PWD/$poison/pkgconfig" cmake --preset headless -DCMAKE_PREFIX_PATH="$PWD/$poison" \
    -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON >/dev/null
  cmake --build --preset headless --parallel "$jobs"
  # Nothing built links a library of the desktop.
  local linked
  linked=$(find build/headless -type f -perm -u+x -exec sh -c \
    'head -c 4 "$1" | grep -q ELF && readelf -d "$1" | grep NEEDED | grep -Ei "libQt|libcurl|libX11|libGL|libxcb" | sed "s|^|$1: |"' _ {} \;)
  if [ -n "$linked" ]; then
    echo "the headless build links desktop libraries:" >&2
    echo "$linked" >&2
    return 1
  fi
  ctest --preset headless
  # The container recipe's steps, run here as the image build runs them (no container runtime).
  tests/packaging/container_test.sh . tests/geoservice/data/small.txt build/headless/container
}

stage_package() {
  packaging/build.sh
  tests/packaging/package_test.sh build/package/packages build/package/test
  # The sandbox's exposure, 0 (none) to 10: the unit stays at 2 or below.
  systemd-analyze security --offline=true --threshold=20 build/package/packaging/units/marlet-geocoder.service | tail -n 1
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
    echo "unknown stage '$stage' (format, dev, headless, package, display, fuzz, asan, tsan)" >&2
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
