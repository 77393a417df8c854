#!/usr/bin/env bash
# Checks what packaging/release.sh left in OUTDIR, as a distribution or a user would take it:
# the checksums; each Debian package's lint, Architecture, Depends, files and program, which
# converts a file (the AArch64 one under qemu); the ZIP's files and the DLLs its program needs,
# and the ZIP installed and used under Wine as the READMEs say (tests/windows_zip_test.sh); and
# the source archive, which must hold the clone's tracked files and nothing else, and build
# and pass its tests on its own.
# usage: tests/release_test.sh OUTDIR      (from the top of the clone the release was made of)
set -euo pipefail
out=$(cd "$1" && pwd)
version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

artifacts=("quorvane_${version}_amd64.deb" "quorvane_${version}_arm64.deb" "quorvane-$version-win64.zip"
  "quorvane-$version.tar.gz")
for artifact in "${artifacts[@]}" SHA256SUMS; do
  [ -f "$out/$artifact" ] || fail "the release lacks $artifact"
done
(cd "$out" && sha256sum -c --strict SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l <"$out/SHA256SUMS")" -eq "${#artifacts[@]}" ] || fail "SHA256SUMS lists other files"

source "$(dirname "$0")/program_helpers.sh"

# The root of a cross compiler's C library, where qemu finds the target's loader.
target_root() { dirname "$(dirname "$(realpath "$("$1" -print-file-name=libc.so.6)")")"; }

for architecture in amd64 arm64; do
  deb="$out/quorvane_${version}_${architecture}.deb"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "$deb: Architecture is not $architecture"
  report=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  if grep -qE '^[EW]: ' <<<"$report"; then fail "lintian on $deb: $report"; fi
  listing=$(dpkg-deb -c "$deb")
  for file in bin/quorvane bin/quorvane-tree share/man/man1/quorvane.1.gz share/man/man1/quorvane-tree.1.gz \
    share/doc/quorvane/README.md share/doc/quorvane/examples/pre-commit \
    share/doc/quorvane/copyright share/doc/quorvane/changelog.gz; do
    grep -qF -- " ./usr/$file" <<<"$listing" || fail "$deb does not hold /usr/$file"
  done
  rm -rf "$work/unpacked" && dpkg-deb -x "$deb" "$work/unpacked"
  program="$work/unpacked/usr/bin/quorvane"
  machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
  # Depends names the newest C library version the program asks for, which its own C library has.
  needed=$(readelf -V -W "$program" "$program-tree" | grep -oE 'GLIBC_[0-9.]+' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  [ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= $needed)" ] || fail "$deb: Depends is $(dpkg-deb -f "$deb" Depends)"
  case $architecture in
    amd64)
      [ "$machine" = "Advanced Micro Devices X86-64" ] || fail "$deb holds a program for $machine"
      # For the build machine's own processor, Debian's tool must agree.
      mkdir -p "$work/shlibdeps/debian" && : >"$work/shlibdeps/debian/control"
      computed=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "$program" "$program-tree" 2>/dev/null)
      [ "$computed" = "shlibs:Depends=$(dpkg-deb -f "$deb" Depends)" ] || fail "dpkg-shlibdeps computes $computed"
      converts "$work" "$program"
      converts_tree "$work" "$program-tree"
      ;;
    arm64)
      [ "$machine" = "AArch64" ] || fail "$deb holds a program for $machine"
      converts "$work" qemu-aarch64 -L "$(target_root aarch64-linux-gnu-g++)" "$program"
      converts_tree "$work" qemu-aarch64 -L "$(target_root aarch64-linux-gnu-g++)" "$program-tree"
      ;;
  esac
  echo "$deb: lintian clean, $architecture, Depends: $(dpkg-deb -f "$deb" Depends), converts"
done

zip="$out/quorvane-$version-win64.zip"
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf "quorvane/%s\n" LICENSE.txt README.txt quorvane.exe quorvane-tree.exe | sort)
[ "$files" = "$expected" ] || fail "$zip holds: $files"
unzip -q "$zip" -d "$work/zip"
for exe in quorvane.exe quorvane-tree.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/zip/quorvane/$exe" | sed -n 's/^\tDLL Name: //p' | sort)
  # Windows' own: the kernel, the C runtime, and for the threads the advanced services' API.
  unexpected=$(grep -vxE 'KERNEL32.dll|msvcrt.dll|ADVAPI32.dll|USER32.dll' <<<"$dlls" || true)
  [ -z "$unexpected" ] || fail "$exe needs DLLs beyond Windows' own: $unexpected"
  echo "$zip: $exe needs only $(echo $dlls)"
done
echo "$zip: quorvane.exe, quorvane-tree.exe, README.txt and LICENSE.txt in quorvane/"
status=0
bash "$(dirname "$0")/windows_zip_test.sh" "$zip" README.md || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "$zip does not install and work as the READMEs say"

tarball="$out/quorvane-$version.tar.gz"
held=$(tar -tzf "$tarball" | grep -v '/$' | sort)
tracked=$(git ls-files | sed "s|^|quorvane-$version/|" | sort)
[ "$held" = "$tracked" ] || fail "$tarball does not hold exactly the tracked files: $(diff <(echo "$tracked") <(echo "$held") || true)"
tar -xzf "$tarball" -C "$work"
(cd "$work/quorvane-$version" && cmake -B build >/dev/null && cmake --build build -j "$(nproc)" >/dev/null &&
  ctest --test-dir build --output-on-failure -j "$(nproc)" | grep -E "tests passed") || fail "$tarball does not build and pass its tests"
echo "$tarball: the tracked files, nothing else; builds and passes its tests unpacked"

# A release whose packing fails, through a cpack on PATH that fails for one generator with more
# lines than are shown: the step's name and the last 40 lines of its log on standard error, its
# status, and nothing new in OUTDIR or beside it. Once into a folder holding an earlier file, with
# the ZIP failing, which is made last, after every other artifact; once into a folder not there
# yet, with the first package failing.
mkdir -p "$work/failing/bin"
{
  echo '#!/usr/bin/env bash'
  echo 'if [ "$1 $2" = "-G $FAILING_GENERATOR" ]; then'
  echo '  seq -f "packer line %g" 50'
  echo '  echo "packer: cannot make the package" >&2'
  echo '  exit 3'
  echo 'fi'
  printf 'exec %q "$@"\n' "$(command -v cpack)"
} >"$work/failing/bin/cpack"
chmod +x "$work/failing/bin/cpack"
shown=$(seq -f "packer line %g" 12 50; echo "packer: cannot make the package")
for case in "ZIP win64 earlier" "DEB amd64 absent"; do
  read -r generator build outdir <<<"$case"
  beside="$work/failing/$generator"
  mkdir -p "$beside"
  if [ "$outdir" = earlier ]; then mkdir "$beside/out" && echo "an earlier release" >"$beside/out/earlier.txt"; fi
  before=$(cd "$beside" && find . | sort && cat out/earlier.txt 2>/dev/null || true)
  status=0
  PATH="$work/failing/bin:$PATH" FAILING_GENERATOR=$generator packaging/release.sh "$beside/out" \
    >"$work/failing/out.log" 2>"$work/failing/err.log" || status=$?
  errors=$(cat "$work/failing/err.log")
  [ "$status" -eq 3 ] || fail "a release whose $generator packing fails ended with status $status: $errors"
  [ "$(head -n 1 <<<"$errors")" = "release.sh: the step \"$build: pack\" failed with status 3; the last 40 lines of its log:" ] ||
    fail "a release whose $generator packing fails does not name the step first: $errors"
  [ "$(sed -n 2,41p <<<"$errors")" = "$shown" ] ||
    fail "a release whose $generator packing fails does not show the last 40 lines of its log: $errors"
  [ "$(cd "$beside" && find . | sort && cat out/earlier.txt 2>/dev/null || true)" = "$before" ] ||
    fail "a release whose $generator packing fails left OUTDIR ($outdir before) or its folder changed: $(cd "$beside" && find .)"
  echo "a release whose $generator packing fails: names the step, shows its log's end, status 3, OUTDIR ($outdir) as it was"
done
