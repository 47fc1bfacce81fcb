#!/usr/bin/env bash
# The benchmarks: configure and build the optimised tree with them, then run each part, which
# prints its lines (all kept together in build/bench/bench-table.txt). The parts:
#   window    the driver's table for the program (extra arguments go to the driver)
#   geoindex  the postal-code index: build from the full dump on one core, open, search; and with
#             the four countries' postal areas: build, open, accuracy per country, the answer
#   geoservice  the local geocoding service: memory, start to first answer, load over keep-alive
#             next to the same HTTP layer serving a constant reply and to nginx serving the
#             service's own replies; the reply writer alone
#   bulk      the bulk lookup (marlet-geocoder lookup) on 10 million random land points, next to
#             the plain read-and-write floors, geopy on the local service and Python's csv module
# Usage: scripts/bench.sh [PART...] [DRIVER ARGUMENTS]   (every part when none is named)
#   e.g. scripts/bench.sh --sizes 1000,10000 --file-log-sizes 1000
#        scripts/bench.sh geoindex
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h|--help) sed -n '2,13s/^# \{0,1\}//p' "$0"; build/bench/bench/marlet_bench --help 2>/dev/null || true; exit 0 ;;
esac

all_parts=(window geoindex geoservice bulk)
parts=()
while [ $# -gt 0 ] && [[ "$1" != -* ]]; do
  case " ${all_parts[*]} " in
    *" $1 "*) parts+=("$1"); shift ;;
    *) echo "unknown part '$1' (${all_parts[*]})" >&2; exit 2 ;;
  esac
done
[ ${#parts[@]} -gt 0 ] || parts=("${all_parts[@]}")

targets=()
for part in "${parts[@]}"; do
  case "$part" in
    window) targets+=(marlet_bench) ;;
    geoindex) targets+=(marlet_bench_geoindex marlet_bench_geoareas) ;;
    geoservice) targets+=(marlet-geocoder marlet_bench_geoservice_constant marlet_bench_geoservice_writer) ;;
    bulk) targets+=(marlet-geocoder marlet_bench_bulk_points marlet_bench_bulk_floor) ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target "${targets[@]}" >&2
table=build/bench/bench-table.txt
: > "$table"
for part in "${parts[@]}"; do
  case "$part" in
    window) build/bench/bench/marlet_bench "$@" | tee -a "$table" ;;
    geoindex) { build/bench/bench/marlet_bench_geoindex; build/bench/bench/marlet_bench_geoareas; } | tee -a "$table" ;;
    geoservice)
      index=$(scripts/geodata.sh --preset bench)
      python3 bench/geoservice_bench.py build/bench/geocoder/service/marlet-geocoder \
        build/bench/bench/marlet_bench_geoservice_constant build/bench/bench/marlet_bench_geoservice_writer \
        "$index" | tee -a "$table" ;;
    bulk)
      index=$(scripts/geodata.sh --preset bench)
      /usr/bin/python3 bench/bulk_bench.py build/bench/geocoder/service/marlet-geocoder \
        build/bench/bench/marlet_bench_bulk_points build/bench/bench/marlet_bench_bulk_floor "$index" \
        build/bench/bulk | tee -a "$table" ;;
  esac
done
