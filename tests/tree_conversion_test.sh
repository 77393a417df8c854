#!/usr/bin/env bash
# Runs the tree conversions of a document as printed there, the README's two or the manual
# page's loop as man shows it, on a small tree with awkward names, one file that cannot be written
# (a file-size limit keeps its converted form out) and one file with two names in different
# batches, and checks what was converted, what was kept, and which file was named, with the
# program's message.
# usage: tree_conversion_test.sh PROGRAM README.md|PAGE.1 [EMULATOR ARGUMENTS...]
# The commands find the program on PATH as quorvane; where it runs under an emulator, that name
# starts it there. Status 77: skipped, with the reason.
set -euo pipefail
program=$1
document=$2
shift 2
here=$(dirname "$0")
case $document in
  *.1)
    for tool in man col; do
      command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
    forms=("one after the other")
    block() { "$here/manual_block.sh" "$document" "$1"; }
    ;;
  *)
    forms=("one after the other" "on every core")
    block() { "$here/readme_block.sh" "$document" "$1"; }
    ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/program_helpers.sh"
put_on_path "$work/bin" "$program" "$@"
program_dir="$work/bin"

original='int xchat_id = XCHAT_MAX; /* xchat-x */'
converted='int hexchat_id = HEXCHAT_MAX; /* hexchat-x */'
names=(plain.c 'with space.h' -leading.c $'new\nline.h' $'caf\xc3\xa9.c' sub/dir/deep.h)
limit_kib=64  # big.h fits within it, its converted form does not

batch=16  # files per job in the parallel form

# The place of a name among the files the README's find lists, from 0.
listed_at() {
  (cd "$work/tree" && find . -type f \( -name '*.c' -o -name '*.h' \) -print0) |
    tr '\0\n' '\n\r' | grep -nxF -- "$(printf '%s' "./$1" | tr '\n' '\r')" | cut -d: -f1 | head -n 1 |
    awk '{ print $1 - 1 }'
}

# Enough files for several batches, and linked.h with a second hard link that find lists in
# another batch, so that two jobs may convert the one file at the same time.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/sub/dir" "$work/tree/more"
  for name in "${names[@]}"; do printf '%s\n' "$original" >"$work/tree/$name"; done
  for k in $(seq 40); do printf '%s\n' "$original" >"$work/tree/more/filler$k.c"; done
  printf '%s\n' "$original" >"$work/tree/notes.txt"
  for _ in $(seq 1500); do printf '%s\n' "$original"; done >"$work/tree/big.h"
  cp "$work/tree/big.h" "$work/big.h.original"
  for _ in $(seq 1200); do printf '%s\n' "$original"; done >"$work/tree/linked.h"
  for _ in $(seq 1200); do printf '%s\n' "$converted"; done >"$work/linked.h.converted"
  local k
  for k in $(seq 50); do
    ln "$work/tree/linked.h" "$work/tree/more/link$k.h"
    [ $(($(listed_at linked.h) / batch)) -ne $(($(listed_at "more/link$k.h") / batch)) ] && return
    rm "$work/tree/more/link$k.h"
  done
  fail "no name for the second link lands in another batch"
}

check() {  # check FORM STATUS: what the form named FORM did to the tree
  local form=$1 status=$2
  [ "$status" -ne 0 ] || fail "$form: ended with status 0 although big.h could not be converted"
  for name in "${names[@]}"; do
    [ "$(cat "$work/tree/$name")" = "$converted" ] || fail "$form: did not convert '$name'"
  done
  for file in "$work/tree/more/"filler*.c; do
    [ "$(cat "$file")" = "$converted" ] || fail "$form: did not convert '$file'"
  done
  [ "$(find "$work/tree/more" -name 'link*.h' -links 2 | wc -l)" -eq 1 ] || fail "$form: broke the hard link"
  cmp -s "$work/tree/linked.h" "$work/linked.h.converted" || fail "$form: did not convert linked.h exactly"
  [ "$(cat "$work/tree/notes.txt")" = "$original" ] || fail "$form: changed notes.txt"
  cmp -s "$work/tree/big.h" "$work/big.h.original" || fail "$form: big.h lost its original bytes"
  [ "$(cat "$work/err")" = "not converted: ./big.h: Can't write to file" ] ||
    fail "$form: named on standard error: $(cat "$work/err")"
}

for form in "${forms[@]}"; do
  script=$(block "# Converts every C source and header below the current folder, in place, $form.")
  [ -n "$script" ] || fail "$document has no tree conversion $form"
  make_tree
  status=0
  (cd "$work/tree" && ulimit -f "$limit_kib" && PATH="$program_dir:$PATH" bash -c "$script") \
    2>"$work/err" || status=$?
  check "$form" "$status"
  echo "$form: converted the tree, kept big.h, named it, status $status"
done
