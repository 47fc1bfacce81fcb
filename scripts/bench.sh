#!/usr/bin/env bash
# The benchmarks: configure and build the optimised tree with them, then run the driver, which
# prints the table (also kept in build/bench/bench-table.txt). Extra arguments go to the driver,
# e.g. scripts/bench.sh --sizes 1000,10000 --file-log-sizes 1000
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench --target marlet_bench >&2
build/bench/bench/marlet_bench "$@" | tee build/bench/bench-table.txt
