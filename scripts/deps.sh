#!/usr/bin/env bash
# Installs the Debian packages Marlet needs to build, test and run, when any is missing.
# Usage: scripts/deps.sh [build|test|bench|format|package]
set -euo pipefail

kind=${1:-build}
# librsvg2-bin renders the 256x256 icon that `cmake --install` puts beside the SVG one;
# ca-certificates is the store that HTTPS to the service is verified against.
packages=(cmake make g++ pkg-config qt6-base-dev libqt6opengl6-dev qt6-tools-dev qt6-tools-dev-tools
          libyajl-dev libcurl4-openssl-dev libgl-dev librsvg2-bin ca-certificates)
case "$kind" in
  format)
    # Only the formatter: `make format` needs nothing else.
    packages=(clang-format-14) ;;
  test|bench)
    # clang 14 with its sanitizer and libFuzzer runtimes (libclang-rt-14-dev) builds the asan, tsan
    # and fuzz presets; desktop-file-utils checks the installed desktop entry; cpp-httplib (built
    # with OpenSSL) and libssl-dev make the tests' HTTPS service and its certificate authority;
    # clang-format-14 checks the C++ files against .clang-format.
    packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth xdotool x11-utils
               imagemagick clang-14 libclang-rt-14-dev desktop-file-utils binutils
               libcpp-httplib-dev libssl-dev clang-format-14) ;;
esac

# The local geocoding service: Boost.Beast (header-only) for its HTTP layer; zlib and libzip read
# the postal-code dumps, iso-codes names their countries, curl downloads the dump where none is
# here; geopy, a client of the same format, in its tests; wrk for its load benchmark. GDAL/OGR
# reads the postal-area files (GeoJSON lines through gzip, and the official shapefiles) for the
# index tool alone; the service never links it. libcsv reads the delimited text of the bulk lookup
# (marlet-geocoder lookup).
[ "$kind" = format ] || packages+=(libboost-dev zlib1g-dev libzip-dev iso-codes curl libgdal-dev libcsv-dev)
case "$kind" in
  test) packages+=(python3-geopy) ;;
  # nginx is the floor the service's load is measured against (the benchmark runs its own, on
  # loopback); rapidjson-dev is the general writer its reply writer is measured against; nanoflann
  # is the k-d tree the index's search is measured against.
  # GNU time reads the bulk lookup's peak memory.
  bench) packages+=(python3-geopy wrk nginx rapidjson-dev time libnanoflann-dev) ;;
esac
# The Debian packages: dpkg-dev's dpkg-shlibdeps gives their dependencies, lintian checks them,
# fakeroot lets the package test install them into a scratch root without root; systemd's
# systemd-analyze rates the service unit's sandbox (nothing of systemd runs for it).
case "$kind" in
  test|package) packages+=(dpkg-dev lintian fakeroot systemd) ;;
esac
# The paced benchmark runs the window under Xvfb with the accessibility bus of a D-Bus session and
# a listener on it, as a screen reader is.
[ "$kind" = bench ] && packages+=(at-spi2-core dbus-daemon dbus-bin python3-pyatspi)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Missing packages (${missing[*]}) and no sudo: install them as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Debian's nginx starts its default site on port 80 of every interface as it is installed. The
# benchmark runs an nginx of its own on loopback and needs none: one installed here is stopped
# and kept from starting with the machine.
for p in "${missing[@]}"; do
  if [ "$p" = nginx ] && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    "${sudo[@]}" systemctl disable --now nginx.service >/dev/null 2>&1 || true
    echo "deps: stopped and disabled the system's nginx service, which the benchmark does not use"
  fi
done
