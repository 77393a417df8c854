#!/usr/bin/env bash
# Runs the README's pre-commit blocks with Debian's pre-commit, offline: the block that names
# this repository, pointed at a local clone holding its .pre-commit-hooks.yaml, and the local
# block as printed. Each refuses a commit whose staged file holds a short prefix while its
# working copy does not, naming the occurrence, and lets through one staged without while the
# working copy holds one; the converting hook converts and stops the commit.
# usage: pre_commit_test.sh TREE_PROGRAM README HOOKS_YAML [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$1
readme=$2
hooks_yaml=$3
shift 3
here=$(dirname "$0")
command -v git >/dev/null || { echo "skipped: git is not installed"; exit 77; }
command -v pre-commit >/dev/null || { echo "skipped: pre-commit is not installed (Debian's pre-commit package)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/program_helpers.sh"
put_tree_on_path "$work/bin" "$program" "$@"
export PATH="$work/bin:$PATH"
own_git "$work/home"
export PRE_COMMIT_HOME="$work/pre-commit-cache"
block() { readme_block "$readme" "$1"; }

# The repository pre-commit users name, here a local one: the hooks file at its top, on the
# branch (or under the tag) the README's block asks for, as a clone of the project has it.
remote_block=$(block "# .pre-commit-config.yaml: quorvane-tree checks the files of each commit.")
rev=$(sed -n 's/^    rev: //p' <<<"$remote_block")
hooks=$work/hooks
git init -q "$hooks"
cp "$hooks_yaml" "$hooks/.pre-commit-hooks.yaml"
(cd "$hooks" && git add .pre-commit-hooks.yaml && git commit -q -m hooks && git checkout -q -B "$rev")

# project NAME CONFIG: a new repository with CONFIG as its pre-commit configuration, installed.
project() {
  repo=$work/$1
  git init -q "$repo"
  printf '%s\n' "$2" >"$repo/.pre-commit-config.yaml"
  (cd "$repo" && git add .pre-commit-config.yaml && pre-commit install >/dev/null)
}
commit() { (cd "$repo" && git commit -q -m "$1" 2>&1); }

# refuses_staged_prefixes_only NAME: the hook checks what is staged, not the working copy.
refuses_staged_prefixes_only() {
  mkdir -p "$repo/dir"
  printf 'int xchat_x;\n' >"$repo/dir/with space.c"
  (cd "$repo" && git add "dir/with space.c")
  printf 'int hexchat_x;\n' >"$repo/dir/with space.c"
  if output=$(commit "staged prefix"); then fail "$1: a staged prefix went through: $output"; fi
  holds "$output" "dir/with space.c:1:5: xchat_ -> hexchat_" "$1"
  [ "$(cat "$repo/dir/with space.c")" = "int hexchat_x;" ] || fail "$1: the working copy was not kept"
  (cd "$repo" && git add "dir/with space.c")
  printf 'int xchat_x;\n' >"$repo/dir/with space.c"
  output=$(commit "staged without prefix") || fail "$1: refused a commit whose staged bytes hold no prefix: $output"
  [ "$(cd "$repo" && git show HEAD:"dir/with space.c")" = "int hexchat_x;" ] || fail "$1: the wrong bytes were committed"
  [ "$(cat "$repo/dir/with space.c")" = "int xchat_x;" ] || fail "$1: the unstaged change was not kept"
  echo "$1: refused a staged prefix, naming it; committed what was staged without one"
}

project remote "${remote_block//https:\/\/git.example.org\/quorvane.git/$hooks}"
refuses_staged_prefixes_only "the block naming this repository"

project local "$(block "# .pre-commit-config.yaml: the installed quorvane-tree checks the files of each commit.")"
refuses_staged_prefixes_only "the local block"

project convert "${remote_block//https:\/\/git.example.org\/quorvane.git/$hooks}"
sed -i 's/- id: quorvane-check/- id: quorvane-convert/' "$repo/.pre-commit-config.yaml"
(cd "$repo" && git add .pre-commit-config.yaml)
printf 'XCHAT_\n' >"$repo/a.h"
(cd "$repo" && git add a.h)
if output=$(commit "to convert"); then fail "the converting hook let a prefix through: $output"; fi
[ "$(cat "$repo/a.h")" = "HEXCHAT_" ] || fail "the converting hook did not convert a.h"
(cd "$repo" && git add a.h)
output=$(commit "converted") || fail "the converting hook refused the converted file: $output"
echo "the converting hook: converted the staged file and stopped the commit; then committed it"
