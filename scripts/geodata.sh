#!/usr/bin/env bash
# Prints the path of the postal-code index that marlet-geocoder serves, building it first when it
# is missing or out of date. Everything but that path goes to standard error.
# Usage: scripts/geodata.sh [--preset NAME | --tool PATH --out DIR]
#   --preset NAME  the CMake preset that builds the index tool (default release); the index goes
#                  to build/NAME/geodata/postal-codes.idx
#   --tool PATH    an index tool already built, and --out DIR the folder for the index
# The dump: MARLET_GEONAMES_DUMP when set; else ../shared/data/geonames-postal/allCountries.txt.gz
# beside the repository when it is there; else GeoNames' public export allCountries.zip
# (MARLET_GEONAMES_URL to take it from elsewhere), downloaded once into
# ${XDG_CACHE_HOME:-~/.cache}/marlet. The index is rebuilt when the dump or the tool changes.
set -euo pipefail

preset=release
tool=
out_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=${2:?--preset needs a name}; shift 2 ;;
    --preset=*) preset=${1#--preset=}; shift ;;
    --tool) tool=${2:?--tool needs a path}; shift 2 ;;
    --out) out_dir=${2:?--out needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "geodata: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -n "$tool" ] && [ -z "$out_dir" ]; then
  echo "geodata: --tool needs --out DIR" >&2
  exit 2
fi
[ -z "$tool" ] || tool=$(realpath -m "$tool")
[ -z "$out_dir" ] || out_dir=$(realpath -m "$out_dir")
[ -z "${MARLET_GEONAMES_DUMP:-}" ] || MARLET_GEONAMES_DUMP=$(realpath -m "$MARLET_GEONAMES_DUMP")
cd "$(dirname "$0")/.."

say() { echo "geodata: $*" >&2; }
die() { say "$*"; exit 1; }

url=${MARLET_GEONAMES_URL:-https://download.geonames.org/export/zip/allCountries.zip}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/marlet
shared=../shared/data/geonames-postal/allCountries.txt.gz

if [ -z "$tool" ]; then
  tool=build/$preset/geocoder/marlet-geocoder-index
  out_dir=build/$preset/geodata
  # The index tool, its output on standard error (standard output is for the path alone).
  cmake --preset "$preset" >&2 || die "cannot configure the build (preset $preset)"
  cmake --build --preset "$preset" --target marlet-geocoder-index >&2 || die "cannot build marlet-geocoder-index"
fi
[ -x "$tool" ] || die "no index tool at $tool"
index=$out_dir/postal-codes.idx

mkdir -p "$out_dir"
exec 9>"$out_dir/.lock"
flock 9

# A download goes to a .part file first; it is checked by building the index from it, and kept
# only when that works.
download() {
  command -v curl >/dev/null || die "no dump here and no curl to download $url"
  mkdir -p "$cache" || die "cannot create the cache folder $cache"
  say "downloading the GeoNames postal-code dump from $url into $cache"
  if ! curl -fL --retry 2 --connect-timeout 20 -o "$cache/allCountries.zip.part" "$url" >&2; then
    rm -f "$cache/allCountries.zip.part"
    die "the download of $url failed (see curl's message above); without network, set MARLET_GEONAMES_DUMP to a copy of the dump"
  fi
}

downloaded=
if [ -n "${MARLET_GEONAMES_DUMP:-}" ]; then
  dump=$MARLET_GEONAMES_DUMP
  [ -r "$dump" ] || die "MARLET_GEONAMES_DUMP names $dump, which cannot be read"
elif [ -r "$shared" ]; then
  dump=$shared
else
  dump=$cache/allCountries.zip
  if [ ! -s "$dump" ]; then
    download
    downloaded=$dump
    dump=$dump.part
  fi
fi

stamp_of() { printf 'dump %s %s\ntool %s\n' "$(realpath "$1")" "$(stat -L -c '%s %Y' "$1")" "$(sha256sum "$tool" | cut -d' ' -f1)"; }
if [ -z "$downloaded" ] && [ -s "$index" ] && [ -f "$index.stamp" ] && [ "$(cat "$index.stamp")" = "$(stamp_of "$dump")" ]; then
  realpath "$index"
  exit 0
fi

say "building the postal-code index from $dump"
rm -f "$index.stamp"
if ! "$tool" "$dump" -o "$index" >&2; then
  if [ -n "$downloaded" ]; then
    rm -f "$dump"
    die "the file downloaded from $url is not a GeoNames postal-code dump that parses (see above); removed it"
  fi
  die "cannot build the index from $dump (see above)"
fi
if [ -n "$downloaded" ]; then
  mv "$dump" "$downloaded"
  dump=$downloaded
fi
stamp_of "$dump" > "$index.stamp"
realpath "$index"
