#!/usr/bin/env bash
# Installs the Windows ZIP under Wine as the README says, and uses it as a Windows user would: the
# ZIP unpacked where the README's Expand-Archive command puts it, the folder put on PATH by the
# README's cmd line, and quorvane run from another folder; README.txt and LICENSE.txt found beside
# it with CR LF line ends, README.txt giving the same steps; and README.txt's cmd tree loop, saved
# as a batch file, run on a tree with names that cmd reads as syntax and a file it must refuse.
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
# Without the kernel's random layout, which now and then puts something where Wine must map.
wine_run=("$wine")
if command -v setarch >/dev/null; then wine_run=(setarch x86_64 -R "$wine"); fi

work=$(mktemp -d)
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
stop_wine() { if [ -d "$WINEPREFIX" ] && [ -n "$wineserver" ]; then "$wineserver" -k 2>/dev/null || true; fi; }
trap 'stop_wine; rm -rf "$work"' EXIT
"${wine_run[@]}" wineboot --init >/dev/null 2>&1 || fail "wineboot could not make a Wine prefix"
windows_path() { "${wine_run[@]}" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "${wine_run[@]}" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
crlf() { sed 's/$/\r/'; }  # as Notepad saves a text file

# The README's steps, as printed: where the ZIP goes, and the line that puts its folder on PATH.
expand=$(grep -m1 '^Expand-Archive ' "$readme") || fail "the README has no Expand-Archive command"
path_line=$(grep -m1 '^set PATH=' "$readme") || fail "the README has no cmd line that sets PATH"
[[ "$expand" =~ ^Expand-Archive\ -Path\ ([^ ]+)\ -DestinationPath\ ([^ ]+)$ ]] ||
  fail "the README's Expand-Archive command is not of the form this test reads: $expand"
[ "${BASH_REMATCH[1]}" = "$(basename "$zip")" ] || fail "the README unpacks ${BASH_REMATCH[1]}, not $(basename "$zip")"
destination=${BASH_REMATCH[2]}
local_app_data=$("${wine_run[@]}" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
destination=${destination/\$env:LOCALAPPDATA/$local_app_data}
# Expand-Archive, like unzip -d, makes the destination and unpacks the ZIP's entries below it.
mkdir -p "$(unix_path "$destination")"
unzip -q "$zip" -d "$(unix_path "$destination")"

# in_console DIR COMMAND: runs COMMAND under Wine's cmd in DIR, in a console whose PATH the
# README's line has set, and ends with its status.
in_console() {
  { echo '@echo off'; echo "$path_line"; echo "cd /d \"$(windows_path "$1")\""; echo "$2"; echo 'exit /b %ERRORLEVEL%'; } |
    crlf >"$work/console.cmd"
  "${wine_run[@]}" cmd /c "$(windows_path "$work/console.cmd")"
}

mkdir "$work/elsewhere"
printf 'int xchat_id = XCHAT_MAX;\n' >"$work/elsewhere/demo.c"
status=0
in_console "$work/elsewhere" 'quorvane demo.c demo.c' >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$work/elsewhere/demo.c")" = "int hexchat_id = HEXCHAT_MAX;" ] ||
  fail "quorvane from PATH, as the README sets it, ended with status $status: $(cat "$work/out")"
echo "unpacked as the README says, put on PATH by its line: quorvane converts from another folder"

mkdir -p "$work/elsewhere/tree/sub"
printf 'int xchat_id;\n' >"$work/elsewhere/tree/sub/a.c"
printf 'int plain;\n' >"$work/elsewhere/tree/b.c"
status=0
in_console "$work/elsewhere" 'quorvane-tree -q tree' >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ "$(cat "$work/elsewhere/tree/sub/a.c")" = "int hexchat_id;" ] ||
  fail "quorvane-tree from PATH ended with status $status: $(cat "$work/out")"
echo "quorvane-tree converts a folder from there too"

# Beside the program: text files for Windows, every line of which, the last too, ends in CR LF.
folder=$(unix_path "$(in_console "$work" 'for %%p in (quorvane.exe) do echo %%~dp$PATH:p' | tr -d '\r')")
for file in README.txt LICENSE.txt; do
  [ -f "$folder/$file" ] || fail "the folder on PATH has no $file"
  [ "$(grep -c $'\r$' "$folder/$file")" -eq "$(wc -l <"$folder/$file")" ] &&
    [ "$(tail -c 2 "$folder/$file" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$file has a line that does not end in CR LF"
done
windows_readme=$(tr -d '\r' <"$folder/README.txt")
for line in "$expand" "$path_line"; do
  grep -qxF -- "    $line" <<<"$windows_readme" || fail "README.txt does not give the README's step: $line"
done
for file in "$folder"/*; do
  grep -qF -- "$(basename "$file")" <<<"$windows_readme" || fail "README.txt does not say the folder holds $(basename "$file")"
done
echo "README.txt and LICENSE.txt beside it, with CR LF line ends; README.txt gives the same steps and names every file there"

# The indented block of README.txt that holds LINE, without its indent: what a reader copies.
windows_readme_block() {
  awk -v wanted="    $1" '
    /^    / { block = block substr($0, 5) "\n"; if ($0 == wanted) found = 1; next }
    found { exit }
    { block = "" }
    END { if (found) printf "%s", block }' <<<"$windows_readme"
}
script=$(windows_readme_block 'rem Converts every C source and header below the current folder, in place.')
[ -n "$script" ] || fail "README.txt has no cmd tree loop"
printf '%s\n' "$script" | crlf >"$work/convert-tree.cmd"

original='int xchat_id = XCHAT_MAX; /* xchat-x */'
converted='int hexchat_id = HEXCHAT_MAX; /* hexchat-x */'
# Names that cmd reads as its own syntax, where they are not quoted or expanded with care. Names
# with ! are left out: Wine's cmd, unlike Windows', expands a ! once more inside the value of a
# variable that delayed expansion has just expanded, and so loses it from every such name.
names=(plain.c 'with space.h' 'a&b.c' '100%.c' '50%x%.h' 'caret^.c' '(paren).h' $'caf\xc3\xa9.c' sub/dir/deep.h)
mkdir -p "$work/tree/sub/dir"
for name in "${names[@]}"; do printf '%s\n' "$original" >"$work/tree/$name"; done
printf '%s\n' "$original" >"$work/tree/notes.txt"
# Too large for the program, which refuses it at once without reading it.
truncate -s 3G "$work/tree/sub/big.h"
status=0
in_console "$work/tree" "call \"$(windows_path "$work/convert-tree.cmd")\"" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "the cmd tree loop ended with status $status, not 1, though big.h was refused"
for name in "${names[@]}"; do
  [ "$(cat "$work/tree/$name")" = "$converted" ] || fail "the cmd tree loop did not convert '$name'"
done
[ "$(cat "$work/tree/notes.txt")" = "$original" ] || fail "the cmd tree loop changed notes.txt"
[ "$(stat -c %s "$work/tree/sub/big.h")" -eq $((3 << 30)) ] || fail "the cmd tree loop changed big.h"
expected="not converted: $(windows_path "$work/tree/sub/big.h"): Can't allocate memory"
[ "$(tr -d '\r' <"$work/err")" = "$expected" ] || fail "the cmd tree loop named on standard error: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "the cmd tree loop printed on standard output: $(cat "$work/out")"
echo "README.txt's cmd tree loop: converted the tree, named big.h with its message, status 1"
