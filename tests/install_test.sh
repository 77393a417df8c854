#!/usr/bin/env bash
# Installs the build under a temporary prefix and packs it as a Debian package, then checks what
# a user gets: the program, its compressed manual page, the licence and the changelog in place,
# the page rendering without a warning and with every message as the program prints it, the
# package holding all of them and passing lintian where lintian is installed, and the installed
# and the packaged program converting a file.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in man col dpkg dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

source "$(dirname "$0")/program_helpers.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=(bin/quorvane bin/quorvane-tree share/man/man1/quorvane.1.gz share/man/man1/quorvane-tree.1.gz
  share/doc/quorvane/README.md share/doc/quorvane/examples/pre-commit
  share/doc/quorvane/copyright share/doc/quorvane/changelog.gz)
for file in "${installed[@]}"; do
  [ -f "$work/prefix/$file" ] || fail "the install did not put $file in place"
done
converts "$work" "$work/prefix/bin/quorvane"
converts_tree "$work" "$work/prefix/bin/quorvane-tree"
for file in share/man/man1/quorvane.1.gz share/man/man1/quorvane-tree.1.gz share/doc/quorvane/changelog.gz; do
  # Reproducible: no file name (flag bit 3) and no time stamp in the gzip header.
  header=$(od -An -tx1 -j3 -N5 "$work/prefix/$file" | tr -d ' \n')
  [ "$header" = 0000000000 ] || fail "$file carries a name or a time stamp (gzip -n was not used)"
done
grep -qF 'Copyright: 2026 The Quorvane authors' "$work/prefix/share/doc/quorvane/copyright" ||
  fail "the copyright file does not name the authors"

tree_page="$work/prefix/share/man/man1/quorvane-tree.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tree_page" 2>&1 >"$work/tree_page.raw") || fail "man failed"
[ -z "$warnings" ] || fail "the tree command's manual page renders with warnings: $warnings"
col -b <"$work/tree_page.raw" >"$work/tree_page.txt"
for text in --check --diff --list --null --jobs --include --exclude --exclude-dir --files0-from --text --quiet \
  --format= --stdin-name= --exclude-from= --verbose --color= "STANDARD INPUT" "quorvane-tree --check --format=github" \
  "EXIT STATUS" "git ls-files -z | quorvane-tree --files0-from=-" "quorvane-tree --check ."; do
  grep -qF -- "$text" "$work/tree_page.txt" || fail "the tree command's rendered page lacks: $text"
done
# The page names the hook's example where this install put it.
grep -qF -- "$work/prefix/share/doc/quorvane/examples/pre-commit" "$work/tree_page.txt" ||
  fail "the tree command's page names the hook's example elsewhere than under the prefix: $(grep -F examples/ "$work/tree_page.txt")"

page="$work/prefix/share/man/man1/quorvane.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.raw") || fail "man failed"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
col -b <"$work/page.raw" >"$work/page.txt"
for text in "Syntax: Quorvane Input Output" "Couldn't open file for reading" "Can't allocate memory" \
  "Can't read from file" "Couldn't open file for writing" "Can't write to file" "EXIT STATUS" "255"; do
  grep -qF -- "$text" "$work/page.txt" || fail "the rendered page lacks: $text"
done

# A sanitized program needs its sanitizers' runtime, which no package of ours names.
if grep -Eq '^QUORVANE_(THREAD_)?SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "installed; a sanitized build is not packed"
  exit 0
fi
cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/package/*.deb)
listing=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -qF -- " ./usr/$file" <<<"$listing" || fail "the package does not hold /usr/$file"
done
[[ "$(dpkg-deb -f "$deb" Depends)" == "libc6 (>= "* ]] || fail "the package's dependencies were not computed"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "the package is not for this machine"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvane/changelog.gz | gzip -dc | head -n 1 |
  grep -qF "quorvane ($version)" || fail "the changelog's latest entry is not version $version"
if command -v lintian >/dev/null; then
  # The default profile; lintian's own exit status does not count warnings on every version.
  report=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  if grep -qE '^[EW]: ' <<<"$report"; then fail "lintian: $report"; fi
  echo "lintian: no error and no warning"
else
  echo "lintian is not installed: the package's lint was not checked"
fi
dpkg-deb -x "$deb" "$work/unpacked"
converts "$work" "$work/unpacked/usr/bin/quorvane"
converts_tree "$work" "$work/unpacked/usr/bin/quorvane-tree"
echo "installed, packed and converted"
