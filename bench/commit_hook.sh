#!/usr/bin/env bash
# What the plain pre-commit hook costs on a large commit: a repository with FILES staged files
# (sources in folders, a few with a short prefix, one binary, names with spaces), the hook run
# from the top as git runs it, and the fastest wall time of the rounds. Given a second hook (an
# older one, say `git show OLD:docs/pre-commit >old-hook`), it is timed on the same commit.
# usage: bench/commit_hook.sh [BUILD_DIR] [HOOK] [OTHER_HOOK] [FILES] [ROUNDS]
#        (default: build docs/pre-commit, none, 4000, 5)
set -euo pipefail
build=${1:-build}
hook=$(cd "$(dirname "${2:-docs/pre-commit}")" && pwd)/$(basename "${2:-docs/pre-commit}")
other=${3:-}
[ -z "$other" ] || other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
files=${4:-4000}
rounds=${5:-5}
program_folder="$(cd "$build" && pwd)"
[ -x "$program_folder/quorvane-tree" ] || { echo "build first: cmake -B build && cmake --build build" >&2; exit 2; }
command -v git >/dev/null || { echo "git is not installed" >&2; exit 2; }
export PATH="$program_folder:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

repo=$work/repo
git init -q "$repo"
for ((k = 0; k < files; ++k)); do
  folder="$repo/module$((k % 40))/part $((k % 7))"
  mkdir -p "$folder"
  printf '#include "common.h"\nint hexchat_value_%d = %d;\nstatic int local_%d;\n' "$k" "$k" "$k" >"$folder/source $k.c"
done
printf 'int xchat_one;\n' >"$repo/module0/short.c"
printf 'a\0xchat_b' >"$repo/module1/object.o"
(cd "$repo" && git add -A)
staged=$(cd "$repo" && git diff --cached --name-only -z | tr -cd '\0' | wc -c)

# fastest HOOK: the shortest wall time of the rounds, in seconds; the hook must refuse the commit.
fastest() {
  local best="" start elapsed status
  for ((round = 0; round < rounds; ++round)); do
    start=$EPOCHREALTIME
    status=0
    (cd "$repo" && bash "$1") >/dev/null 2>&1 || status=$?
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    [ "$status" -eq 1 ] || { echo "$1 did not refuse the commit (status $status)" >&2; exit 2; }
    best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

echo "$staged staged files; $(nproc) cores, fastest of $rounds:"
printf '%-40s %8s s\n' "$hook" "$(fastest "$hook")"
[ -z "$other" ] || printf '%-40s %8s s\n' "$other" "$(fastest "$other")"
