#!/usr/bin/env bash
# make package: the Debian packages marlet-geocoder and marlet, in build/package/packages, checked
# with lintian. The index is built (or taken from the cache) by scripts/geodata.sh and shipped in
# marlet-geocoder; the window is built against the local service, http://127.0.0.1:27850.
# Usage: packaging/build.sh [--no-lintian]
set -euo pipefail
cd "$(dirname "$0")/.."

lint=1
[ "${1:-}" = --no-lintian ] && lint=0
jobs=$(nproc 2>/dev/null || echo 4)

index=$(scripts/geodata.sh)
cmake --preset package -DMARLET_INSTALL_INDEX="$index" >/dev/null
cmake --build --preset package --parallel "$jobs"
rm -rf build/package/packages
(cd build/package && cpack --config CPackConfig.cmake >cpack.log) || { cat build/package/cpack.log >&2; exit 1; }
packages=(build/package/packages/*.deb)
if [ "$lint" = 1 ]; then
  # Errors fail the build; warnings are shown.
  lintian --fail-on error --no-tag-display-limit "${packages[@]}"
fi
printf '%s\n' "${packages[@]}"
