#!/usr/bin/env bash
# Runs the README's ways of keeping a tree converted as printed there: the plain git hook,
# installed by its command, in a repository whose staged and working copies differ both ways;
# the Makefile target; the commands of the GitHub Actions step and of the GitLab CI job; and, where
# vim is installed, its :make and its filter.
# usage: commit_hooks_test.sh TREE_PROGRAM README HOOK [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$1
readme=$2
hook=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
shift 3
here=$(dirname "$0")
for tool in git make; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/program_helpers.sh"
put_tree_on_path "$work/bin" "$program" "$@"
export PATH="$work/bin:$PATH"
own_git "$work/home"
block() { readme_block "$readme" "$1"; }

echo "== the plain hook"
repo=$work/repo
git init -q "$repo"
# The package's path to the hook is where the sources have it here.
install_command=$(block "# Installs the plain pre-commit hook in the current git repository." | grep -v '^#')
install_command=${install_command//\/usr\/share\/doc\/quorvane\/examples\/pre-commit/$(printf '%q' "$hook")}
(cd "$repo" && bash -c "$install_command")
[ -x "$repo/.git/hooks/pre-commit" ] || fail "the README's command did not install the hook"

commit() { (cd "$repo" && git commit -q -m "$1" 2>&1); }
# Staged with a prefix, while the working copies hold none: refused, naming each occurrence.
mkdir -p "$repo/dir"
printf 'int xchat_x;\n' >"$repo/dir/with space.c"
printf 'ok\r\nXCHAT_\r\n' >"$repo/-lead.c"
printf 'clean\n' >"$repo/clean.c"
(cd "$repo" && git add -- "dir/with space.c" -lead.c clean.c)
printf 'int hexchat_x;\n' >"$repo/dir/with space.c"
printf 'ok\r\nHEXCHAT_\r\n' >"$repo/-lead.c"
if output=$(commit "staged prefixes"); then fail "the hook let staged prefixes through: $output"; fi
holds "$output" "dir/with space.c:1:5: xchat_ -> hexchat_" "staged prefixes"
holds "$output" "-lead.c:2:1: XCHAT_ -> HEXCHAT_" "staged prefixes"
if (cd "$repo" && git rev-parse -q --verify HEAD >/dev/null); then fail "a refused commit was made"; fi
echo "staged prefixes, working copies without: refused, each occurrence named"

# Staged without, while the working copies hold prefixes again; with a binary file and a link
# whose target holds one, which are no text to convert: committed.
(cd "$repo" && git add -- "dir/with space.c" -lead.c)
printf 'int xchat_x;\n' >"$repo/dir/with space.c"
printf 'a\0xchat_b' >"$repo/object.o"
ln -s xchat_target "$repo/link"
(cd "$repo" && git add object.o link)
output=$(commit "staged without prefixes") || fail "the hook refused what the index holds without prefixes: $output"
[ "$(cd "$repo" && git show HEAD:"dir/with space.c")" = "int hexchat_x;" ] || fail "the wrong bytes were committed"
echo "staged without prefixes, working copy with: committed, with a binary file and a link"

# A change to one file among others that need nothing: refused; a deletion: committed.
(cd "$repo" && git add -- "dir/with space.c")
printf 'clean again\n' >"$repo/clean.c"
(cd "$repo" && git add clean.c)
if output=$(commit "one prefix among changes"); then fail "the hook let a changed file through: $output"; fi
holds "$output" "dir/with space.c:1:5: xchat_ -> hexchat_" "a changed file"
(cd "$repo" && git rm -q --cached -- "dir/with space.c")
output=$(commit "a deletion") || fail "the hook refused a commit without prefixes: $output"
echo "a changed file: refused; once taken out of the index: committed"

# A commit of a few hundred files, with names that hold spaces, a line end and a leading dash, a
# binary file, a link, a submodule and a vendored folder that the staged .quorvaneignore keeps
# out: each occurrence named under the repository's name of its file, nothing else, and the
# temporary folder gone.
big=$work/big
git init -q "$big"
install -m 755 "$hook" "$big/.git/hooks/pre-commit"
for ((k = 0; k < 300; ++k)); do
  mkdir -p "$big/m$((k % 10))/p $((k % 3))"
  printf 'int hexchat_%d;\n' "$k" >"$big/m$((k % 10))/p $((k % 3))/s $k.c"
done
printf 'xchat_a\n' >"$big/-dash.c"
newline_name=$'new\nline.c'
printf 'x\nxchat_n\n' >"$big/$newline_name"
printf 'a\0xchat_b' >"$big/bin.o"
ln -s xchat_t "$big/link"
mkdir -p "$big/vendor"
printf 'xchat_v\n' >"$big/vendor/v.c"
printf 'vendor/\n' >"$big/.quorvaneignore"
submodule=$(cd "$repo" && git rev-parse HEAD)
(cd "$big" && git add -A && git update-index --add --cacheinfo "160000,$submodule,sub")
# The working copies differ from what is staged, both ways.
printf 'int hexchat_a;\n' >"$big/-dash.c"
printf 'xchat_w\n' >"$big/m0/p 0/s 0.c"
mkdir -p "$work/tmp"
if output=$(cd "$big" && TMPDIR=$work/tmp git commit -q -m "awkward names" 2>&1); then
  fail "the hook let a commit of awkward names with prefixes through: $output"
fi
holds "$output" "-dash.c:1:1: xchat_ -> hexchat_" "awkward names"
holds "$output" "$newline_name:2:1: xchat_ -> hexchat_" "awkward names"
for left in vendor/v.c bin.o "m0/p 0/s 0.c" link; do
  case $output in *"$left:"*) fail "the hook named $left, which it must pass by: $output" ;; esac
done
[ -z "$(ls -A "$work/tmp")" ] || fail "the hook left its temporary folder: $(ls -A "$work/tmp")"
printf 'hexchat_a\n' >"$big/-dash.c"
printf 'x\nhexchat_n\n' >"$big/$newline_name"
(cd "$big" && git add -- -dash.c "$newline_name")
output=$(cd "$big" && TMPDIR=$work/tmp git commit -q -m "awkward names" 2>&1) ||
  fail "the hook refused awkward names staged without prefixes: $output"
[ -z "$(ls -A "$work/tmp")" ] || fail "the hook left its temporary folder: $(ls -A "$work/tmp")"
echo "a commit of 300 files with awkward names: each staged prefix named, the rest passed by; then committed"

echo "== the Makefile target, the GitHub Actions step and the GitLab CI job"
# check NAME COMMAND...: in a tree with one short prefix, the command fails and names it; once
# the tree is converted, it succeeds.
check() {
  local name=$1
  shift
  local tree=$work/tree-$name
  mkdir -p "$tree/src"
  printf 'int a;\nint b = xchat_b;\n' >"$tree/src/b.c"
  printf 'plain\n' >"$tree/plain.c"
  if output=$(cd "$tree" && "$@" 2>&1); then fail "$name: passed a tree with a short prefix: $output"; fi
  holds "$output" "$expected" "$name"
  quorvane-tree -q "$tree"
  output=$(cd "$tree" && "$@" 2>&1) || fail "$name: failed a converted tree: $output"
  echo "$name: failed on a short prefix, naming it; passed once converted"
}
mkdir -p "$work/make"
block "# make check-prefixes: fails, naming FILE:LINE:COLUMN for each short prefix." >"$work/make/Makefile"
expected="src/b.c:2:9: xchat_ -> hexchat_"
check "Makefile target" make -s -f "$work/make/Makefile" check-prefixes
github_run=$(block "# GitHub Actions: fails the job and marks each short prefix on its line." | sed -n 's/^  run: //p')
[ -n "$github_run" ] || fail "the GitHub Actions step has no run line"
expected="::error file=src/b.c,line=2,col=9::xchat_ -> hexchat_"
check "GitHub Actions step" bash -c "$github_run"
gitlab_script=$(block "# GitLab CI: fails the pipeline, naming FILE:LINE:COLUMN for each short prefix." | sed -n 's/^    - //p')
[ -n "$gitlab_script" ] || fail "the GitLab CI job has no script line"
expected="src/b.c:2:9: xchat_ -> hexchat_"
check "GitLab CI job" bash -c "$gitlab_script"

echo "== vim"
if ! command -v vim >/dev/null; then
  echo "skipped: vim is not installed"
  exit 0
fi
block '" vim: :make checks the tree below the current folder, one quickfix entry per short prefix.' >"$work/vimrc"
tree=$work/tree-vim
mkdir -p "$tree/src"
printf 'int a;\nint b = xchat_b, XCHAT_C;\n' >"$tree/src/b.c"
(cd "$tree" && vim -N -u NONE -i NONE -es -c "source $work/vimrc" -c 'silent make' -c "redir! > $work/quickfix" \
  -c 'silent clist' -c 'redir END' -c 'qa!' </dev/null >/dev/null) || fail "vim's :make failed"
quickfix=$(cat "$work/quickfix")
holds "$quickfix" " 1 src/b.c:2 col 9: xchat_ -> hexchat_" "vim's quickfix list"
holds "$quickfix" " 2 src/b.c:2 col 18: XCHAT_ -> HEXCHAT_" "vim's quickfix list"
echo "vim: :make lists each short prefix at its line and column"
# The README's filter, :%!quorvane-tree -.
printf 'one\nxchat_two XCHAT_\n' >"$tree/filtered.c"
(cd "$tree" && vim -N -u NONE -i NONE -es -c '%!quorvane-tree -' -c 'wq' filtered.c </dev/null) || fail "vim's filter failed"
[ "$(cat "$tree/filtered.c")" = "$(printf 'one\nhexchat_two HEXCHAT_')" ] || fail "vim's filter left: $(cat "$tree/filtered.c")"
echo "vim: :%!quorvane-tree - converts the buffer"
