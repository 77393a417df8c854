#!/usr/bin/env bash
# Times quorvane-tree side by side with ripgrep on generated source trees (bench/make_tree.cc):
# 8,000, 100,000 and 200,000 files, three, five and six folders deep, about 3 % of them holding
# prefixes, and 4 files of 500 MB holding one only in their last line, in one folder and one to
# a folder; each on every processor and on two (taskset -c 0,1, which ripgrep, xargs and the tool
# all heed). Then, checked only: a tree shaped as a system's shared data (63,000 files in folders
# of uneven width, from bytes to 40 MiB, a fifth binary), one folder of 100,000 files, and one
# file of 3 GB. On each tree:
#   - the check, `quorvane-tree --check -q`, against `rg -l` reading the same files (--hidden,
#     leaving out .git as the tool does; the trees hold no ignore file and no git repository),
#     beside the limit reading only (bench/tree_limit.cc, the least that the same reads cost);
#   - the conversion, `quorvane-tree -q`, against `rg -l -0 | xargs -0 -n32 -P<processors>` into
#     `perl -pi` and into `sed -i`, both written to make the tool's insertions exactly (checked
#     below, untimed), beside the limit converting;
#   - over the converted tree (every processor), the check, rg and the limit again: no file would
#     change, though rg still lists the converted ones, whose names its pattern matches;
#   - peak memory (every processor) of the check and of rg.
# Every conversion starts from the generated tree: before each run, untimed, the files that rg
# finds in it, the only ones any of the commands writes, are copied back from it. Times are
# hyperfine's medians; a table of them and of the ratios tool/rg and tool/fastest pipeline is
# printed, with each row's widest spread ((max - min) / median of any of its commands).
# usage: bench/versus_rg.sh [BUILD_DIR] [quick|full] [RUNS]    (default: build quick 10)
#   quick: trees a tenth as large (800, 10,000 and 20,000 files, 4 of 50 MB, 6,300 of shared
#   data, 10,000 in one folder, one of 300 MB), a minute;
#   full: the sizes above, seven or eight minutes on 15 cores with RUNS 10. Checks run RUNS
#   times after 3 warm-up runs, conversions half as often (at least 3) after one.
# A benchmark, documented in docs/building.md: no test or CI run starts it.
set -euo pipefail
build=${1:-build}
size=${2:-quick}
runs=${3:-10}
case $size in
  quick) trees=("800 2" "10000 4" "20000 5") large_size=50000000 share_files=6300 one_folder_files=10000 huge_size=300000000 ;;
  full) trees=("8000 3" "100000 5" "200000 6") large_size=500000000 share_files=63000 one_folder_files=100000 huge_size=3000000000 ;;
  *) echo "usage: bench/versus_rg.sh [BUILD_DIR] [quick|full] [RUNS]" >&2; exit 2 ;;
esac
tool="$(cd "$build" && pwd)/quorvane-tree"
limit="$(cd "$build" && pwd)/bench/tree_limit"
make_tree="$(cd "$build" && pwd)/bench/make_tree"
if [ ! -x "$tool" ] || [ ! -x "$limit" ] || [ ! -x "$make_tree" ]; then
  echo "build first: cmake -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 2
fi
for command in rg hyperfine taskset perl sed xargs; do
  command -v "$command" >/dev/null || { echo "versus_rg.sh needs $command" >&2; exit 2; }
done
conversion_runs=$((runs / 2 > 3 ? runs / 2 : 3))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if git -C "$work" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "the temporary folder $work is inside a git work tree, whose ignore files both would heed" >&2
  exit 2
fi

pattern='xchat[_-]|XCHAT_'
# "he" in front of xchat_ and xchat- unless an e is before them, "HE" in front of XCHAT_ unless
# an E is. sed has no look-behind: it inserts everywhere and takes back what follows the guard.
perl_program='s/(?<!e)xchat(?=[_-])/hexchat/g; s/(?<!E)XCHAT_/HEXCHAT_/g'
sed_program="-e 's/xchat\\([_-]\\)/hexchat\\1/g' -e 's/ehexchat\\([_-]\\)/exchat\\1/g' -e 's/XCHAT_/HEXCHAT_/g' -e 's/EHEXCHAT_/EXCHAT_/g'"

check_tool() { echo "'$tool' --check -q '$1' || [ \$? -eq 1 ]"; }
check_rg() { echo "rg -l --hidden -g '!.git' '$pattern' '$1'"; }
check_limit() { echo "'$limit' --read-only '$1'"; }
convert_tool() { echo "'$tool' -q '$1'"; }
convert_limit() { echo "'$limit' '$1'"; }
# convert_perl TREE JOBS, convert_sed TREE JOBS
convert_perl() { echo "rg -l -0 --hidden -g '!.git' '$pattern' '$1' | xargs -0 -r -n32 -P$2 perl -pi -e '$perl_program'"; }
convert_sed() { echo "rg -l -0 --hidden -g '!.git' '$pattern' '$1' | xargs -0 -r -n32 -P$2 sed -i $sed_program"; }

# peak_mib COMMAND: the largest resident size of one run, in MiB. GNU time where it is installed,
# else the children's rusage as Python reads it.
peak_mib() {
  local kib
  if [ -x /usr/bin/time ]; then
    kib=$(/usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -n 1)
  else
    kib=$(python3 -c 'import resource, subprocess, sys
subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$1")
  fi
  awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }'
}

# measure CSV PIN HYPERFINE_ARGUMENTS...: runs hyperfine, on processors 0 and 1 where PIN is
# set, leaving its medians in CSV.
measure() {
  local csv=$1 pin=$2
  shift 2
  local pinned=()
  [ -z "$pin" ] || pinned=(taskset -c '0,1')
  # Its warnings (outliers, commands under 5 ms) would bury the table; its errors are shown.
  "${pinned[@]}" hyperfine -S bash --style none --export-csv "$csv" "$@" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
}

median() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }
# spread CSV...: the widest (max - min) / median of the commands, in per cent.
spread() { awk -F, 'FNR > 1 && $4 > 0 { s = ($8 - $7) / $4; if (s > w) w = s } END { printf "%.0f %%", 100 * w }' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }

rows=()
row() { local IFS='|'; rows+=("|$*|"); }

# verify TREE PRISTINE REFERENCE LIST CONVERSION: runs CONVERSION over TREE and checks that it
# wrote only files of LIST and made them what the tool made of them (REFERENCE); then copies
# them back and checks that TREE is PRISTINE again in those files.
verify() {
  local tree=$1 pristine=$2 reference=$3 list=$4
  touch "$work/stamp" && sleep 0.05
  bash -c "$5" >/dev/null
  local touched
  touched=$(cd "$tree" && find . -type f -newer "$work/stamp" | sort | comm -23 - "$list.sorted")
  [ -z "$touched" ] || { echo "$5 wrote files that rg does not list: $touched" >&2; exit 1; }
  cmp -s <(cd "$tree" && xargs -0 cat <"$list" | cksum) <(cd "$reference" && xargs -0 cat <"$list" | cksum) ||
    { echo "$5 made other bytes than quorvane-tree" >&2; exit 1; }
  (cd "$pristine" && xargs -0 cp --parents -t "$tree" <"$list")
  cmp -s <(cd "$tree" && xargs -0 cat <"$list" | cksum) <(cd "$pristine" && xargs -0 cat <"$list" | cksum) ||
    { echo "copying back did not restore the tree" >&2; exit 1; }
}

measure_tree() {
  local files=$1 depth=$2 pristine="$work/pristine" tree="$work/tree" converted="$work/converted"
  local list="$work/list" name
  rm -rf "$pristine" "$tree" "$converted"
  "$make_tree" "$pristine" "$files" "$depth"
  name="$(echo "$files" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta') files, $depth deep"
  (cd "$pristine" && rg -l -0 --hidden -g '!.git' "$pattern" .) >"$list"
  tr '\0' '\n' <"$list" | sort >"$list.sorted"
  cp -a "$pristine" "$tree" && cp -a "$pristine" "$converted"
  "$tool" -q "$converted"
  local counted
  counted=$("$limit" --read-only --count "$pristine")
  [ "${counted%% *}" = "$(find "$pristine" -type f | wc -l)" ] ||
    { echo "the limit read $counted, find counts $(find "$pristine" -type f | wc -l) files" >&2; exit 1; }
  echo "$name: $counted; rg lists $(tr -cd '\0' <"$list" | wc -c)" >&2
  local jobs
  jobs=$(nproc)
  verify "$tree" "$pristine" "$converted" "$list" "$(convert_perl "$tree" "$jobs")"
  verify "$tree" "$pristine" "$converted" "$list" "$(convert_sed "$tree" "$jobs")"
  verify "$tree" "$pristine" "$converted" "$list" "$(convert_tool "$tree")"
  verify "$tree" "$pristine" "$converted" "$list" "$(convert_limit "$tree")"
  local restore="cd '$pristine' && xargs -0 cp --parents -t '$tree' <'$list'"
  local pin processors
  for pin in "" 2; do
    processors=${pin:-$(nproc)}
    measure "$work/check.csv" "$pin" -w 3 -r "$runs" \
      -n tool "$(check_tool "$pristine")" -n rg "$(check_rg "$pristine")" -n limit "$(check_limit "$pristine")"
    measure "$work/convert.csv" "$pin" -w 1 -r "$conversion_runs" --prepare "$restore" \
      -n tool "$(convert_tool "$tree")" -n perl "$(convert_perl "$tree" "$processors")" \
      -n sed "$(convert_sed "$tree" "$processors")" -n limit "$(convert_limit "$tree")"
    local check rg perl sed convert
    check=$(median "$work/check.csv" tool) rg=$(median "$work/check.csv" rg)
    convert=$(median "$work/convert.csv" tool) perl=$(median "$work/convert.csv" perl) sed=$(median "$work/convert.csv" sed)
    row " $name " " $processors " " $(seconds "$check") " " $(seconds "$rg") " \
      " $(seconds "$(median "$work/check.csv" limit)") " " **$(ratio "$check" "$rg")** " \
      " $(seconds "$convert") " " $(seconds "$perl") " " $(seconds "$sed") " \
      " $(seconds "$(median "$work/convert.csv" limit)") " " **$(ratio "$convert" "$(least "$perl" "$sed")")** " \
      " $(spread "$work/check.csv" "$work/convert.csv") "
  done
  measure "$work/again.csv" "" -w 3 -r "$runs" \
    -n tool "$(check_tool "$converted")" -n rg "$(check_rg "$converted")" -n limit "$(check_limit "$converted")"
  check=$(median "$work/again.csv" tool) rg=$(median "$work/again.csv" rg)
  row " the same, converted: no file would change " " $(nproc) " " $(seconds "$check") " " $(seconds "$rg") " \
    " $(seconds "$(median "$work/again.csv" limit)") " " **$(ratio "$check" "$rg")** " " " " " " " " " " " \
    " $(spread "$work/again.csv") "
  memory+=("| $name | $(peak_mib "$(check_tool "$pristine")") | $(peak_mib "$(check_rg "$pristine")") | $(peak_mib "$(check_limit "$pristine")") |")
  rm -rf "$pristine" "$tree" "$converted"
}

# measure_check NAME FOLDER: the check alone, against rg and the limit reading, on every
# processor and on two, and the peak memory of each. A file the tool refuses (status 2, as a file
# of 2 GiB or more once was) leaves the tool's cells saying so.
measure_check() {
  local name=$1 folder=$2 pin processors
  if ! bash -c "$(check_tool "$folder")" >/dev/null 2>&1; then
    row " $name " " $(nproc) " " refused " " " " " " " " " " " " " " " " " " "
    return
  fi
  for pin in "" 2; do
    processors=${pin:-$(nproc)}
    measure "$work/alone.csv" "$pin" -w 3 -r "$runs" \
      -n tool "$(check_tool "$folder")" -n rg "$(check_rg "$folder")" -n limit "$(check_limit "$folder")"
    local check rg
    check=$(median "$work/alone.csv" tool) rg=$(median "$work/alone.csv" rg)
    row " $name " " $processors " " $(seconds "$check") " " $(seconds "$rg") " \
      " $(seconds "$(median "$work/alone.csv" limit)") " " **$(ratio "$check" "$rg")** " " " " " " " " " " " \
      " $(spread "$work/alone.csv") "
  done
  memory+=("| $name | $(peak_mib "$(check_tool "$folder")") | $(peak_mib "$(check_rg "$folder")") | $(peak_mib "$(check_limit "$folder")") |")
}

# Four large files in one folder, and the same one to a folder: a listing tells no sizes, so
# only the open finds them large.
measure_large() {
  local large="$work/large" spread_out="$work/spread" k
  "$make_tree" --large "$large" 4 "$large_size"
  measure_check "4 files of $((large_size / 1000000)) MB in one folder" "$large"
  for k in 0 1 2 3; do
    mkdir -p "$spread_out/d$k" && mv "$large/large$k.c" "$spread_out/d$k/"
  done
  rm -rf "$large"
  measure_check "the same, one to a folder" "$spread_out"
  rm -rf "$spread_out"
}

# A tree of a system's shared data (make_tree --share), one folder of many small files, and one
# file of several GB.
measure_shapes() {
  local shaped="$work/shaped"
  "$make_tree" --share "$shaped" "$share_files"
  measure_check "shared data: $share_files files, $(du -sm "$shaped" | cut -f1) MiB, a fifth binary" "$shaped"
  rm -rf "$shaped"
  "$make_tree" "$shaped" "$one_folder_files" 0
  measure_check "one folder of $one_folder_files files" "$shaped"
  rm -rf "$shaped"
  "$make_tree" --large "$shaped" 1 "$huge_size"
  measure_check "1 file of $((huge_size / 1000000)) MB" "$shaped"
  rm -rf "$shaped"
}

memory=()
started=$SECONDS
for shape in "${trees[@]}"; do
  # shellcheck disable=SC2086 # the files and the depth
  measure_tree $shape
done
measure_large
measure_shapes

echo "quorvane-tree against ripgrep $(rg --version | head -n 1 | cut -d' ' -f2), $(nproc) processors, medians in seconds:"
echo
echo "| tree | processors | \`--check\` | \`rg -l\` | limit, reading | check/rg | converting | rg \\| perl -pi | rg \\| sed -i | limit, converting | tool/fastest pipeline | widest spread |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| tree, every processor | \`--check\` peak MiB | \`rg -l\` peak MiB | limit peak MiB |"
echo "|---|---|---|---|"
printf '%s\n' "${memory[@]}"
echo
echo "($((SECONDS - started)) s)"
