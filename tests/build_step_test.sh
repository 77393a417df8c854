#!/usr/bin/env bash
# Runs the README's build steps, the make rule and the CMake command with its script, as printed
# there: each must convert the header and end the build with status 0, and where quorvane fails
# (a file-size limit keeps the converted header out) the build must fail and leave no output
# that a later build would take for up to date.
# usage: build_step_test.sh PROGRAM README [EMULATOR ARGUMENTS...]
set -euo pipefail
program=$1
readme=$2
shift 2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/program_helpers.sh"
put_on_path "$work/bin" "$program" "$@"
export PATH="$work/bin:$PATH"
block() { readme_block "$readme" "$1"; }

original='#define XCHAT_PLUGIN_H /* xchat_plugin_init */'
converted='#define HEXCHAT_PLUGIN_H /* hexchat_plugin_init */'
limit_kib=64  # a header of 1500 lines fits within it, its converted form does not

# check FORM PROJECT OUTPUT BUILD_COMMAND...: builds PROJECT with a small header, then with a large
# one under the limit, then without it.
check() {
  local form=$1 project=$2 output=$3
  shift 3
  printf '%s\n' "$original" >"$project/plugin.h"
  (cd "$project" && "$@") >"$work/log" 2>&1 || fail "$form: the build failed: $(cat "$work/log")"
  [ "$(cat "$output")" = "$converted" ] || fail "$form: did not convert plugin.h"

  for _ in $(seq 1500); do printf '%s\n' "$original"; done >"$project/plugin.h"
  if (cd "$project" && ulimit -f "$limit_kib" && "$@") >"$work/log" 2>&1; then
    fail "$form: the build went on although quorvane could not write the header"
  fi
  grep -qF "Can't write to file" "$work/log" || fail "$form: the failure did not show quorvane's message"
  [ "$(head -n 1 "$output")" = "$converted" ] && [ "$(wc -l <"$output")" -eq 1 ] ||
    fail "$form: a failed conversion replaced the output"
  # An output cut short and newer than the header would be taken for up to date here.
  (cd "$project" && "$@") >"$work/log" 2>&1 || fail "$form: the build failed: $(cat "$work/log")"
  [ "$(wc -l <"$output")" -eq 1500 ] && [ "$(sort -u "$output")" = "$converted" ] ||
    fail "$form: the next build did not convert the large header"
  echo "$form: converted, stopped on quorvane's failure, converted again"
}

mkdir "$work/make"
block "# Converts plugin.h into build/ as a build step; only a real failure stops the build." >"$work/make/Makefile"
check "make rule" "$work/make" "$work/make/build/plugin.h" make

mkdir "$work/cmake"
block "# quorvane.cmake: converts INPUT into OUTPUT; only a real failure stops the build." >"$work/cmake/quorvane.cmake"
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(build_step NONE)'
  block "# Converts plugin.h into the build folder as a build step."
} >"$work/cmake/CMakeLists.txt"
printf '%s\n' "$original" >"$work/cmake/plugin.h"
cmake -S "$work/cmake" -B "$work/cmake/build" >"$work/log" 2>&1 || fail "CMake: configure failed: $(cat "$work/log")"
check "CMake command" "$work/cmake" "$work/cmake/build/plugin.h" cmake --build build
