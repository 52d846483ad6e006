#!/usr/bin/env bash
# Installs missing dependencies, builds the sanitizer configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-node.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"
# Most suites wait on discovery and replies rather than compute, so twice as many run as there
# are cores; each DDS suite has a domain of its own, so they never see each other.
ctest --preset test -j "$(( $(nproc) * 2 ))"
