#!/usr/bin/env bash
# Writes a bag with the plug-in's writer and reads it with the MCAP project's TypeScript library.
# Usage: run_written_bag_check.sh <fixtures tool> <checker script> <prepared js dir>
# Exits 77 (skipped) when node or the npm packages are missing.
set -euo pipefail
tool="$1"
checker="$2"
js="$3"
if ! command -v node >/dev/null; then
  echo "SKIP: node not available"
  exit 77
fi
if [ ! -d "$js/node_modules/@mcap/core" ]; then
  echo "SKIP: @mcap/core is not installed in $js"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work" "$js/check_written_bag.$$.mjs"' EXIT
# The script resolves its packages from the folder it lies in.
cp "$checker" "$js/check_written_bag.$$.mjs"
"$tool" "$work" | while read -r bag expected; do
  node "$js/check_written_bag.$$.mjs" "$bag" "$expected"
done
