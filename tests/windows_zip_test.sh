#!/usr/bin/env bash
# Installs the Windows ZIP under Wine as the README says, and uses it as a Windows user would: the
# ZIP unpacked where the README's Expand-Archive command puts it, the folder put on PATH by the
# README's cmd line, and quorvane run from another folder.
# usage: windows_zip_test.sh ZIP README       (status 77: skipped, with the reason)
set -euo pipefail
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

command -v unzip >/dev/null || { echo "skipped: unzip is not installed"; exit 77; }
# Debian's wine64 keeps its program off PATH; its file list says where it is.
wine=$(command -v wine64 || dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || true)
[ -n "$wine" ] || { echo "skipped: wine64 is not installed"; exit 77; }
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)

work=$(mktemp -d)
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
stop_wine() { if [ -d "$WINEPREFIX" ] && [ -n "$wineserver" ]; then "$wineserver" -k 2>/dev/null || true; fi; }
trap 'stop_wine; rm -rf "$work"' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot could not make a Wine prefix"
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
crlf() { sed 's/$/\r/'; }

# The README's steps, as printed: where the ZIP goes, and the line that puts its folder on PATH.
expand=$(grep -m1 '^Expand-Archive ' "$readme") || fail "the README has no Expand-Archive command"
path_line=$(grep -m1 '^set PATH=' "$readme") || fail "the README has no cmd line that sets PATH"
[[ "$expand" =~ ^Expand-Archive\ -Path\ ([^ ]+)\ -DestinationPath\ ([^ ]+)$ ]] ||
  fail "the README's Expand-Archive command is not of the form this test reads: $expand"
[ "${BASH_REMATCH[1]}" = "$(basename "$zip")" ] || fail "the README unpacks ${BASH_REMATCH[1]}, not $(basename "$zip")"
destination=${BASH_REMATCH[2]}
local_app_data=$("$wine" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
destination=${destination/\$env:LOCALAPPDATA/$local_app_data}
# Expand-Archive, like unzip -d, makes the destination and unpacks the ZIP's entries below it.
mkdir -p "$(unix_path "$destination")"
unzip -q "$zip" -d "$(unix_path "$destination")"

# in_console DIR COMMAND: runs COMMAND under Wine's cmd in DIR, in a console whose PATH the
# README's line has set, and ends with its status.
in_console() {
  { echo '@echo off'; echo "$path_line"; echo "cd /d \"$(windows_path "$1")\""; echo "$2"; echo 'exit /b %ERRORLEVEL%'; } |
    crlf >"$work/console.cmd"
  "$wine" cmd /c "$(windows_path "$work/console.cmd")"
}

mkdir "$work/elsewhere"
printf 'int xchat_id = XCHAT_MAX;\n' >"$work/elsewhere/demo.c"
status=0
in_console "$work/elsewhere" 'quorvane demo.c demo.c' >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$work/elsewhere/demo.c")" = "int hexchat_id = HEXCHAT_MAX;" ] ||
  fail "quorvane from PATH, as the README sets it, ended with status $status: $(cat "$work/out")"
echo "unpacked as the README says, put on PATH by its line: quorvane converts from another folder"
