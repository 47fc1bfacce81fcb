#!/bin/sh
# Runs the planted race and passes only when ThreadSanitizer reports it, naming both writers.
# The suppressions and options come from the test's environment, the same as every other test's.
prog=$1
out=$("$prog" race 2>&1)
status=$?
printf '%s\n' "$out"
case "$out" in
  *"WARNING: ThreadSanitizer: data race"*) ;;
  *) echo "FAIL: the planted race was not reported (exit status $status)"; exit 1 ;;
esac
for writer in plantedStepWrite plantedWorkerWrite; do
  case "$out" in
    *"$writer"*) ;;
    *) echo "FAIL: the report does not name $writer"; exit 1 ;;
  esac
done
echo "planted race reported"
