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
# ${XDG_CACHE_HOME:-~/.cache}/marlet.
# The postal areas: ../shared/data/postal-areas/*/*-postal-areas.geojsonl.gz beside the repository
# when there, each with the credit its README gives; else the official files a user put in
# ${XDG_CACHE_HOME:-~/.cache}/marlet/areas (see the README: the Census ZCTA shapefile
# tl_20*_us_zcta5*.zip, the ABS POA shapefile POA_20*_AUST_GDA*.zip, and GeoJSON lines
# *.geojsonl.gz with postal_code and country); else none, said in one line.
# The index is rebuilt when the dump, an area file or the tool changes.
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
    -h|--help) sed -n '2,21s/^# \{0,1\}//p' "$0"; exit 0 ;;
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
shared_areas=../shared/data/postal-areas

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

# The credit a postal-area README asks to be shown: its quoted text, and the licence's link when
# the text does not give it.
credit_of() {
  local text link
  text=$(sed -n 's/^ *> \{0,1\}//p' "$1" | tr '\n' ' ' | sed 's/\[License\](\([^)]*\))/License: \1/g; s/  */ /g; s/ $//')
  link=$(sed -n '/^## Licence/,/^## /p' "$1" | grep -o 'https://[^ ),]*' | head -1)
  link=${link%.}
  if [ -n "$link" ] && [[ "$text" != *"$link"* ]]; then text="$text Licence: $link"; fi
  printf '%s' "$text"
}

# The area files and the index tool's arguments for them.
areas=()
area_files=()
add_area() { area_files+=("$1"); shift; areas+=("$@"); }
for f in "$shared_areas"/*/*-postal-areas.geojsonl.gz; do
  [ -r "$f" ] || continue
  readme=$(dirname "$f")/README.md
  credit=
  [ -r "$readme" ] && credit=$(credit_of "$readme")
  add_area "$f" --area-code-field postal_code --area-country-field country --area-country '' \
    --area-credit "$credit" --areas "$f"
done
if [ ${#area_files[@]} -eq 0 ] && [ -d "$cache/areas" ]; then
  for f in "$cache"/areas/tl_20*_us_zcta5*.zip; do
    [ -r "$f" ] || continue
    year=$(basename "$f" | sed 's/^tl_\(20[0-9]*\)_.*/\1/')
    add_area "$f" --area-code-field "ZCTA5CE${year#20}" --area-country US \
      --area-credit "ZIP Code Tabulation Areas $year: U.S. Census Bureau, TIGER/Line (public domain)." --areas "$f"
  done
  for f in "$cache"/areas/POA_20*_AUST_GDA*.zip; do
    [ -r "$f" ] || continue
    year=$(basename "$f" | sed 's/^POA_\(20[0-9]*\)_.*/\1/')
    add_area "$f" --area-code-field "POA_CODE${year#20}" --area-country AU \
      --area-credit "Postal area boundaries: based on Australian Bureau of Statistics data (ASGS, Postal Areas $year), CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/)." \
      --areas "$f"
  done
  for f in "$cache"/areas/*.geojsonl.gz; do
    [ -r "$f" ] || continue
    add_area "$f" --area-code-field postal_code --area-country-field country --area-country '' \
      --area-credit "Postal areas: $(basename "$f")" --areas "$f"
  done
fi

stamp_of() {
  printf 'dump %s %s\ntool %s\n' "$(realpath "$1")" "$(stat -L -c '%s %Y' "$1")" "$(sha256sum "$tool" | cut -d' ' -f1)"
  local f
  for f in "${area_files[@]}"; do printf 'areas %s %s\n' "$(realpath "$f")" "$(stat -L -c '%s %Y' "$f")"; done
  printf 'arguments %s\n' "$(printf '%s\037' "${areas[@]}" | sha256sum | cut -d' ' -f1)"
}
if [ -z "$downloaded" ] && [ -s "$index" ] && [ -f "$index.stamp" ] && [ "$(cat "$index.stamp")" = "$(stamp_of "$dump")" ]; then
  realpath "$index"
  exit 0
fi

if [ ${#area_files[@]} -gt 0 ]; then
  say "building the postal-code index from $dump with the postal areas of ${area_files[*]}"
else
  say "building the postal-code index from $dump without postal areas (none in $shared_areas or $cache/areas): answers by the nearest code's centre alone"
fi
rm -f "$index.stamp"
if ! "$tool" "$dump" "${areas[@]}" -o "$index" >&2; then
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
