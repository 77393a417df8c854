#!/usr/bin/env bash
# Times quorvane-tree and the README's two shell recipes, run as printed there, on a generated
# tree of C headers, beside one batched `sed -i` over the same files as a yardstick (sed makes
# roughly the same substitutions; it is not held to the converter's rules) and the limit
# (bench/tree_limit.cc: every file read whole on every core with four system calls, scanned, and
# only those that change written, with no lock and no restore), and quorvane-tree --fsync, which
# syncs each backup and each file. Then a second run over the converted tree, against the
# limit's read-only pass, and a check in each format. Each form gets a fresh copy of the tree;
# the fastest of the rounds is printed. The one-after-the-other loop is left out above 2,000
# files, where it takes minutes.
# bench/versus_rg.sh puts the tool and the limit beside ripgrep and its pipelines.
# usage: bench/convert_tree.sh [BUILD_DIR] [FILES] [ROUNDS]     (default: build 953 3)
set -euo pipefail
build=${1:-build}
files=${2:-953}
rounds=${3:-3}
make_corpus="$build/bench/make_corpus"
tree_limit="$(cd "$build" && pwd)/bench/tree_limit"
[ -x "$build/quorvane" ] && [ -x "$build/quorvane-tree" ] && [ -x "$make_corpus" ] && [ -x "$tree_limit" ] ||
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

# fastest SCRIPT [SETUP]: the shortest wall time of the rounds, in seconds; SETUP, untimed, runs
# in each fresh copy first.
fastest() {
  local best="" start elapsed
  for ((round = 0; round < rounds; ++round)); do
    rm -rf "$work/tree" && cp -r "$work/pristine" "$work/tree"
    [ -z "${2:-}" ] || (cd "$work/tree" && PATH="$program_dir:$PATH" bash -c "$2")
    start=$EPOCHREALTIME
    (cd "$work/tree" && PATH="$program_dir:$PATH" bash -c "$1") >/dev/null
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

# fastest_again SCRIPT: the same, over a tree that quorvane-tree has converted already.
fastest_again() { fastest "$1" "quorvane-tree -q"; }

echo "$files headers, $total bytes, $(nproc) cores, fastest of $rounds rounds:"
if [ "$files" -le 2000 ]; then
  printf '  %-44s %6s s\n' "README loop, one after the other" "$(fastest "$serial")"
fi
printf '  %-44s %6s s\n' "one batched sed -i" "$(fastest "$batched_sed")"
recipe=$(fastest "$parallel")
printf '  %-44s %6s s\n' "README form on every core" "$recipe"
tree=$(fastest "quorvane-tree -q")
limit=$(fastest "'$tree_limit' .")
printf '  %-44s %6s s\n' "quorvane-tree" "$tree"
printf '  %-44s %6s s\n' "quorvane-tree --fsync" "$(fastest "quorvane-tree -q --fsync")"
printf '  %-44s %6s s\n' "the limit" "$limit"
limit_backup=$(fastest "'$tree_limit' --backup .")
printf '  %-44s %6s s\n' "the limit, keeping a backup of each" "$limit_backup"
again=$(fastest_again "quorvane-tree -q")
limit_again=$(fastest_again "'$tree_limit' --read-only .")
printf '  %-44s %6s s\n' "quorvane-tree again, over the converted tree" "$again"
printf '  %-44s %6s s\n' "the limit, reading only" "$limit_again"
# A check in each format: the locations are found only in the files that change, so over a
# converted tree every format costs what the names cost.
for format in names locations json; do
  printf '  %-44s %6s s\n' "--check --format=$format" "$(fastest "quorvane-tree --check -q --format=$format || [ \$? -eq 1 ]")"
done
for format in names locations; do
  printf '  %-44s %6s s\n' "--check --format=$format, converted tree" "$(fastest_again "quorvane-tree --check -q --format=$format")"
done
awk -v t="$tree" -v l="$limit" -v b="$limit_backup" -v a="$again" -v r="$limit_again" -v p="$recipe" 'BEGIN {
  printf "  quorvane-tree/limit %.2f (goal <= 1.5), quorvane-tree/limit keeping backups %.2f, again/read-only limit %.2f (goal <= 1.5), recipe/quorvane-tree %.1f (goal >= 8)\n",
    t / l, t / b, a / r, p / t }' 
