#!/usr/bin/env bash
# Reads the JSON Lines report with a JSON parser and holds it to the files themselves: every
# line parses; the names, decoded from text or from base64, are the tree's files, in order;
# every location's line and column point at the bytes it says were found there, and the
# insertions and the summary agree with what the objects say.
# usage: json_report_test.sh TREE_PROGRAM [EMULATOR ARGUMENTS...]
# Status 77: skipped, with the reason.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/sub"
printf 'int xchat_a; XCHAT_B xchat-c\r\nnone\r\n  xchat_d' >"$tree/crlf.c"
printf 'xchat_\n' >"$tree/with space.c"
printf 'a XCHAT_\n' >"$tree/colon:\"quote\".c"
printf 'x\nxchat_\n' >"$tree/new"$'\n'"line.c"
printf 'xchat_\n' >"$tree/sub/bad"$'\xff\xfe'".c"
printf '\xc3\xa9 xchat_\n' >"$tree/sub/"$'\xc3\xa9'".c"
printf 'hexchat_ fine\n' >"$tree/sub/clean.c"
printf 'a\0xchat_' >"$tree/bin.o"
(cd "$tree" && "$@" "$program" --check --format=json -q) >"$work/report" && status=0 || status=$?
[ "$status" -eq 1 ] || { echo "FAILED: status $status, not 1"; exit 1; }
python3 - "$tree" "$work/report" <<'PYTHON'
import base64, json, os, sys

tree, report = sys.argv[1].encode(), sys.argv[2]
def fail(what):
    sys.exit("FAILED: " + what)

with open(report, "rb") as f:
    lines = f.read().split(b"\n")
if lines[-1] != b"":
    fail("the report does not end with a line end")
objects = [json.loads(line) for line in lines[:-1]]  # raises on a line that is not JSON
*files, summary = objects
if summary.get("type") != "summary" or any(o.get("type") != "file" for o in files):
    fail("not file objects and one summary object at the end")

def name_of(value):
    if set(value) == {"text"}:
        return value["text"].encode("utf-8")
    if set(value) == {"bytes"}:
        return base64.b64decode(value["bytes"], validate=True)
    fail("a name that is neither text nor bytes: %r" % value)

on_disk = sorted(os.path.relpath(os.path.join(top, name), tree)
                 for top, _, names in os.walk(tree) for name in names)
names = [name_of(o["name"]) for o in files]
if names != on_disk:
    fail("the names %r are not the tree's files %r" % (names, on_disk))

counts = {"would_change": 0, "unchanged": 0, "binary": 0, "insertions": 0}
for o, name in zip(files, names):
    with open(os.path.join(tree, name), "rb") as f:
        lines_of = f.read().split(b"\n")
    counts[o["action"]] += 1
    if o["action"] == "would_change":
        counts["insertions"] += o["insertions"]
        if len(o["locations"]) != o["insertions"]:
            fail("%r: %d locations for %d insertions" % (name, len(o["locations"]), o["insertions"]))
    for at in o["locations"]:
        found = at["found"].encode()
        line = lines_of[at["line"] - 1]
        if line[at["column"] - 1:at["column"] - 1 + len(found)] != found:
            fail("%r: %r is not at line %d column %d" % (name, found, at["line"], at["column"]))
        if at["becomes"].encode() != (b"HE" if found.isupper() else b"he") + found:
            fail("%r: %r is said to become %r" % (name, found, at["becomes"]))
expected = {"would_change": counts["would_change"], "unchanged": counts["unchanged"], "skipped": counts["binary"],
            "ignored": 0, "failed": 0, "not_reached": 0, "insertions": counts["insertions"]}
if {k: summary[k] for k in expected} != expected:
    fail("the summary %r does not count what the objects say: %r" % (summary, expected))
if counts != {"would_change": 6, "unchanged": 1, "binary": 1, "insertions": 9}:
    fail("the report's files changed: %r" % counts)
print("the JSON report parses and agrees with the tree's files, %d objects" % len(objects))
PYTHON

# A name that is not UTF-8 within a message (a failure's error, why an entry was passed by) keeps
# the line valid UTF-8: each byte outside a sequence is U+FFFD, and the name's field has its bytes.
messages=$work/messages
mkdir -p "$messages/d"$'\xff'
printf 'x.c\n' >"$messages/d"$'\xff'"/.gitignore"
printf 'xchat_\n' >"$messages/d"$'\xff'"/x.c"
printf 'xchat_\n' >"$messages/d"$'\xff'"/a.c"
printf 'xchat_\n' >"$messages/d"$'\xff'"/.a.c.quorvane-backup"
chmod 600 "$messages/d"$'\xff'"/.a.c.quorvane-backup"
command -v git >/dev/null || { echo "skipped: git is not installed"; exit 77; }
git init -q "$messages"
(cd "$messages" && "$@" "$program" --check -v --format=json -q) >"$work/messages.report" 2>/dev/null && status=0 ||
  status=$?
[ "$status" -eq 2 ] || { echo "FAILED: status $status, not 2, with a backup left"; exit 1; }
python3 - "$work/messages.report" <<'PYTHON'
import json, sys

def fail(what):
    sys.exit("FAILED: " + what)

with open(sys.argv[1], "rb") as f:
    lines = f.read().split(b"\n")[:-1]
objects = [json.loads(line.decode("utf-8", errors="strict")) for line in lines]
texts = [o.get("error", "") + o.get("why", "") for o in objects]
if not any(o.get("action") == "failed" and "\ufffd/" in o.get("error", "") for o in objects):
    fail("no failure whose error names the folder with U+FFFD: %r" % texts)
if not any("ignored by d\ufffd/.gitignore" in o.get("why", "") for o in objects):
    fail("no entry ignored by the .gitignore named with U+FFFD: %r" % texts)
print("messages that hold a name that is not UTF-8 stay valid UTF-8, %d objects" % len(objects))
PYTHON
