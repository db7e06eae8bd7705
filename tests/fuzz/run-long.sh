#!/bin/bash
# Runs the fuzz targets for longer than CTest does, by hand.
#
#   tests/fuzz/run-long.sh [-t seconds] [-j parallel] [-b build-dir] [target...]
#
# Each target (default: all) runs for the given time (default 600 s) from its
# committed corpus; what it finds is kept in <build-dir>/fuzz-long/<target>/
# (corpus/, log and crash-* files), so a second run goes on from there. The
# build dir must be configured with -DZETROVAN_BUILD_FUZZ=ON and built.
set -eu

seconds=600
parallel=4
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/../.." && pwd)/build-fuzz
while getopts t:j:b: option; do
  case $option in
  t) seconds=$OPTARG ;;
  j) parallel=$OPTARG ;;
  b) build=$(cd "$OPTARG" && pwd) ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- linereader fields number parsezip loader citylist misses settings formatcoordinate

# The longest input of each target, as in CMakeLists.txt.
max_len() {
  case $1 in
  fields | parsezip | misses) echo 1024 ;;
  number) echo 2048 ;;
  formatcoordinate) echo 16 ;;
  *) echo 4096 ;;
  esac
}

run_one() {
  name=$1
  work=$build/fuzz-long/$name
  mkdir -p "$work/corpus"
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$here/corpus/$name" >"$work/log" 2>&1; then
    echo "fuzz_$name: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs in ${seconds} s"
  else
    echo "fuzz_$name: FAILED, see $work/log and $work/crash-*"
    return 1
  fi
}

for name in "$@"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "no $build/fuzz/fuzz_$name: build with -DZETROVAN_BUILD_FUZZ=ON" >&2; exit 2; }
done

failed=0
running=0
for name in "$@"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
