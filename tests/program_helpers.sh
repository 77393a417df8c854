# Shell functions for the scripts that test the program as a command; they source this file.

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
