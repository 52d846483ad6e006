#!/usr/bin/env bash
# Installs Node.js and npm from Debian's packages when they are missing: the MCAP project's own
# TypeScript reader runs on them and checks the bags our writer produces. Never fails the test
# command: without a reachable package registry the tests that need Node.js are skipped, and
# this says so.
set -uo pipefail

command -v node >/dev/null && command -v npm >/dev/null && exit 0

missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
echo "Installing Node.js for the independent MCAP reader tests: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo_cmd[@]}" apt-get update && "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; }; then
  echo "NOTE: Node.js could not be installed (package registry not reachable?):"
  echo "      the tests that read our bags with the MCAP project's reader will be skipped."
fi
exit 0
