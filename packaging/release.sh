#!/usr/bin/env bash
# Makes a whole release into OUTDIR, from the top of a clone:
#   quorvane_VERSION_amd64.deb, quorvane_VERSION_arm64.deb   Debian packages, Depends computed
#                                                           from each program for its processor
#   quorvane-VERSION-win64.zip                             quorvane.exe, the README, the licence
#   quorvane-VERSION.tar.gz                                the tracked files of HEAD, under
#                                                           quorvane-VERSION/
#   SHA256SUMS                                             over all of them, for sha256sum -c
# The packages are built from that source archive, unpacked, so that they hold what it holds.
# Every file's time is SOURCE_DATE_EPOCH, the last commit's time unless it is set: the bytes then
# depend on the sources only, and not on the folder, the umask or the hour of the build.
# Everything is made in a folder beside OUTDIR and moved into it only once all is made, so that a
# release that fails leaves OUTDIR as it was, and never some artifacts without their sums: it
# names the step that failed and shows the end of its log on standard error instead.
# usage: packaging/release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: packaging/release.sh OUTDIR" >&2; exit 2; }
[ -f packaging/release.sh ] && [ -f CMakeLists.txt ] ||
  { echo "release.sh: run it from the top of a clone" >&2; exit 2; }

missing=()
need() { command -v "$1" >/dev/null || missing+=("$1 (apt-get install $2)"); }
need git git
need cmake cmake
need g++ g++
need make make
need gzip gzip
need sha256sum coreutils
need dpkg-deb dpkg
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64
if [ "${#missing[@]}" -gt 0 ]; then
  echo "release.sh: missing tools:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "release.sh: not a git clone; the source archive is made of a commit's files" >&2
  exit 1
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the clone has uncommitted changes; a release is made from a commit" >&2
  exit 1
fi

version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022

mkdir -p "$(dirname "$1")"
out=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ ! -d "$out" ] || out=$(cd "$out" && pwd)
# Beside OUTDIR, so that moving the artifacts into it is a rename on one file system, not a copy.
made=$(mktemp -d "$(dirname "$out")/.$(basename "$out").unfinished.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$work" "$made"' EXIT

# step NAME COMMAND...: runs COMMAND with its output in a log; if it fails, the release ends here
# with the step's name, its status and the end of its log on standard error.
step() {
  local name=$1 status=0
  shift
  ("$@") >"$work/step.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    {
      echo "release.sh: the step \"$name\" failed with status $status; the last 40 lines of its log:"
      tail -n 40 "$work/step.log"
      echo "release.sh: no release was made, and nothing was put in $out"
    } >&2
    exit "$status"
  fi
}
in_folder() { cd "$1" && shift && "$@"; }

source_archive="quorvane-$version.tar.gz"
pack_sources() {
  git archive --format=tar --prefix="quorvane-$version/" HEAD | gzip -9n >"$made/$source_archive" &&
    tar -xzf "$made/$source_archive" -C "$work"
}
echo "== source archive"
step "source archive" pack_sources
source="$work/quorvane-$version"

# build NAME GENERATOR [CMAKE ARGUMENTS...]: builds the program alone and packs it.
build() {
  local name=$1 generator=$2
  shift 2
  echo "== $name"
  step "$name: configure" cmake -S "$source" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUORVANE_BENCHMARKS=OFF "$@"
  step "$name: build" cmake --build "$work/$name" -j "$(nproc)"
  step "$name: pack" in_folder "$work/$name" cpack -G "$generator"
}
build amd64 DEB
build arm64 DEB --toolchain "$source/cmake/aarch64-linux-gnu.cmake"
build win64 ZIP --toolchain "$source/cmake/x86_64-w64-mingw32.cmake"
artifacts=("quorvane_${version}_amd64.deb" "quorvane_${version}_arm64.deb" "quorvane-$version-win64.zip"
  "$source_archive")
step "copy the artifacts" cp "$work/amd64/${artifacts[0]}" "$work/arm64/${artifacts[1]}" "$work/win64/${artifacts[2]}" \
  "$made/"
step "SHA256SUMS" in_folder "$made" sh -c 'sha256sum "$@" >SHA256SUMS' sh "${artifacts[@]}"

# All is made: into OUTDIR, the sums last, so that they never name an artifact not yet there.
mkdir -p "$out"
for file in "${artifacts[@]}" SHA256SUMS; do
  mv -f "$made/$file" "$out/$file"
done
cat "$out/SHA256SUMS"
