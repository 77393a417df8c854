#!/usr/bin/env bash
# Prints the fenced code block of a Markdown file that holds the given line, so that tests and
# benchmarks run the README's commands exactly as a reader copies them.
# usage: readme_block.sh README LINE
set -euo pipefail
awk -v wanted="$2" '
  /^```/ { if (inside) { if (found) { printf "%s", block; exit } inside = 0 } else { inside = 1; block = ""; found = 0 } next }
  inside { block = block $0 "\n"; if ($0 == wanted) found = 1 }
' "$1"
