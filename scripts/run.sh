#!/usr/bin/env bash
# Installs missing dependencies, builds the optimised configuration and runs the plug-in's
# main job in tessaryn-host on built-in sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
host=build/release/bin/tessaryn-host
echo "== plug-ins loaded by tessaryn-host"
"$host" plugins
echo "== algorithms the plug-in offers"
"$host" algorithms
echo "== running ROS;ROS Master"
exec "$host" run ROS.ROSMaster
