#!/usr/bin/env bash
# Prints the example of a manual page that holds the given line, as man shows it to a reader on an
# 80-column terminal with its indent taken off, so that tests run the page's commands exactly as a
# reader copies them. An example is a run of lines between blank ones.
# usage: manual_block.sh PAGE LINE       (needs man and col)
set -euo pipefail
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" 2>/dev/null | col -bx | awk -v wanted="$2" '
  function flush() {
    if (found) { for (i = 1; i <= n; i++) print substr(lines[i], indent + 1); found = 0; exit }
    n = 0; indent = -1
  }
  BEGIN { indent = -1 }
  /^ *$/ { flush(); next }
  {
    lines[++n] = $0
    match($0, /^ */)
    if (indent < 0 || RLENGTH < indent) indent = RLENGTH
    text = $0; sub(/^ +/, "", text)
    if (text == wanted) found = 1
  }
  END { flush() }'
