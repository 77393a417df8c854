#!/usr/bin/env bash
# Measures the whole program beside dd (and cat, whose in-kernel copy is shown for reference) on
# generated corpora and prints the ratios:
#   - user-space instructions per input byte on 16 MiB files (valgrind's callgrind);
#   - wall time on 256 MiB files against `dd bs=1M`, the median of the ratios of runs made in
#     alternation (a single absolute time means little on a shared machine);
#   - peak memory on the 256 MiB files, against the input size;
#   - wall time on a 4 KiB file against dd, where starting the process is most of the work;
#   - on dense and plain 256 MiB, the program against the limit (bench/read_scan_write.cc: one
#     read into a fresh block, one pass over every byte, 1 MiB writes), run in alternating pairs:
#     the ratio of the fastest wall times, and of the median user CPU times. Fresh memory costs
#     this machine a varying amount, so the fastest runs and the user time are the program's
#     own cost.
#
# usage: bench/compare_with_dd.sh [BUILD_DIR] [ROUNDS]     (default: build 11)
set -euo pipefail

build=${1:-build}
rounds=${2:-11}
program="$build/quorvane"
make_corpus="$build/bench/make_corpus"
limit="$build/bench/read_scan_write"
for tool in "$program" "$make_corpus" "$limit"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (cmake -B build && cmake --build build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpora=(dense_source plain_source random_bytes back_to_back)

# Runs "$@" and prints its wall time in seconds; the program's own status is not judged here.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

convert() { "$program" "$1" "$2"; }
copy_dd() { dd if="$1" of="$2" bs=1M status=none; }
copy_cat() { cat "$1" >"$2"; }

echo "== user-space instructions per input byte, 16 MiB (targets: dense <= 0.7, back to back <= 5)"
if command -v valgrind >/dev/null; then
  for corpus in "${corpora[@]}"; do
    "$make_corpus" "$corpus" $((16 << 20)) "$work/small"
    count=$({ valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$work/small" "$work/out" 2>&1 ||
      true; } | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    awk -v n="$count" -v c="$corpus" 'BEGIN { printf "%-14s %12d instructions  %.3f per byte\n", c, n, n / (16 * 1048576) }'
  done
else
  echo "valgrind not installed: skipped"
fi

echo
echo "== wall time, 256 MiB, median of $rounds alternating rounds (target: quorvane/dd <= 1.3)"
for corpus in "${corpora[@]}"; do
  "$make_corpus" "$corpus" $((256 << 20)) "$work/large"
  convert "$work/large" "$work/out" || true  # warm the page cache and the output file
  : >"$work/ratios_dd"
  : >"$work/ratios_cat"
  : >"$work/times"
  for ((round = 0; round < rounds; round++)); do
    q=$(seconds convert "$work/large" "$work/out")
    d=$(seconds copy_dd "$work/large" "$work/out")
    c=$(seconds copy_cat "$work/large" "$work/out")
    echo "$q $d $c" >>"$work/times"
    awk -v q="$q" -v d="$d" 'BEGIN { print q / d }' >>"$work/ratios_dd"
    awk -v q="$q" -v c="$c" 'BEGIN { print q / c }' >>"$work/ratios_cat"
  done
  printf '%-14s quorvane %.3fs  dd %.3fs  cat %.3fs   quorvane/dd %.2f   quorvane/cat %.2f\n' "$corpus" \
    "$(cut -d' ' -f1 "$work/times" | median)" "$(cut -d' ' -f2 "$work/times" | median)" \
    "$(cut -d' ' -f3 "$work/times" | median)" "$(median <"$work/ratios_dd")" "$(median <"$work/ratios_cat")"
done

echo
echo "== peak memory, 256 MiB input (target: at most the input size plus 8 MiB)"
if [ -x /usr/bin/time ]; then
  for corpus in dense_source back_to_back; do
    "$make_corpus" "$corpus" $((256 << 20)) "$work/large"
    peak=$({ /usr/bin/time -f '%M' "$program" "$work/large" "$work/out" || true; } 2>&1 >/dev/null | tail -n 1)
    awk -v k="$peak" -v c="$corpus" 'BEGIN { printf "%-14s peak %.1f MiB = input + %.1f MiB\n", c, k / 1024, k / 1024 - 256 }'
  done
else
  echo "/usr/bin/time not installed: skipped"
fi

echo
echo "== wall time, 4 KiB file, median of $rounds rounds of 50 runs each (target: quorvane/dd <= 1.0)"
"$make_corpus" dense_source 4096 "$work/tiny"
: >"$work/ratios_tiny"
runs() { local i; for ((i = 0; i < 50; i++)); do "$@"; done; }
for ((round = 0; round < rounds; round++)); do
  q=$(seconds runs convert "$work/tiny" "$work/out")
  d=$(seconds runs copy_dd "$work/tiny" "$work/out")
  awk -v q="$q" -v d="$d" 'BEGIN { print q / d }' >>"$work/ratios_tiny"
done
printf 'dense_source 4 KiB   quorvane/dd %.2f\n' "$(median <"$work/ratios_tiny")"

echo
echo "== against the limit, 256 MiB, $rounds alternating pairs (targets: wall dense <= 1.10, plain <= 1.05;"
echo "   user dense <= 1.5, plain <= 1.2)"
# Prints "wall user" in seconds for one run of "$@".
wall_and_user() {
  local TIMEFORMAT='%3R %3U'
  { time "$@" >/dev/null 2>&1; } 2>&1 || true
}
minimum() { sort -g | head -n 1; }
for corpus in dense_source plain_source; do
  "$make_corpus" "$corpus" $((256 << 20)) "$work/large"
  convert "$work/large" "$work/out" || true
  : >"$work/limit_times"
  : >"$work/program_times"
  for ((round = 0; round < rounds; round++)); do
    wall_and_user "$limit" "$work/large" "$work/out" >>"$work/limit_times"
    wall_and_user "$program" "$work/large" "$work/out" >>"$work/program_times"
  done
  lw=$(cut -d' ' -f1 "$work/limit_times" | minimum)
  pw=$(cut -d' ' -f1 "$work/program_times" | minimum)
  lu=$(cut -d' ' -f2 "$work/limit_times" | median)
  pu=$(cut -d' ' -f2 "$work/program_times" | median)
  awk -v c="$corpus" -v lw="$lw" -v pw="$pw" -v lu="$lu" -v pu="$pu" 'BEGIN {
    printf "%-14s fastest wall: quorvane %.3fs limit %.3fs ratio %.2f   median user: quorvane %.3fs limit %.3fs ratio %.2f\n",
      c, pw, lw, pw / lw, pu, lu, (lu > 0 ? pu / lu : 0) }'
done
