#!/usr/bin/env bash
# Writes the machine-readable copyright files of the two packages. The code is Apache-2.0; the
# index's data is under each of its sources' licences, and which sources an index holds is what the
# service says on its credit page (/) when it serves that index.
# Usage: copyright.sh SERVICE INDEX OUT_DIR   (writes OUT_DIR/marlet/copyright and
#                                              OUT_DIR/marlet-geocoder/copyright)
set -euo pipefail
service=$1 index=$2 out=$3

die() { echo "copyright.sh: $*" >&2; exit 1; }

# The credit page of the service on this index, from a port of its own.
log=$(mktemp)
"$service" --index "$index" --listen 127.0.0.1:0 >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
port=
for _ in $(seq 250); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$log")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || die "the service did not start: $(cat "$log")"
  sleep 0.02
done
[ -n "$port" ] || die "the service did not say where it listens: $(cat "$log")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
credit=$(cat <&3)
exec 3<&-
case "$credit" in
  "HTTP/1.1 200"*) ;;
  *) die "the service's credit page did not answer: $(printf '%s' "$credit" | head -n 1)" ;;
esac
# The page's text, after the header lines.
# The page's text after the header lines, without its opening paragraph of usage when it has one.
credit=$(printf '%s\n' "$credit" | tr -d '\r' | sed '1,/^$/d' | awk 'NR == 1 && /^marlet-geocoder:/ { usage = 1 } usage && /^$/ { usage = 0; next } !usage')
holds() { printf '%s' "$credit" | grep -Eq "$1"; }
holds 'GeoNames' || die "the credit page does not name GeoNames"
us=0 au=0 au25=0 fr=0 gb=0
holds 'Census Bureau|ZIP Code Tabulation' && us=1
holds 'Australian Bureau of Statistics' && au=1
holds 'CC BY 2\.5 AU' && au25=1
holds 'data\.gouv\.fr|Licence Ouverte' && fr=1
holds 'Wikipedia contributors' && gb=1

mkdir -p "$out/marlet" "$out/marlet-geocoder"
header() {
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Marlet

Files: *
Copyright: 2026 The Marlet authors
License: Apache-2.0
EOF
}
apache() {
  cat <<EOF

License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the "License"); you may not
 use this file except in compliance with the License. You may obtain a copy of
 the License at https://www.apache.org/licenses/LICENSE-2.0
 .
 Unless required by applicable law or agreed to in writing, software
 distributed under the License is distributed on an "AS IS" BASIS, WITHOUT
 WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied. See the
 License for the specific language governing permissions and limitations under
 the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0 can
 be found in "/usr/share/common-licenses/Apache-2.0".
EOF
}

{ header; apache; } >"$out/marlet/copyright"

# The index: one paragraph, since one file holds every source's data, under the licences of all of
# them; with the GB areas (share-alike) the index as a whole is shared under CC BY-SA 3.0.
licence=CC-BY-4.0
copyright=" GeoNames (geonames.org)
 Royal Mail copyright and database right (United Kingdom postal codes)
 Crown copyright and database right (United Kingdom National Statistics data)"
if [ $us = 1 ]; then
  licence="$licence and public-domain"
  copyright="$copyright
 U.S. Census Bureau (ZIP Code Tabulation Areas, public domain)"
fi
if [ $au = 1 ]; then
  # The shared ABS areas of 2011 are CC BY 2.5 AU; the ABS's later releases are CC BY 4.0.
  [ $au25 = 0 ] || licence="$licence and CC-BY-2.5-AU"
  copyright="$copyright
 Commonwealth of Australia (Australian Bureau of Statistics)"
fi
if [ $fr = 1 ]; then
  licence="$licence and Etalab-1.0"
  copyright="$copyright
 data.gouv.fr (\"Fond de carte des codes postaux\")"
fi
if [ $gb = 1 ]; then
  licence="CC-BY-SA-3.0 and $licence"
  copyright="$copyright
 Wikipedia contributors (United Kingdom postcode district boundaries)"
fi
# The credit, as the service shows it beside its answers, one field line a line.
comment=$(printf '%s\n' "$credit" | sed 's/^$/./; s/^/ /')
if [ $gb = 1 ]; then
  comment="$comment
 .
 The index is an adaptation of the United Kingdom's postcode district
 boundaries (CC BY-SA 3.0): the index as a whole is shared under CC BY-SA 3.0
 (or a compatible later version), with the credits above. The programs are a
 separate work under the Apache License 2.0."
fi

{
  header
  cat <<EOF

Files: usr/share/marlet/postal-codes.index
Copyright:$copyright
License: $licence
Comment:
$comment
EOF
  apache
  cat <<EOF

License: CC-BY-4.0
 Creative Commons Attribution 4.0 International.
 https://creativecommons.org/licenses/by/4.0/legalcode
 .
 Who ships the data or shows results from it credits GeoNames, links the
 licence and says the data was changed.
EOF
  [ $us = 0 ] || cat <<EOF

License: public-domain
 Works of the United States Government are in the public domain (17 U.S.C.
 105). No conditions apply; credit is customary.
EOF
  [ $au25 = 0 ] || cat <<EOF

License: CC-BY-2.5-AU
 Creative Commons Attribution 2.5 Australia.
 https://creativecommons.org/licenses/by/2.5/au/legalcode
 .
 Who ships the data or shows results from it credits the Australian Bureau of
 Statistics, names this licence with its link and says the data was changed.
EOF
  [ $fr = 0 ] || cat <<EOF

License: Etalab-1.0
 Licence Ouverte / Open Licence (Etalab).
 https://www.etalab.gouv.fr/licence-ouverte-open-licence
 .
 Who ships the data or shows results from it names the source and the date of
 its last update.
EOF
  [ $gb = 0 ] || cat <<EOF

License: CC-BY-SA-3.0
 Creative Commons Attribution-ShareAlike 3.0 Unported.
 https://creativecommons.org/licenses/by-sa/3.0/legalcode
 .
 Who passes on the data or an adaptation of it keeps this notice and the
 licence link with it, credits the Wikipedia contributors, says it was changed,
 offers the adaptation under the same licence and adds no terms or technical
 measures that restrict it.
EOF
} >"$out/marlet-geocoder/copyright"
