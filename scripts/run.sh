#!/usr/bin/env bash
# Installs missing dependencies, builds the optimised configuration and runs the plug-in's
# main job in tessaryn-host on built-in sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/tessaryn-host plugins
