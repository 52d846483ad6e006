#!/usr/bin/env bash
# Installs missing dependencies, builds the sanitizer configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-node.sh
cmake --preset test >/dev/null
# A compile job waits on nothing but its core, yet cores that other work keeps busy give each
# runnable job its turn: twice as many jobs as cores keeps the build's share of a busy machine
# and costs nothing on an idle one. The largest sources take about 0.9 GiB to compile under ASan:
# the memory that is free, at 1.5 GiB a job, sets the limit.
cores="$(nproc)"
jobs="$(awk -v cores="$cores" '/^MemAvailable:/ { j = int($2 / (1536 * 1024)); if (j > 2 * cores) j = 2 * cores; if (j < 1) j = 1; print j }' /proc/meminfo)"
cmake --build --preset test -j "${jobs:-$cores}"
# Most suites wait on discovery and replies rather than compute, so twice as many run as there
# are cores; each DDS suite has a domain of its own, so they never see each other.
ctest --preset test -j "$(( cores * 2 ))"
