#!/usr/bin/env bash
# The distance matrix of 20,000 cities of the bundled database (400 million cells, about 2.6 GB of
# CSV) under a memory limit: the companion writes it a row at a time, so its peak stays under
# 100 MiB. Prints the peak, the time and the cells written a second; exits 1 over the limit.
#
#   bench/matrix-memory.sh [build/bin/zetrovan-cli] [CITIES]
set -euo pipefail
cli=${1:-build/bin/zetrovan-cli}
cities=${2:-20000}
limit_kib=$((100 * 1024))
here=$(cd "$(dirname "$0")/.." && pwd)
database=$here/data/free-zipcode-database-abbreviated.csv
work=$(mktemp -d "${TMPDIR:-/tmp}/zetrovan-matrix.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cli" cities "$database" >"$work/cities.txt"
sed -E 's/^(.*), ([A-Z]{2}) \(.*$/\1,\2/' "$work/cities.txt" | awk -v n="$cities" 'NR <= n' >"$work/list.txt"
# The matrix goes to a file, as a user writes it; a run over the limit is killed by it, too.
(
  ulimit -v $((4 * 1024 * 1024)) # address space: the threads' stacks and heaps, not the matrix
  /usr/bin/time -v "$cli" matrix "$database" "$work/list.txt" "$work/matrix.csv" 2>"$work/time.txt"
)
peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
rows=$(($(wc -l <"$work/matrix.csv") - 1))
echo "cities: $rows, cells: $((rows * rows)), bytes: $(stat -c %s "$work/matrix.csv")"
echo "peak: $((peak_kib / 1024)) MiB (limit 100 MiB), wall: $wall"
awk -v cells=$((rows * rows)) -v s="$seconds" 'BEGIN { printf "cells a second: %.1f million\n", cells / s / 1e6 }'
[ "$peak_kib" -lt "$limit_kib" ] || { echo "over the limit"; exit 1; }
