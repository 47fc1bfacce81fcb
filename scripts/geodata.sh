#!/usr/bin/env bash
# Prints the path of the postal-code index that marlet-geocoder serves, building it first when it
# is missing or out of date. Everything but that path goes to standard error.
# Usage: scripts/geodata.sh [--preset NAME]   (the CMake preset that builds the index tool; release)
#
# The dump: MARLET_GEONAMES_DUMP when set; else ../shared/data/geonames-postal/allCountries.txt.gz
# beside the repository when it is there; else GeoNames' public export allCountries.zip,
# downloaded once into ${XDG_CACHE_HOME:-~/.cache}/marlet.
# The index: build/<preset>/geodata/postal-codes.idx, rebuilt when the dump or the tool changes.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=${2:?--preset needs a name}; shift 2 ;;
    --preset=*) preset=${1#--preset=}; shift ;;
    -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "geodata: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

say() { echo "geodata: $*" >&2; }
die() { say "$*"; exit 1; }

url=https://download.geonames.org/export/zip/allCountries.zip
cache=${XDG_CACHE_HOME:-$HOME/.cache}/marlet
shared=../shared/data/geonames-postal/allCountries.txt.gz

build_dir=build/$preset
tool=$build_dir/geocoder/marlet-geocoder-index
out_dir=$build_dir/geodata
index=$out_dir/postal-codes.idx

# The index tool, built quietly (its output would mix with the path on standard output).
cmake --preset "$preset" >&2 || die "cannot configure the build (preset $preset)"
cmake --build --preset "$preset" --target marlet-geocoder-index >&2 || die "cannot build marlet-geocoder-index"

mkdir -p "$out_dir"
exec 9>"$out_dir/.lock"
flock 9

# A fresh download is checked by building an index from it: a dump that does not parse is removed
# again, with what failed.
download() {
  command -v curl >/dev/null || die "no dump here and no curl to download $url"
  mkdir -p "$cache" || die "cannot create the cache folder $cache"
  say "downloading the GeoNames postal-code dump from $url into $cache"
  if ! curl -fL --retry 2 --connect-timeout 20 -o "$cache/allCountries.zip.part" "$url" >&2; then
    rm -f "$cache/allCountries.zip.part"
    die "the download of $url failed (see curl's message above); without network, set MARLET_GEONAMES_DUMP to a copy of the dump"
  fi
  if ! "$tool" -q "$cache/allCountries.zip.part" -o "$out_dir/check.idx" >&2; then
    rm -f "$cache/allCountries.zip.part" "$out_dir/check.idx"
    die "the downloaded file $url is not a GeoNames postal-code dump that parses (see above); removed it"
  fi
  rm -f "$out_dir/check.idx"
  mv "$cache/allCountries.zip.part" "$cache/allCountries.zip"
}

if [ -n "${MARLET_GEONAMES_DUMP:-}" ]; then
  dump=$MARLET_GEONAMES_DUMP
  [ -r "$dump" ] || die "MARLET_GEONAMES_DUMP names $dump, which cannot be read"
elif [ -r "$shared" ]; then
  dump=$shared
else
  dump=$cache/allCountries.zip
  [ -s "$dump" ] || download
fi

dump_id="$(realpath "$dump") $(stat -L -c '%s %Y' "$dump")"
tool_id=$(sha256sum "$tool" | cut -d' ' -f1)
stamp="dump $dump_id
tool $tool_id"
if [ -s "$index" ] && [ -f "$index.stamp" ] && [ "$(cat "$index.stamp")" = "$stamp" ]; then
  echo "$PWD/$index"
  exit 0
fi

say "building the postal-code index from $dump"
rm -f "$index.stamp"
"$tool" "$dump" -o "$index" >&2 || die "cannot build the index from $dump (see above)"
printf '%s\n' "$stamp" > "$index.stamp"
echo "$PWD/$index"
