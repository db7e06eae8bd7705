#!/usr/bin/env bash
# The companion's jobs against DuckDB's answer to the same queries (bench/peers/duckdb-jobs.mjs),
# each as a whole process writing its result to a file, on the generated databases of both
# shapes: one run of ours, then one of the other, and so on; medians of wall time, CPU time
# (user + system) and peak resident memory, and the median of the ratios pair by pair.
# Jobs whose work DuckDB has no query for (cities --stats, check-db, map) are measured against
# the companion's own `cities` on the same file, the load they add to.
# Optional, and not part of the tests.
#
#   bench/peers/duckdb-vs-jobs.sh [BUILD]
#
# BUILD is a build folder with zetrovan-cli and zetrovan-gen-db (default build-bench, see
# bench/README.md). Settings, from the environment:
#   LINES        the databases' line count (default 10000000)
#   SHAPES       grouped, scattered or both, separated by commas (default grouped,scattered)
#   JOBS         the jobs to measure, separated by commas (default all): load, geocode,
#                geocode-exact, enrich, diff, stats, check-db, map, load-2cores
#   LIST_LINES   the lines of the city list and the sheet (default 1000000)
#   RUNS         counted runs of each program per job (default 5), after one warm-up run each
#   PEER_DIR     where DuckDB's npm package is installed (default BUILD/peers)
#   ZETROVAN_BENCH_DIR  where the databases are, as for zetrovan-bench (default
#                $TMPDIR/zetrovan-bench); missing ones, and the lists made from them, are
#                made there
#
# The inputs, made once from each database: the city list, LIST_LINES lines cycling over its
# cities (`cities` of it, names with an apostrophe left out), 1 line in 25 with the letter in the middle of the name dropped;
# the same list without those; the sheet of the same cities (id,city,state,note with a
# quoted comma); a second edition of the database for diff (1 line in 997 dropped, 1 in 50
# moved 0.5 degrees north); 10,000 cities of the list for map.
#
# Needs Node.js with npm (the package @duckdb/node-api is installed into PEER_DIR, nowhere
# else), /usr/bin/time (Debian's package time), taskset (util-linux) and awk.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" 2>/dev/null && pwd) || {
  echo "no build folder ${1:-$root/build-bench}; see bench/README.md" >&2
  exit 2
}
cli=$build/bin/zetrovan-cli
generator=$build/bin/zetrovan-gen-db
lines=${LINES:-10000000}
shapes=${SHAPES:-grouped,scattered}
jobs=${JOBS:-load,geocode,geocode-exact,enrich,diff,stats,check-db,map,load-2cores}
list_lines=${LIST_LINES:-1000000}
runs=${RUNS:-5}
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
for tool in node npm /usr/bin/time taskset awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

if [ ! -f "$peers/node_modules/@duckdb/node-api/package.json" ]; then
  echo "installing @duckdb/node-api@$duckdb_version into $peers" >&2
  mkdir -p "$peers"
  npm install --prefix "$peers" --no-save --no-audit --no-fund --loglevel=error \
    "@duckdb/node-api@$duckdb_version" >&2
fi
# Node finds the package from the script's own folder.
cp "$here/duckdb-jobs.mjs" "$peers/duckdb-jobs.mjs"
duck=(node "$peers/duckdb-jobs.mjs")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure OUTFILE COMMAND...: runs COMMAND with its standard output and error written to files
# in the scratch folder, as a user's redirection would, and appends "wall cpu peak_kb" to
# OUTFILE: the wall time read from the clock around it (GNU time's own has only hundredths),
# CPU time and peak from GNU time.
measure() {
  local out=$1; shift
  local start end
  local status=0
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$scratch/time" "$@" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  end=$(date +%s%N)
  # Our diff's status 1 says that the databases differ, as diff(1)'s does.
  if [ "$status" -ne 0 ] && ! { [ "$status" -eq 1 ] && [ "$job" = diff ]; }; then
    echo "$*: exit status $status" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  # GNU time writes a line of its own before the figures when the status is not 0.
  tail -n 1 "$scratch/time" |
    awk -v wall="$(((end - start) / 1000))" '{ printf "%.6f %.2f %s\n", wall / 1e6, $1 + $2, $3 }' >>"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# column FILE N: the median of column N of FILE.
column() { awk -v n="$2" '{ print $n }' "$1" | median; }

# ratios A B N: the median of the ratios A/B of column N, line by line.
ratios() { paste -d' ' "$1" "$2" | awk -v n="$3" '{ print ($(n + 3) > 0 ? $n / $(n + 3) : "inf") }' | median; }

# The inputs made from one database (see the header).
make_inputs() {
  local db=$1 base=${1%.csv}
  if [ ! -f "$base-list-$list_lines.txt" ]; then
    echo "making the city list, the sheet and the second edition of $db" >&2
    "$cli" cities "$db" >"$scratch/cities.txt"
    local mode
    for mode in list exact sheet; do
      awk -v N="$list_lines" -v mode="$mode" '
        # A city list would quote a name with an apostrophe, which opens a field that
        # runs to the next one; those names are left out.
        /\047/ { next }
        { line = $0; sub(/ \([^)]*\)$/, "", line); p = index(line, ", ")
          name[n + 0] = substr(line, 1, p - 1); state[n + 0] = substr(line, p + 2); n++ }
        END {
          if (mode == "sheet") print "id,city,state,note"
          for (i = 0; i < N; i++) {
            c = (i * 7919) % n; city = name[c]
            if (mode != "exact" && i % 25 == 7) { m = int(length(city) / 2); city = substr(city, 1, m) substr(city, m + 2) }
            if (mode == "sheet") printf "%d,%s,%s,\"row %d, noted\"\n", i + 1, city, state[c], i + 1
            else printf "%s,%s\n", city, state[c]
          }
        }' "$scratch/cities.txt" >"$scratch/made"
      case $mode in
      list) mv "$scratch/made" "$base-list-$list_lines.txt" ;;
      exact) mv "$scratch/made" "$base-exact-$list_lines.txt" ;;
      sheet) mv "$scratch/made" "$base-sheet-$list_lines.csv" ;;
      esac
    done
    awk 'NR % 48 == 1 && ++n <= 10000' "$base-list-$list_lines.txt" >"$scratch/made"
    mv "$scratch/made" "$base-map-10000.txt"
    # The latitude replaced by position, not by sub(): a regex made anew for each
    # changed line takes minutes on 10,000,000 lines.
    awk 'NR % 997 == 0 { next }
         NR % 50 == 0 && split($0, f, "\",\"") >= 3 && f[2] ~ /^[0-9.-]+$/ {
           p = index($0, "\"" f[2] "\"")
           $0 = substr($0, 1, p) sprintf("%.6f", f[2] + 0.5) substr($0, p + 1 + length(f[2])) }
         { print }' "$db" >"$scratch/made"
    mv "$scratch/made" "$base-edition2.csv"
  fi
}

# The commands of one job on database DB: ours_cmd and other_cmd, and other_name.
set_job() {
  local job=$1 db=$2 base=${2%.csv}
  local out=$scratch/out
  other_name=DuckDB
  case $job in
  load)
    ours_cmd=("$cli" cities "$db")
    other_cmd=("${duck[@]}" cities "$db" "$out") ;;
  load-2cores)
    ours_cmd=(taskset -c 0,1 "$cli" cities --threads 2 "$db")
    other_cmd=(taskset -c 0,1 "${duck[@]}" --threads 2 cities "$db" "$out") ;;
  geocode)
    ours_cmd=("$cli" geocode "$db" "$base-list-$list_lines.txt" "$out")
    other_cmd=("${duck[@]}" geocode "$db" "$base-list-$list_lines.txt" "$out") ;;
  geocode-exact)
    ours_cmd=("$cli" geocode "$db" "$base-exact-$list_lines.txt" "$out")
    other_cmd=("${duck[@]}" geocode "$db" "$base-exact-$list_lines.txt" "$out") ;;
  enrich)
    ours_cmd=("$cli" enrich --city city --state state "$db" "$base-sheet-$list_lines.csv" "$out")
    other_cmd=("${duck[@]}" enrich "$db" "$base-sheet-$list_lines.csv" "$out") ;;
  diff)
    ours_cmd=("$cli" diff --format csv "$db" "$base-edition2.csv")
    other_cmd=("${duck[@]}" diff "$db" "$base-edition2.csv" "$out") ;;
  stats | check-db | map)
    case $job in
    stats) ours_cmd=("$cli" cities --stats "$db") ;;
    check-db) ours_cmd=("$cli" check-db "$db") ;;
    map) ours_cmd=("$cli" map --labels "$db" "$base-map-10000.txt" "$out.png") ;;
    esac
    other_name=cities
    other_cmd=("$cli" cities "$db") ;;
  *)
    echo "unknown job $job" >&2
    exit 2 ;;
  esac
}

# Both must find the same cities in the same order (a mean may differ in its last decimal,
# DuckDB's being a double and ours a long double), and write as many lines for geocode.
check_agreement() {
  local db=$1 base=${1%.csv}
  "$cli" cities "$db" | sed 's/ ([^)]*)$//' >"$scratch/ours.txt"
  city_count=$(wc -l <"$scratch/ours.txt")
  "${duck[@]}" cities "$db" "$scratch/duck.csv"
  awk -F, '{ print $1 ", " $2 }' "$scratch/duck.csv" >"$scratch/duck.txt"
  if ! cmp -s "$scratch/ours.txt" "$scratch/duck.txt"; then
    echo "$db: the city lists differ (ours $(wc -l <"$scratch/ours.txt"), DuckDB's $(wc -l <"$scratch/duck.txt"))" >&2
    exit 1
  fi
  "$cli" geocode "$db" "$base-list-$list_lines.txt" "$scratch/ours.txt" 2>/dev/null
  "${duck[@]}" geocode "$db" "$base-list-$list_lines.txt" "$scratch/duck.csv"
  if ! cmp -s <(cut -d, -f1,2 "$scratch/ours.txt") <(cut -d, -f1,2 "$scratch/duck.csv") ||
    [ "$(grep -c ',  0.000,  0.000.\?$' "$scratch/ours.txt")" != "$(grep -c ',  0.000,  0.000.\?$' "$scratch/duck.csv")" ]; then
    echo "$db: the geocoded lists differ" >&2
    exit 1
  fi
  echo "$db: the same $city_count cities in the same order; the same $(wc -l <"$scratch/duck.csv") lines geocoded"
}

mkdir -p "$data"
echo "ours: $cli; DuckDB: @duckdb/node-api@$duckdb_version on Node.js $(node --version)"
echo "nproc $(nproc); $runs runs of each program per job, alternating, after one warm-up run of each; medians"
for shape in ${shapes//,/ }; do
  case $shape in
  grouped) db=$data/zipdb-v$generator_version-seed1-$lines.csv ;;
  scattered) db=$data/zipdb-v$generator_version-scattered-seed1-$lines.csv ;;
  *) echo "unknown shape $shape" >&2; exit 2 ;;
  esac
  [ -f "$db" ] || "$generator" --shape="$shape" "$lines" "$db" >&2
  make_inputs "$db"
  check_agreement "$db"
  echo
  echo "$shape shape, $lines lines, $city_count cities; lists of $list_lines lines"
  printf '%-14s %-7s | %9s %9s %6s | %9s %9s %6s | %9s %9s\n' job other "ours s" "other s" ratio \
    "ours CPU" "other" ratio "ours MiB" "other"
  for job in ${jobs//,/ }; do
    set_job "$job" "$db"
    : >"$scratch/ours"
    : >"$scratch/other"
    measure /dev/null "${ours_cmd[@]}"
    measure /dev/null "${other_cmd[@]}"
    for ((run = 0; run < runs; run++)); do
      measure "$scratch/ours" "${ours_cmd[@]}"
      measure "$scratch/other" "${other_cmd[@]}"
    done
    printf '%-14s %-7s | %9.3f %9.3f %6.2f | %9.3f %9.3f %6.2f | %9.1f %9.1f\n' "$job" "$other_name" \
      "$(column "$scratch/ours" 1)" "$(column "$scratch/other" 1)" "$(ratios "$scratch/ours" "$scratch/other" 1)" \
      "$(column "$scratch/ours" 2)" "$(column "$scratch/other" 2)" "$(ratios "$scratch/ours" "$scratch/other" 2)" \
      "$(awk '{ print $3 / 1024 }' "$scratch/ours" | median)" "$(awk '{ print $3 / 1024 }' "$scratch/other" | median)"
  done
done
