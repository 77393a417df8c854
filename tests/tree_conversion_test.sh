#!/usr/bin/env bash
# Runs the README's two tree conversions, as printed there, on a small tree with awkward names
# and one file that cannot be written (a file-size limit keeps its converted form out), and
# checks what was converted, what was kept, and which file was named.
# usage: tree_conversion_test.sh PROGRAM README [EMULATOR ARGUMENTS...]
# The README's commands find the program on PATH as quorvane; where it runs under an emulator,
# that name starts it there.
set -euo pipefail
program=$1
readme=$2
shift 2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
if [ $# -eq 0 ]; then
  ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$work/bin/quorvane"
else
  { echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "$@" "$program"; echo ' "$@"'; } >"$work/bin/quorvane"
  chmod +x "$work/bin/quorvane"
fi
program_dir="$work/bin"
fail() { echo "FAILED: $*" >&2; exit 1; }

original='int xchat_id = XCHAT_MAX; /* xchat-x */'
converted='int hexchat_id = HEXCHAT_MAX; /* hexchat-x */'
names=(plain.c 'with space.h' -leading.c $'new\nline.h' $'caf\xc3\xa9.c' sub/dir/deep.h)
limit_kib=64  # big.h fits within it, its converted form does not

make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/sub/dir"
  for name in "${names[@]}"; do printf '%s\n' "$original" >"$work/tree/$name"; done
  printf '%s\n' "$original" >"$work/tree/notes.txt"
  for _ in $(seq 1500); do printf '%s\n' "$original"; done >"$work/tree/big.h"
  cp "$work/tree/big.h" "$work/big.h.original"
}

check() {  # check FORM STATUS: what the form named FORM did to the tree
  local form=$1 status=$2
  [ "$status" -ne 0 ] || fail "$form: ended with status 0 although big.h could not be converted"
  for name in "${names[@]}"; do
    [ "$(cat "$work/tree/$name")" = "$converted" ] || fail "$form: did not convert '$name'"
  done
  [ "$(cat "$work/tree/notes.txt")" = "$original" ] || fail "$form: changed notes.txt"
  cmp -s "$work/tree/big.h" "$work/big.h.original" || fail "$form: big.h lost its original bytes"
  [ "$(cat "$work/err")" = "not converted: ./big.h: Can't write to file" ] ||
    fail "$form: named on standard error: $(cat "$work/err")"
}

for form in "one after the other" "on every core"; do
  script=$("$here/readme_block.sh" "$readme" \
    "# Converts every C source and header below the current folder, in place, $form.")
  [ -n "$script" ] || fail "the README has no tree conversion $form"
  make_tree
  status=0
  (cd "$work/tree" && ulimit -f "$limit_kib" && PATH="$program_dir:$PATH" bash -c "$script") \
    2>"$work/err" || status=$?
  check "$form" "$status"
  echo "$form: converted the tree, kept big.h, named it, status $status"
done
