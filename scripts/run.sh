#!/usr/bin/env bash
# Installs missing dependencies, builds the optimised configuration and runs the plug-in's main
# road in tessaryn-host on built-in sample data (demo/run-demo.sh): a synthetic camera with TF
# streamed live, recorded into a ROS 2 bag and imported again, and an arm moved through MoveIt.
# Everything stays on this machine: the demo peers and the host use a DDS domain of their own
# and a loopback-only Fast-DDS profile.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the demonstration runs: the test suites and benchmarks are left to scripts/test.sh.
cmake --build --preset release -j "$(nproc)" --target tessaryn-demo

# Set before the first tessaryn-host call: loading the plug-in may already join the ROS graph.
export ROS_DOMAIN_ID="${TESSARYN_DEMO_DOMAIN_ID:-42}"
export ROS_LOCALHOST_ONLY=1
export FASTRTPS_DEFAULT_PROFILES_FILE="$PWD/demo/dds/fastdds-demo-loopback.xml"
unset CYCLONEDDS_URI
# The host's settings of the demo stay in the build tree, not in the user's configuration.
export XDG_CONFIG_HOME="$PWD/build/release/demo/config"

host=build/release/bin/tessaryn-host
echo "== plug-ins loaded by tessaryn-host"
"$host" plugins
echo "== algorithms the plug-in offers"
"$host" algorithms
exec demo/run-demo.sh --build-dir build/release --frames 30
