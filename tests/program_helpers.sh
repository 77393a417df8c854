# Shell functions for the scripts that test the program as a command; they source this file.

# fail WORDS...: says what failed, and ends the test.
fail() { echo "FAILED: $*" >&2; exit 1; }

# readme_block README START: the block of README whose first line is START, as printed there;
# the test fails where there is none.
readme_block() {
  local text
  text=$("$(dirname "${BASH_SOURCE[0]}")/readme_block.sh" "$1" "$2")
  [ -n "$text" ] || fail "the README has no block with the line: $2"
  printf '%s\n' "$text"
}

# holds TEXT PART WHAT: the test fails, saying WHAT, where TEXT does not hold PART.
holds() { grep -qF -- "$2" <<<"$1" || fail "$3: the output does not hold '$2': $1"; }

# own_git HOME: a git of the test's own, with HOME as its home: none of the user's configuration,
# hooks or identity.
own_git() {
  export HOME=$1 XDG_CONFIG_HOME=$1/.config GIT_CONFIG_NOSYSTEM=1
  export GIT_AUTHOR_NAME=tester GIT_AUTHOR_EMAIL=tester@example.invalid
  export GIT_COMMITTER_NAME=tester GIT_COMMITTER_EMAIL=tester@example.invalid
  mkdir -p "$HOME"
}

# put_on_path DIR PROGRAM [EMULATOR ARGUMENTS...]: makes DIR/quorvane start PROGRAM, under the
# emulator where one is given, so that commands run as printed find it on PATH as quorvane.
put_on_path() {
  local dir=$1 program=$2
  shift 2
  mkdir -p "$dir"
  if [ $# -eq 0 ]; then
    ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$dir/quorvane"
  else
    { echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "$@" "$program"; echo ' "$@"'; } >"$dir/quorvane"
    chmod +x "$dir/quorvane"
  fi
}

# put_tree_on_path DIR PROGRAM [EMULATOR ARGUMENTS...]: the same for quorvane-tree.
put_tree_on_path() {
  local dir=$1
  shift
  put_on_path "$dir" "$@"
  mv "$dir/quorvane" "$dir/quorvane-tree"
}

# converts WORK COMMAND...: the command given, with a file in WORK as both paths, turns a prefixed
# name into the longer one and ends with status 1; else it says what happened and fails.
converts() {
  local sample=$1/converts-sample.c
  shift
  printf 'int xchat_id = XCHAT_MAX;\n' >"$sample"
  local status=0
  "$@" "$sample" "$sample" || status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$sample")" != "int hexchat_id = HEXCHAT_MAX;" ]; then
    echo "FAILED: $* ended with status $status and left: $(cat "$sample")" >&2
    return 1
  fi
}

# converts_tree WORK COMMAND...: the command given (a quorvane-tree), run on a small folder in
# WORK, converts the file that holds a prefix, leaves the other alone and ends with status 0;
# else it says what happened and fails.
converts_tree() {
  local tree=$1/converts-tree
  shift
  rm -rf "$tree" && mkdir -p "$tree/sub"
  printf 'int xchat_id = XCHAT_MAX;\n' >"$tree/sub/a.c"
  printf 'int plain;\n' >"$tree/b.c"
  local status=0
  "$@" -q "$tree" || status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$tree/sub/a.c")" != "int hexchat_id = HEXCHAT_MAX;" ] ||
    [ "$(cat "$tree/b.c")" != "int plain;" ]; then
    echo "FAILED: $* ended with status $status and left: $(cat "$tree/sub/a.c")" >&2
    return 1
  fi
}
