#!/usr/bin/env bash
# The companion's `cities` against DuckDB's answer to the same query, each as a whole process on
# the same generated databases: one run of ours, then one of DuckDB's, then `cat FILE` (the
# floor: reading the file), and so on; medians of wall time, CPU time (user + system) and peak
# resident memory, and the median of the ratios pair by pair. Then the same once more with all
# three on two cores (taskset -c 0,1).
# Optional, and not part of the tests.
#
#   bench/peers/duckdb-vs-cities.sh [BUILD]
#
# BUILD is a build folder with zetrovan-cli and zetrovan-gen-db (default build-bench, see
# bench/README.md). Settings, from the environment:
#   SIZES        line counts, separated by commas (default 42000,1000000,10000000)
#   RUNS         counted runs of each program per size and pass (default 5), after one
#                warm-up run of each
#   THREADS      a thread count for both programs in the all-core pass (default: each
#                program's own, all cores)
#   PEER_DIR     where DuckDB's npm package is installed (default BUILD/peers)
#   ZETROVAN_BENCH_DIR  where the databases are, as for zetrovan-bench (default
#                $TMPDIR/zetrovan-bench); missing ones are generated there
#
# Needs Node.js with npm (the package @duckdb/node-api is installed into PEER_DIR, nowhere
# else), /usr/bin/time (Debian's package time) and taskset (util-linux).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" 2>/dev/null && pwd) || {
  echo "no build folder ${1:-$root/build-bench}; see bench/README.md" >&2
  exit 2
}
cli=$build/bin/zetrovan-cli
generator=$build/bin/zetrovan-gen-db
sizes=${SIZES:-42000,1000000,10000000}
runs=${RUNS:-5}
threads=${THREADS:-}
peers=${PEER_DIR:-$build/peers}
data=${ZETROVAN_BENCH_DIR:-${TMPDIR:-/tmp}/zetrovan-bench}
duckdb_version=1.5.6-r.1
# The generator version in zetrovan-bench's file names (kGeneratorVersion), so that both
# measure the same files.
generator_version=1

for program in "$cli" "$generator"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the targets zetrovan-cli and zetrovan-gen-db first (bench/README.md)" >&2
    exit 2
  fi
done
for tool in node npm /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

# Whether the companion takes a thread count; without it every run of ours is single-threaded.
cli_threads=no
if "$cli" --help 2>&1 | grep -q -- '--threads'; then
  cli_threads=yes
fi

if [ ! -f "$peers/node_modules/@duckdb/node-api/package.json" ]; then
  echo "installing @duckdb/node-api@$duckdb_version into $peers" >&2
  mkdir -p "$peers"
  npm install --prefix "$peers" --no-save --no-audit --no-fund --loglevel=error \
    "@duckdb/node-api@$duckdb_version" >&2
fi
# Node finds the package from the script's own folder.
cp "$here/duckdb-cities.mjs" "$peers/duckdb-cities.mjs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure OUTFILE COMMAND...: runs COMMAND with its output thrown away and appends
# "wall cpu peak_kb" to OUTFILE: the wall time read from the clock around it (GNU time's own
# has only hundredths), CPU time and peak from GNU time.
measure() {
  local out=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$scratch/time" "$@" >/dev/null
  end=$(date +%s%N)
  awk -v wall="$(((end - start) / 1000))" '{ printf "%.6f %.2f %s\n", wall / 1e6, $1 + $2, $3 }' "$scratch/time" >>"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# column FILE N: the median of column N of FILE.
column() { awk -v n="$2" '{ print $n }' "$1" | median; }

# ratios A B N: the median of the ratios A/B of column N, line by line.
ratios() { paste -d' ' "$1" "$2" | awk -v n="$3" '{ print ($(n + 3) > 0 ? $n / $(n + 3) : "inf") }' | median; }

# pass TITLE PREFIX... : one table; PREFIX (taskset and its cores, or nothing) runs before
# both programs, and the thread counts come from ours_args and duck_args.
pass() {
  local title=$1; shift
  echo
  echo "$title"
  printf '%11s | %9s %9s %6s | %9s %9s %6s | %9s %9s | %7s %8s\n' lines "ours s" "DuckDB s" ratio \
    "ours CPU" "DuckDB" ratio "ours MiB" "DuckDB" "cat s" "ours/cat"
  local lines file
  for lines in ${sizes//,/ }; do
    file=$data/zipdb-v$generator_version-seed1-$lines.csv
    : >"$scratch/ours"
    : >"$scratch/duck"
    : >"$scratch/cat"
    "$@" "$cli" cities "${ours_args[@]}" "$file" >/dev/null
    "$@" node "$peers/duckdb-cities.mjs" "$file" "${duck_args[@]}" >/dev/null
    local run
    for ((run = 0; run < runs; run++)); do
      measure "$scratch/ours" "$@" "$cli" cities "${ours_args[@]}" "$file"
      measure "$scratch/duck" "$@" node "$peers/duckdb-cities.mjs" "$file" "${duck_args[@]}"
      measure "$scratch/cat" "$@" cat "$file"
    done
    printf '%11s | %9.3f %9.3f %6.2f | %9.3f %9.3f %6.2f | %9.1f %9.1f | %7.3f %8.1f\n' "$lines" \
      "$(column "$scratch/ours" 1)" "$(column "$scratch/duck" 1)" "$(ratios "$scratch/ours" "$scratch/duck" 1)" \
      "$(column "$scratch/ours" 2)" "$(column "$scratch/duck" 2)" "$(ratios "$scratch/ours" "$scratch/duck" 2)" \
      "$(awk '{ print $3 / 1024 }' "$scratch/ours" | median)" "$(awk '{ print $3 / 1024 }' "$scratch/duck" | median)" \
      "$(column "$scratch/cat" 1)" "$(ratios "$scratch/ours" "$scratch/cat" 1)"
  done
}

mkdir -p "$data"
echo "ours: $cli (thread option: $cli_threads); DuckDB: @duckdb/node-api@$duckdb_version on Node.js $(node --version)"
echo "nproc $(nproc); $runs runs of each program per size, alternating, after one warm-up run of each; medians"
for lines in ${sizes//,/ }; do
  file=$data/zipdb-v$generator_version-seed1-$lines.csv
  [ -f "$file" ] || "$generator" "$lines" "$file" >&2
  # Both must find the same cities in the same order; a mean may differ in its last decimal,
  # DuckDB's being a double and ours a long double.
  "$cli" cities "$file" | sed 's/ ([^)]*)$//' >"$scratch/ours.txt"
  node "$peers/duckdb-cities.mjs" "$file" | sed 's/ ([^)]*)$//' >"$scratch/duck.txt"
  if cmp -s "$scratch/ours.txt" "$scratch/duck.txt"; then
    echo "$lines lines: the same $(wc -l <"$scratch/ours.txt") cities in the same order"
  else
    echo "$lines lines: the city lists differ (ours $(wc -l <"$scratch/ours.txt"), DuckDB's $(wc -l <"$scratch/duck.txt"))" >&2
    exit 1
  fi
done

ours_args=()
duck_args=()
if [ -n "$threads" ]; then
  [ "$cli_threads" = yes ] && ours_args=(--threads "$threads")
  duck_args=("$threads")
fi
if [ "$cli_threads" = yes ]; then
  ours_threads="${threads:+$threads threads}${threads:-its default, all cores}"
else
  ours_threads="1 thread, it has no thread option"
fi
pass "All cores (ours: $ours_threads; DuckDB: ${threads:+$threads threads}${threads:-its default, all cores})"

ours_args=()
if [ "$cli_threads" = yes ]; then
  ours_args=(--threads 2)
  ours_threads="2 threads"
fi
duck_args=(2)
pass "Two cores, taskset -c 0,1 (ours: $ours_threads; DuckDB: 2 threads)" taskset -c 0,1
