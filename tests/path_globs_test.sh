#!/usr/bin/env bash
# Holds the walk's globs to git: for each glob of a table, the files --include, --exclude or
# --exclude-dir take in a tree are those that `git ls-files --others` takes with the same
# pattern as an ignore pattern (taken: ignored, for --include; left: not ignored, for the other
# two, with a trailing `/` for --exclude-dir), a pattern that matches a folder taking what is
# below it, as in a .gitignore. Then: a glob that matches nothing is named in a
# warning and leaves the status alone; --exclude-from reads one glob a line.
# usage: path_globs_test.sh TREE_PROGRAM [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
command -v git >/dev/null || { echo "skipped: git is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
fail() { echo "FAILED: $*" >&2; exit 1; }
tree=$work/tree
for name in a.c b.h lib/a.c lib/b.h lib/curlx/c.c lib/curlx/deep/d.c src/lib/e.c src/x/lib/f.c docs/g.c \
  "sp ace/h.c" top.txt; do
  mkdir -p "$tree/$(dirname "$name")"
  printf 'xchat_\n' >"$tree/$name"
done
git init -q "$tree"
taken() {  # taken OPTION GLOB: the names quorvane-tree takes, one a line, sorted
  (cd "$tree" && "${emulator[@]}" "$program" --check -0 -q "$1=$2" | tr '\0' '\n' | LC_ALL=C sort) || true
}
by_git() {  # by_git OPTION GLOB: what git takes with the glob as an ignore pattern
  local pattern=$2
  case $1 in
    --include) (cd "$tree" && git ls-files -z --others --ignored --exclude="$pattern") ;;
    --exclude) (cd "$tree" && git ls-files -z --others --exclude="$pattern") ;;
    --exclude-dir)
      [[ $pattern == */ ]] || pattern+=/
      (cd "$tree" && git ls-files -z --others --exclude="$pattern")
      ;;
  esac | tr '\0' '\n' | LC_ALL=C sort
}
emulator=("$@")
cases=(
  --include 'lib/*.c'      --include '**/*.c'       --include '/a.c'          --include 'lib/**'
  --include '**/lib/*.c'   --include 'lib/**/*.c'   --include '*.c'           --include 'sp ace/*'
  --include 'l?b/[ab].*'   --exclude 'lib/*.c'      --exclude '**/curlx/*.c'  --exclude '/a.c'
  --exclude '**/lib/**'    --exclude '*.h'          --exclude-dir 'lib/curlx' --exclude-dir '**/lib'
  --exclude-dir 'lib'      --exclude-dir '/src'     --exclude-dir 'lib/*/'    --exclude-dir 'src/**/lib'
  --include 'lib/*'        --include 'src/*/'       --exclude 'lib/*'         --exclude 'lib/curlx'
)
for ((k = 0; k < ${#cases[@]}; k += 2)); do
  option=${cases[k]} glob=${cases[k + 1]}
  ours=$(taken "$option" "$glob")
  theirs=$(by_git "$option" "$glob")
  [ -n "$theirs" ] || fail "$option=$glob: git takes nothing, which tells nothing"
  [ "$ours" = "$theirs" ] || fail "$option=$glob: took
$ours
where git takes
$theirs"
done
echo "$((${#cases[@]} / 2)) globs take what git takes"

# A glob that matched nothing is named; the status is what the run found.
set +e
err=$(cd "$tree" && "${emulator[@]}" "$program" --check -q --include='lib/*.x' --exclude='*.h' --exclude-dir='nowhere/x' \
  --exclude='*.x' 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 0 ] || fail "a run that took nothing ended with status $status"
below="(a glob with a / matches the path below each PATH, which leaves the PATH out)"
expected="quorvane-tree: warning: --include=lib/*.x matched nothing $below
quorvane-tree: warning: --exclude=*.x matched nothing
quorvane-tree: warning: --exclude-dir=nowhere/x matched nothing $below"
[ "$err" = "$expected" ] || fail "the warnings were: $err"
# The PATH is no part of what a glob with a / matches: lib/*.c below lib finds nothing.
set +e
err=$(cd "$tree" && "${emulator[@]}" "$program" --check -q --include='lib/*.c' lib 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 0 ] && [ "$err" = "quorvane-tree: warning: --include=lib/*.c matched nothing $below" ] ||
  fail "--include='lib/*.c' lib gave status $status and: $err"
echo "the globs that matched nothing are named, those with a / as matched below the PATH, and the status is unchanged"

# --exclude-from: the same as each of its lines given as --exclude.
printf 'lib/*.c\r\n\n*.h\n/a.c' >"$work/globs"
ours=$(cd "$tree" && "${emulator[@]}" "$program" --check -0 -q --exclude-from="$work/globs" | tr '\0' '\n') || true
theirs=$(cd "$tree" && "${emulator[@]}" "$program" --check -0 -q --exclude='lib/*.c' --exclude='*.h' --exclude=/a.c |
  tr '\0' '\n') || true
[ "$ours" = "$theirs" ] && [ -n "$ours" ] || fail "--exclude-from took $ours where its globs as --exclude take $theirs"
set +e
err=$(cd "$tree" && "${emulator[@]}" "$program" --check -q --exclude-from="$work/missing" 2>&1)
status=$?
set -e
[ "$status" -eq 2 ] && [[ $err == "quorvane-tree: --exclude-from=$work/missing: No such file or directory" ]] ||
  fail "a missing --exclude-from file gave status $status and: $err"
# As in a .gitignore, a line beginning with # is a comment and \# a glob beginning with #.
printf '# not a glob: *.c\n\\#*\n' >"$work/commented"
printf 'xchat_\n' >"$tree/#hash.c"
ours=$(cd "$tree" && "${emulator[@]}" "$program" --check -0 -q --exclude-from="$work/commented" | tr '\0' '\n') || true
rm "$tree/#hash.c"
[[ $ours == *a.c* && $ours != *"#hash.c"* ]] || fail "--exclude-from with a comment and \\# took: $ours"
# A ! line would take a file back in a .gitignore; an exclude file refuses it, naming its line.
printf '*.h\n!b.h\n' >"$work/negating"
set +e
err=$(cd "$tree" && "${emulator[@]}" "$program" --check -q --exclude-from="$work/negating" 2>&1)
status=$?
set -e
[ "$status" -eq 2 ] &&
  [ "$err" = "quorvane-tree: --exclude-from=$work/negating:2: a line beginning with ! cannot take back an exclude; write \\! for a glob that begins with !" ] ||
  fail "an exclude file with a ! line gave status $status and: $err"
echo "--exclude-from takes one glob a line, # comments and \\# escapes; a ! line or a file it cannot read fails the run, naming the option"
