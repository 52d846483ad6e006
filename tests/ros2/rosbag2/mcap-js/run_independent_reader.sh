#!/usr/bin/env bash
# Writes MCAP bags with our writer and reads them with the MCAP project's TypeScript library.
# Usage: run_independent_reader.sh <fixtures tool> <prepared js dir (see prepare.sh)>
# Exits 77 (skipped) when node is missing or the packages could not be installed.
set -euo pipefail
fixtures_tool="$1"
here="$2"
if ! command -v node >/dev/null; then
  echo "SKIP: node not available"
  exit 77
fi
if [ ! -d "$here/node_modules/@mcap/core" ]; then
  echo "SKIP: @mcap/core is not installed in $here (npm ci failed: no registry access?)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$fixtures_tool" "$work" | while read -r bag expected; do
  node "$here/check_bag.mjs" "$bag" "$expected"
done
