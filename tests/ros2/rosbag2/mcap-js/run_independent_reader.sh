#!/usr/bin/env bash
# Writes MCAP bags with our writer and reads them with the MCAP project's TypeScript library.
# Exits 77 (skipped) when node or npm are missing, or when the packages cannot be installed.
set -euo pipefail
fixtures_tool="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: node or npm not available"
  exit 77
fi
if [ ! -d "$here/node_modules/@mcap/core" ]; then
  if ! (cd "$here" && npm ci --no-audit --no-fund >/dev/null 2>&1); then
    echo "SKIP: npm ci failed (no registry access?)"
    exit 77
  fi
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$fixtures_tool" "$work" | while read -r bag expected; do
  node "$here/check_bag.mjs" "$bag" "$expected"
done
