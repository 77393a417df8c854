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
# usage: packaging/release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: packaging/release.sh OUTDIR" >&2; exit 2; }
[ -f packaging/release.sh ] && [ -f CMakeLists.txt ] ||
  { echo "release.sh: run it from the top of a clone" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)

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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_archive="quorvane-$version.tar.gz"
git archive --format=tar --prefix="quorvane-$version/" HEAD | gzip -9n >"$out/$source_archive"
tar -xzf "$out/$source_archive" -C "$work"
source="$work/quorvane-$version"

# build NAME GENERATOR [CMAKE ARGUMENTS...]: builds the program alone and packs it.
build() {
  local name=$1 generator=$2
  shift 2
  echo "== $name"
  cmake -S "$source" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORVANE_BENCHMARKS=OFF \
    "$@" >"$work/$name.log"
  cmake --build "$work/$name" -j "$(nproc)" >>"$work/$name.log"
  (cd "$work/$name" && cpack -G "$generator" >>"$work/$name.log")
}
build amd64 DEB
build arm64 DEB --toolchain "$source/cmake/aarch64-linux-gnu.cmake"
build win64 ZIP --toolchain "$source/cmake/x86_64-w64-mingw32.cmake"
cp "$work/amd64/quorvane_${version}_amd64.deb" "$work/arm64/quorvane_${version}_arm64.deb" \
  "$work/win64/quorvane-$version-win64.zip" "$out/"

cd "$out"
sha256sum "quorvane_${version}_amd64.deb" "quorvane_${version}_arm64.deb" "quorvane-$version-win64.zip" \
  "$source_archive" >SHA256SUMS
cat SHA256SUMS
