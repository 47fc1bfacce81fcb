#!/bin/sh
# The service's build in the container image (packaging/Containerfile), which its test also runs:
# the service and the index tool without the window, the index, and the three installed under
# STAGE/usr, stripped.
# Usage: packaging/container-build.sh SRC BUILD STAGE   (MARLET_GEONAMES_DUMP as scripts/geodata.sh)
set -eu
src=$1 build=$2 stage=$3
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARLET_BUILD_APP=OFF -DMARLET_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target marlet-geocoder marlet-geocoder-index
index=$("$src/scripts/geodata.sh" --tool "$build/geocoder/marlet-geocoder-index" --out "$build/geodata")
cmake "$build" -DMARLET_INSTALL_INDEX="$index" >/dev/null
DESTDIR="$stage" cmake --install "$build" --strip >/dev/null
