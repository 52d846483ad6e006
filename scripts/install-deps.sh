#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds and tests with.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  # ROS 2 client layer
  libfastrtps-dev libfastcdr-dev libsqlite3-dev sqlite3 libyaml-cpp-dev libzstd-dev liblz4-dev
  # independent DDS peer for interoperability tests
  cyclonedds-dev cyclonedds-tools
  # host stand-in and plug-in
  libeigen3-dev libpcl-dev libopencv-core-dev libopencv-imgproc-dev qtbase5-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev liburdfdom-dev libtinyxml2-dev
  # tests, fuzzing and benchmarks (Node.js for the independent MCAP reader: scripts/test.sh)
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # every thread's stack of a test that hangs (tests/ros2/rclcpp/support)
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
