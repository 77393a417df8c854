#!/usr/bin/env bash
# --color=auto as a person meets it: on a terminal (a pseudo-terminal made by script(1)) the diff
# and the locations are coloured; with NO_COLOR set, on a dumb terminal, or in a pipe they are
# not, and --color=never wins over the terminal.
# usage: colour_terminal_test.sh TREE_PROGRAM [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
command -v script >/dev/null || { echo "skipped: script (util-linux) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
printf 'int xchat_a;\n' >"$work/a.c"
command=$(printf '%q ' "$@" "$program")
on_terminal() {  # on_terminal ARGUMENTS...: standard output of a run on a terminal
  (cd "$work" && script -qec "$command $*" /dev/null) || true
}
escape=$'\033['
for arguments in "-dq" "-cq --format=locations"; do
  [[ $(TERM=xterm on_terminal "$arguments") == *"$escape"* ]] || fail "$arguments: no colour on a terminal"
  [[ $(TERM=xterm NO_COLOR=1 on_terminal "$arguments") != *"$escape"* ]] || fail "$arguments: colour with NO_COLOR=1"
  [[ $(TERM=xterm NO_COLOR= on_terminal "$arguments") == *"$escape"* ]] || fail "$arguments: an empty NO_COLOR took colour away"
  [[ $(TERM=dumb on_terminal "$arguments") != *"$escape"* ]] || fail "$arguments: colour on a dumb terminal"
  [[ $(TERM=xterm on_terminal "$arguments --color=never") != *"$escape"* ]] || fail "$arguments: colour with --color=never"
  [[ $(cd "$work" && TERM=xterm "$@" "$program" $arguments || true) != *"$escape"* ]] || fail "$arguments: colour in a pipe"
done
echo "coloured on a terminal only, and never with NO_COLOR, TERM=dumb or --color=never"
