#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, build/fuzz) and runs each for FUZZ_SECONDS seconds
# (default 60), all at once. Inputs found are kept in build/fuzz/corpus/<target>; a failing input
# is saved as build/fuzz/artifacts/<target>-crash-... and the script fails.
# Usage: FUZZ_SECONDS=600 scripts/fuzz.sh [reply|csv|lines|geoservice|geoindex ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reply csv lines geoservice geoindex)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

out=build/fuzz
mkdir -p "$out/artifacts" "$out/logs"

# Seeds: the service's real replies and small hand-made replies; small CSV texts.
seeds_for() {
  case "$1" in
    reply) echo "fuzz/corpus/reply tests/fixtures/geocoding" ;;
    csv | lines) echo "fuzz/corpus/csv" ;;
    geoservice) echo "fuzz/corpus/geoservice" ;;
    geoindex) echo "fuzz/corpus/geoindex" ;;
  esac
}
options_for() {
  case "$1" in
    reply) echo "-dict=fuzz/reply.dict -max_len=65536" ;;
    csv | lines) echo "-dict=fuzz/csv.dict -max_len=8192" ;;
    geoservice) echo "-dict=fuzz/geoservice.dict -max_len=4096" ;;
    geoindex) echo "-max_len=8192" ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  # shellcheck disable=SC2046
  "$out/fuzz/fuzz_$t" $(options_for "$t") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
      "$out/corpus/$t" $(seeds_for "$t") >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
    echo "fuzz_$t: ${runs:-?} inputs in ${seconds} s, no failure"
  else
    failed=1
    echo "fuzz_$t FAILED; its log ($out/logs/$t.log) ends:"
    tail -n 40 "$out/logs/$t.log"
  fi
done
exit $failed
