#!/usr/bin/env bash
# Two cyclone_ros_peer processes exchange String and Image samples over the loopback profile:
# proves the peer on its own before suites use it against our layer.
set -euo pipefail
peer="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

expect() {  # expect <file> <expected content>
  if [ "$(cat "$1")" != "$2" ]; then
    echo "unexpected output in $1:"; cat "$1"; echo "expected:"; echo "$2"; exit 1
  fi
}

"$peer" sub /selftest/chatter std_msgs/msg/String 3 30 > "$out/strings" &
sub=$!
"$peer" pub /selftest/chatter std_msgs/msg/String 3 "hi there"
wait $sub
expect "$out/strings" "$(printf 'hi there 0\nhi there 1\nhi there 2')"

"$peer" sub camera/image sensor_msgs/Image 2 30 > "$out/images" &
sub=$!
"$peer" pub camera/image sensor_msgs/Image 2 cam
wait $sub
# width height encoding step size first-bytes fnv1a-of-data; byte i of image n is (i+n)%251
python3 - "$out/images" <<'PY'
import sys
def fnv(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xffffffff
    return h
want = []
for n in range(2):
    data = bytes((i + n) % 251 for i in range(640 * 480 * 3))
    want.append(f"640 480 rgb8 1920 {len(data)} {data[:8].hex()} {fnv(data):08x}")
got = open(sys.argv[1]).read().split("\n")[:2]
if got != want:
    sys.exit(f"images differ:\n{got}\n{want}")
PY

# A subscriber with nobody publishing gives up with status 1.
if "$peer" sub /selftest/silence std_msgs/msg/String 1 1 > /dev/null 2>&1; then
  echo "sub without publisher should time out"; exit 1
fi
echo "selftest passed"
