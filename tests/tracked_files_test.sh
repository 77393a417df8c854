#!/usr/bin/env bash
# Holds the walk to git on trees git makes: the files it takes are those that
# `git ls-files --cached --others --exclude-standard` names and that are there, with tracked files
# that a pattern matches, tracked files below an ignored folder, and untracked ignored files
# beside them; in each index version, in a split index as it changes, in a sparse index, in a
# linked work tree and in a SHA-256 repository. -v tells each tracked file a pattern would have
# left out; an index that cannot be read is named once, and the patterns decide as before.
# usage: tracked_files_test.sh TREE_PROGRAM [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
emulator=("$@")
command -v git >/dev/null || { echo "skipped: git is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t.invalid GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t.invalid
mkdir -p "$HOME"
fail() { echo "FAILED: $*" >&2; exit 1; }

put() {  # put TREE NAME...: files that all need converting
  local tree=$1 name
  shift
  for name in "$@"; do
    mkdir -p "$tree/$(dirname "$name")"
    printf 'xchat_\n' >"$tree/$name"
  done
}

# A tree of tracked files that patterns match, in a folder a pattern ignores too, untracked files
# beside them that the patterns leave out and a few they do not, and a tracked file that is gone.
make_tree() {  # make_tree TREE [git init ARGUMENTS...]
  local tree=$1
  shift
  git init -q "$@" "$tree"
  printf 'INSTALL\nbuild/\n*.log\n/generated\n# xchat_ in each file, so that a check names them all\n' >"$tree/.gitignore"
  put "$tree" docs/INSTALL build/kept.c build/sub/deep.c lib/a.c lib/keep.log generated/table.c gone.c far/INSTALL \
    far/b.c
  git -C "$tree" add .gitignore lib/a.c gone.c far/b.c
  git -C "$tree" add -f docs/INSTALL build/kept.c build/sub/deep.c lib/keep.log generated/table.c far/INSTALL
  git -C "$tree" commit -q -m files
  rm "$tree/gone.c"
  # Untracked: left out by a pattern, by an ignored folder above (whose own .gitignore git never
  # reads), or taken.
  put "$tree" INSTALL lib/INSTALL lib/new.log build/untracked.c build/sub/new.c build/other/c.c generated/new.c \
    lib/new.c top.c
  printf '!*.c\n' >"$tree/build/.gitignore"
}

taken() {  # taken TREE [OPTION...]: the names quorvane-tree takes, one a line, sorted
  local tree=$1
  shift
  (cd "$tree" && "${emulator[@]}" "$program" --check -0 -q "$@" | tr '\0' '\n' | tr '\\' '/' | LC_ALL=C sort) || true
}

by_git() {  # by_git TREE: what git takes that is there
  local tree=$1
  (cd "$tree" && git ls-files -z --cached --others --exclude-standard | tr '\0' '\n' | LC_ALL=C sort -u |
    while IFS= read -r name; do [ -f "$name" ] && printf '%s\n' "$name"; done) || true
}

same_as_git() {  # same_as_git TREE WHAT
  local tree=$1 ours theirs
  ours=$(taken "$tree")
  theirs=$(by_git "$tree")
  [ "$ours" = "$theirs" ] || fail "$2: took
$ours
where git takes
$theirs"
  grep -qx 'build/sub/deep.c' <<<"$ours" || fail "$2: git took no tracked file below an ignored folder"
}

tree=$work/tree
make_tree "$tree"
for version in 2 3 4; do
  git -C "$tree" update-index --index-version "$version"
  same_as_git "$tree" "index version $version"
done

# A folder entered for its tracked files is counted as ignored once, as it is where git tracks
# nothing in it, and nothing untracked within it is counted again: INSTALL, lib/INSTALL,
# lib/new.log, build and generated.
summary=$(cd "$tree" && "${emulator[@]}" "$program" --check 2>&1 >/dev/null) || true
grep -q ', 5 ignored,' <<<"$summary" || fail "the summary: $summary"

# A split index, then changes that its shared index does not hold: an entry replaced, one
# deleted, one added.
git -C "$tree" config core.splitIndex true
git -C "$tree" update-index --split-index
ls "$tree/.git" | grep -q '^sharedindex\.' || fail "git made no shared index"
same_as_git "$tree" "a split index"
printf 'xchat_ again\n' >"$tree/docs/INSTALL"
git -C "$tree" add -f docs/INSTALL
git -C "$tree" rm -q --cached generated/table.c
git -C "$tree" add -f lib/new.log
same_as_git "$tree" "a split index with changes of its own"
git -C "$tree" config core.splitIndex false
git -C "$tree" update-index --no-split-index

# -v tells the tracked files a pattern would have left out, and why they were taken.
explained=$(cd "$tree" && "${emulator[@]}" "$program" --check -q -v 2>&1 >/dev/null | tr '\\' '/' | tr -d '\r') || true
grep -qx 'quorvane-tree: docs/INSTALL: taken: tracked, though ignored by .gitignore:1:INSTALL' <<<"$explained" ||
  fail "-v told
$explained"
grep -qx 'quorvane-tree: build/sub/deep.c: taken: tracked, though ignored by .gitignore:2:build/' <<<"$explained" ||
  fail "-v told
$explained"
grep -qx 'quorvane-tree: build/sub/new.c: passed by: ignored by .gitignore:2:build/' <<<"$explained" ||
  fail "-v told
$explained"

json=$(cd "$tree" && "${emulator[@]}" "$program" --check -q -v --format=json 2>/dev/null | tr -d '\r' |
  sed 's#\\\\#/#g') || true
grep -qxF '{"type":"taken","name":{"text":"docs/INSTALL"},"reason":"tracked","why":"tracked, though ignored by .gitignore:1:INSTALL"}' \
  <<<"$json" || fail "--format=json -v told
$json"

# A .quorvaneignore is the project's own exclude: unlike git's patterns, it leaves out what git
# tracks too, a tracked folder of vendored code whole, and -v names it.
project=$work/project
make_tree "$project"
put "$project" vendor/lib.c vendor/sub/deep.c
git -C "$project" add vendor
git -C "$project" commit -q -m vendored
printf 'vendor/\nfar/b.c\n' >"$project/.quorvaneignore"
ours=$(taken "$project")
theirs=$(by_git "$project" | grep -v -e '^vendor/' -e '^far/b\.c$' -e '^\.quorvaneignore$')
[ "$ours" = "$theirs" ] || fail "a .quorvaneignore: took
$ours
where git, less what it leaves out, takes
$theirs"
explained=$(cd "$project" && "${emulator[@]}" "$program" --check -q -v 2>&1 >/dev/null | tr '\\' '/' | tr -d '\r') || true
grep -qx 'quorvane-tree: vendor: passed by: ignored by .quorvaneignore:1:vendor/' <<<"$explained" ||
  fail "-v told
$explained"

# An index that cannot be read: named once, however many PATHs lead to it, and the patterns decide
# for every file, as for a tree without an index.
cut=$work/cut
make_tree "$cut"
expected=$(cd "$cut" && GIT_INDEX_FILE="$work/no-index" git ls-files --others --exclude-standard lib docs |
  LC_ALL=C sort)
head -c 100 "$cut/.git/index" >"$work/index.cut"
mv "$work/index.cut" "$cut/.git/index"
status=0
ours=$(cd "$cut" && "${emulator[@]}" "$program" --check -0 -q lib docs 2>"$work/err" | tr '\0' '\n' |
  tr '\\' '/' | LC_ALL=C sort) || status=$?
[ "$status" = 1 ] || fail "a cut index: status $status, $(cat "$work/err")"
[ "$ours" = "$expected" ] || fail "a cut index: took
$ours
where the patterns take
$expected"
[ "$(grep -c 'warning: .*index: cut short' "$work/err")" = 1 ] || fail "a cut index: told
$(cat "$work/err")"

# A sparse index: the folder out of the cone is one entry, which stands for the files below it
# that are put back in the work tree.
sparse=$work/sparse
make_tree "$sparse"
git -C "$sparse" add -A
git -C "$sparse" commit -q -m more
git -C "$sparse" sparse-checkout init --cone --sparse-index
git -C "$sparse" sparse-checkout set docs build lib
git -C "$sparse" ls-files --sparse | grep -qx 'far/' || fail "git made no sparse folder"
put "$sparse" far/INSTALL
same_as_git "$sparse" "a sparse index"

# A linked work tree reads its own index, in the repository's folder for it.
git -C "$tree" worktree add -q "$work/linked" >/dev/null 2>&1
put "$work/linked" build/sub/deep.c docs/INSTALL
same_as_git "$work/linked" "a linked work tree"

# A SHA-256 repository's entries hold longer object names.
if git init -q --object-format=sha256 "$work/probe" 2>/dev/null; then
  make_tree "$work/sha256" --object-format=sha256
  same_as_git "$work/sha256" "a SHA-256 repository"
fi
echo "the walk takes what git tracks and what it does not ignore"
