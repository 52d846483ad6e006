#!/usr/bin/env bash
# Copies the MCAP reader scripts into the build tree and installs their npm packages there
# once, before the tests that use them run (they run in parallel and must not install
# into one folder at the same time). Never fails: without node or the registry, the tests
# that need the packages skip. Packages already in npm's cache are taken from there: the lock
# file pins them, and asking the registry first only waits (long, when it is unreachable).
set -uo pipefail
src="$1"
dst="$2"
mkdir -p "$dst"
cp "$src"/package.json "$src"/package-lock.json "$src"/*.mjs "$dst"/
if ! command -v npm >/dev/null; then
  echo "npm not available: the MCAP reader tests will skip"
  exit 0
fi
if [ ! -d "$dst/node_modules/@mcap/core" ]; then
  (cd "$dst" && npm ci --no-audit --no-fund --prefer-offline >/dev/null 2>&1) || echo "npm ci failed: the MCAP reader tests will skip"
fi
exit 0
