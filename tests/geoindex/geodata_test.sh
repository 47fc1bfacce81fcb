#!/usr/bin/env bash
# scripts/geodata.sh as `make run` uses it, on dumps of the test's own; the downloads come from a
# server on loopback. Usage: geodata_test.sh INDEX_TOOL GEODATA_SCRIPT
set -euo pipefail
tool=$1
script=$2
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY MARLET_GEONAMES_DUMP
export XDG_CACHE_HOME=$work/cache

# A copy of the script in a tree of its own, with no shared dump beside it.
mkdir -p "$work/repo/scripts" "$work/www"
cp "$script" "$work/repo/scripts/geodata.sh"
geodata() { "$work/repo/scripts/geodata.sh" --tool "$tool" --out "$work/index" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2; exit 1; }
line() { printf '%s\t%s\t%s\t\t\t\t\t\t\t%s\t%s\t\n' "$@"; }
index=$(realpath -m "$work/index/postal-codes.idx")

echo "-- an explicit dump: the path alone on standard output, built once, again when the dump changes"
line AD AD100 Canillo 42.5833 1.6667 > "$work/AD.txt"
line AD AD200 Encamp 42.5333 1.6333 >> "$work/AD.txt"
out=$(MARLET_GEONAMES_DUMP=$work/AD.txt geodata 2>"$work/err") || fail "exit status $?"
[ "$out" = "$index" ] || fail "printed '$out', not the index's path"
[ -s "$index" ] || fail "no index"
grep -q "building the postal-code index" "$work/err" || fail "did not say it builds"
grep -q "2 postal codes" "$work/err" || fail "no summary"
out=$(MARLET_GEONAMES_DUMP=$work/AD.txt geodata 2>"$work/err") || fail "second run: exit status $?"
[ "$out" = "$index" ] || fail "second run printed '$out'"
! grep -q "building" "$work/err" || fail "rebuilt an index that was up to date"
touch -d '2001-02-03 04:05:06' "$work/AD.txt"
MARLET_GEONAMES_DUMP=$work/AD.txt geodata >/dev/null 2>"$work/err" || fail "third run: exit status $?"
grep -q "building" "$work/err" || fail "did not rebuild after the dump changed"
rm -f "$work/err"
if MARLET_GEONAMES_DUMP=$work/none.txt geodata >/dev/null 2>"$work/err"; then fail "a missing dump passed"; fi
grep -q "cannot be read" "$work/err" || fail "no reason for a missing dump"

echo "-- MARLET_GEONAMES_DUMP wins over the shared dump beside the repository"
mkdir -p "$work/shared/data/geonames-postal"
{ line AD AD100 Canillo 42.5833 1.6667; line AD AD200 Encamp 42.5333 1.6333; line AD AD300 Ordino 42.5561 1.5331; } |
  gzip -c > "$work/shared/data/geonames-postal/allCountries.txt.gz"
rm -rf "$work/index"
MARLET_GEONAMES_DUMP=$work/AD.txt geodata >/dev/null 2>"$work/err" || fail "exit status $?"
grep -q "from $work/AD.txt" "$work/err" || fail "did not build from MARLET_GEONAMES_DUMP"
grep -q "2 postal codes" "$work/err" || fail "the shared dump won over MARLET_GEONAMES_DUMP"
geodata >/dev/null 2>"$work/err" || fail "exit status $?"
grep -q "3 postal codes" "$work/err" || fail "did not take the shared dump without MARLET_GEONAMES_DUMP"

echo "-- the shared postal areas go into the index, with their README's credit; without them, one line says so"
grep -q "without postal areas" "$work/err" || fail "did not say the index has no areas"
mkdir -p "$work/shared/data/postal-areas/AD"
printf '%s\n' '{"type":"Feature","properties":{"postal_code":"AD100","country":"AD"},"geometry":{"type":"Polygon","coordinates":[[[1.6,42.55],[1.7,42.55],[1.7,42.6],[1.6,42.55]]]}}' |
  gzip -c > "$work/shared/data/postal-areas/AD/AD-postal-areas.geojsonl.gz"
cat > "$work/shared/data/postal-areas/AD/README.md" <<'MD'
# AD postal areas
## Licence and duties
- Test licence, https://example.org/licence/. Text to show:
  > Test areas of Andorra, CC BY-SA 3.0,
  > [License](https://example.org/licence/).
## Processing
MD
geodata >/dev/null 2>"$work/err" || fail "exit status $?"
grep -q "with the postal areas of" "$work/err" || fail "did not say it builds with the areas"
grep -q "1 postal areas" "$work/err" || fail "the index has no areas"
grep -aq "Test areas of Andorra, CC BY-SA 3.0, License: https://example.org/licence/." "$index" ||
  fail "the README's credit is not in the index"
geodata >/dev/null 2>"$work/err" || fail "exit status $?"
! grep -q "building" "$work/err" || fail "rebuilt an index that was up to date"
touch -d '2001-02-03 04:05:06' "$work/shared/data/postal-areas/AD/AD-postal-areas.geojsonl.gz"
geodata >/dev/null 2>"$work/err" || fail "exit status $?"
grep -q "building" "$work/err" || fail "did not rebuild after an area file changed"
rm -rf "$work/shared"

echo "-- a changed index tool: the index is built again"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$tool" > "$work/tool.sh"
chmod +x "$work/tool.sh"
retool() { MARLET_GEONAMES_DUMP=$work/AD.txt "$work/repo/scripts/geodata.sh" --tool "$work/tool.sh" --out "$work/index" "$@"; }
retool >/dev/null 2>"$work/err" || fail "exit status $?"
retool >/dev/null 2>"$work/err" || fail "exit status $?"
! grep -q "building" "$work/err" || fail "rebuilt with the same tool"
echo "# another build" >> "$work/tool.sh"
retool >/dev/null 2>"$work/err" || fail "exit status $?"
grep -q "building" "$work/err" || fail "did not rebuild after the tool changed"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MARLET_GEONAMES_URL=http://127.0.0.1:$port/allCountries.zip

echo "-- no dump and no server: says the download failed"
rm -rf "$work/index"
if out=$(geodata 2>"$work/err"); then fail "passed without a dump"; fi
[ -z "$out" ] || fail "printed '$out' on failure"
grep -q "the download of $MARLET_GEONAMES_URL failed" "$work/err" || fail "did not say the download failed"
[ -z "$(ls -A "$work/cache/marlet" 2>/dev/null)" ] || fail "left a file in the cache"

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

echo "-- a download that is not a dump: refused and removed"
echo "<html>sign in to the hotel's network</html>" > "$work/www/allCountries.zip"
if geodata >/dev/null 2>"$work/err"; then fail "a page for a dump passed"; fi
grep -q "is not a GeoNames postal-code dump that parses" "$work/err" || fail "did not say what failed"
[ -z "$(ls -A "$work/cache/marlet")" ] || fail "kept the bad download: $(ls "$work/cache/marlet")"

echo "-- a good download: kept in the cache, indexed, not downloaded again"
rm "$work/www/allCountries.zip"
python3 - "$work/www/allCountries.zip" "$work/AD.txt" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[2], "allCountries.txt")
    z.writestr("readme.txt", "GeoNames postal codes\n")
PY
out=$(geodata 2>"$work/err") || fail "exit status $?"
[ "$out" = "$index" ] || fail "printed '$out'"
grep -q "downloading" "$work/err" || fail "did not say it downloads"
[ -s "$work/cache/marlet/allCountries.zip" ] || fail "the download is not in the cache"
kill "$server"
wait "$server" 2>/dev/null || true
server=
out=$(geodata 2>"$work/err") || fail "run without the server: exit status $?"
[ "$out" = "$index" ] || fail "printed '$out'"
! grep -q "downloading\|building" "$work/err" || fail "downloaded or built again"
echo "geodata: all passed"
