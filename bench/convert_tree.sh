#!/usr/bin/env bash
# Times the README's two tree conversions, run as printed there, on a generated tree of C
# headers, beside one batched `sed -i` over the same files as a yardstick (sed makes roughly the
# same substitutions; it is not held to the converter's rules). Each form gets a fresh copy of the
# tree; the fastest of the rounds is printed.
# usage: bench/convert_tree.sh [BUILD_DIR] [FILES] [ROUNDS]     (default: build 953 3)
set -euo pipefail
build=${1:-build}
files=${2:-953}
rounds=${3:-3}
make_corpus="$build/bench/make_corpus"
[ -x "$build/quorvane" ] && [ -x "$make_corpus" ] ||
  { echo "build first: cmake -B build && cmake --build build" >&2; exit 2; }
program_dir=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
readme="$here/../README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Headers of 4 to 12 KiB, about 8 KiB on average, as in a real source tree.
mkdir -p "$work/pristine"
for ((k = 0; k < files; ++k)); do
  dir="$work/pristine/module$((k % 40))"
  mkdir -p "$dir"
  "$make_corpus" dense_source $((4096 + (k * 7919) % 8192)) "$dir/header$k.h"
done
total=$(find "$work/pristine" -type f -exec cat {} + | wc -c)

readme_form() {
  "$here/../tests/readme_block.sh" "$readme" \
    "# Converts every C source and header below the current folder, in place, $1."
}
serial=$(readme_form "one after the other")
parallel=$(readme_form "on every core")
batched_sed="find . -type f -name '*.h' -print0 | xargs -0 sed -i -e 's/xchat\\([_-]\\)/hexchat\\1/g' -e 's/XCHAT_/HEXCHAT_/g'"

fastest() {  # fastest SCRIPT: the shortest wall time of the rounds, in seconds
  local best="" start elapsed
  for ((round = 0; round < rounds; ++round)); do
    rm -rf "$work/tree" && cp -r "$work/pristine" "$work/tree"
    start=$EPOCHREALTIME
    (cd "$work/tree" && PATH="$program_dir:$PATH" bash -c "$1") >/dev/null
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

echo "$files headers, $total bytes, $(nproc) cores, fastest of $rounds rounds:"
printf '  %-34s %6s s\n' "README loop, one after the other" "$(fastest "$serial")"
printf '  %-34s %6s s\n' "one batched sed -i" "$(fastest "$batched_sed")"
printf '  %-34s %6s s\n' "README form on every core" "$(fastest "$parallel")"
