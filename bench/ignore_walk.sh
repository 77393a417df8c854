#!/usr/bin/env bash
# What heeding git's ignore files costs a walk: quorvane-tree --check over a deep git work tree
# with a .gitignore in every folder, against the same walk with --no-ignore. The patterns (a
# typical project's) match no file of the tree, so both walks take the same files, and the
# difference is the reading and matching alone. Then the same tree with an ignored build folder
# of generated files beside the sources, which the walk then never enters.
# usage: bench/ignore_walk.sh [BUILD_DIR] [DEPTH] [ROUNDS]    (default: build 6 5)
set -euo pipefail
build=${1:-build}
depth=${2:-6}
rounds=${3:-5}
program="$(cd "$build" && pwd)/quorvane-tree"
[ -x "$program" ] || { echo "build first: cmake -B build && cmake --build build" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The patterns of a folder's .gitignore: none of them matches a name the tree has.
gitignore() {
  printf '# generated, editor and build files\n*.o\n*.obj\n*.tmp\n*~\n.*.swp\n/build/\nout/\n'
  printf '!keep.o\n**/cache/\ndocs/*.html\n[Tt]emp*\n/generated/**\n*.py[cod]\n__pycache__/\n'
}

# tree FOLDER LEVEL: four folders below each folder, six sources in each, to the depth asked.
tree() {
  local folder=$1 level=$2 k
  mkdir -p "$folder"
  gitignore >"$folder/.gitignore"
  for k in 0 1 2 3 4 5; do printf 'int xchat_value_%d = %d;\n' "$k" "$level" >"$folder/source$k.c"; done
  [ "$level" -lt "$depth" ] || return 0
  for k in 0 1 2 3; do tree "$folder/module$k" $((level + 1)); done
}

tree "$work/project" 1
# The least of a repository that git, and so the walk, takes for one.
mkdir -p "$work/project/.git/objects" "$work/project/.git/refs"
echo 'ref: refs/heads/main' >"$work/project/.git/HEAD"
files=$(find "$work/project" -type f ! -path '*/.git/*' | wc -l)
folders=$(find "$work/project" -type d ! -path '*/.git*' | wc -l)

# fastest ARGUMENTS...: the shortest wall time of the rounds, in seconds.
fastest() {
  local best="" start elapsed
  for ((round = 0; round < rounds; ++round)); do
    start=$EPOCHREALTIME
    (cd "$work/project" && "$program" --check -q "$@") >/dev/null || [ $? -eq 1 ]
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
    best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

# taken ARGUMENTS...: how many files the walk takes.
taken() { (cd "$work/project" && "$program" --check -0 -q "$@" | tr -cd '\0' | wc -c); }

# report LABEL [ARGUMENTS...]
report() {
  local heeded ignored label=$1
  shift
  heeded=$(fastest "$@")
  ignored=$(fastest --no-ignore "$@")
  printf '%-44s %8s s %8s s %6s   (%s and %s files taken)\n' "$label" "$heeded" "$ignored" \
    "$(awk -v a="$heeded" -v b="$ignored" 'BEGIN { printf "%.2f", a / b }')" "$(taken "$@")" "$(taken --no-ignore "$@")"
}

echo "$files files in $folders folders, $depth deep, a .gitignore in each; $(nproc) cores, fastest of $rounds:"
printf '%-44s %10s %10s %6s\n' "" "heeded" "--no-ignore" "ratio"
report "no pattern matches"
report "no pattern matches, one job" -j1

# A build folder of generated sources at the top, which the top's /build/ leaves out.
mkdir -p "$work/project/build"
for ((k = 0; k < files; ++k)); do
  printf 'int xchat_generated_%d;\n' "$k" >"$work/project/build/generated$k.c"
done
report "with an ignored build/ of $files files"
