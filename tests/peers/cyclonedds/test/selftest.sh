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

# check_frames <file> <count> <width> <height>: the first <count> lines of a sub's output describe
# rgb8 images n = 0, 1, ... whose byte i is (i+n)%251:
# width height encoding step size first-bytes fnv1a-of-data
check_frames() {
  python3 - "$@" <<'PY'
import sys
path, count, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def fnv(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xffffffff
    return h
want = []
for n in range(count):
    data = bytes((i + n) % 251 for i in range(width * height * 3))
    want.append(f"{width} {height} rgb8 {width * 3} {len(data)} {data[:8].hex()} {fnv(data):08x}")
got = open(path).read().split("\n")[:count]
if got != want:
    sys.exit(f"frames of {path} differ:\n{got}\n{want}")
PY
}

"$peer" sub /selftest/chatter std_msgs/msg/String 3 30 > "$out/strings" &
sub=$!
"$peer" pub /selftest/chatter std_msgs/msg/String 3 "hi there"
wait $sub
expect "$out/strings" "$(printf 'hi there 0\nhi there 1\nhi there 2')"

# Images go through an echoing peer, so the echo mode is covered as well.
"$peer" sub camera/image_echo sensor_msgs/Image 2 30 > "$out/images" &
sub=$!
"$peer" echo camera/image camera/image_echo sensor_msgs/msg/Image 2 30 &
echo_peer=$!
"$peer" pub camera/image sensor_msgs/Image 2 cam
wait $echo_peer
wait $sub
check_frames "$out/images" 2 640 480

# The other types pub can make, first message each, in the documented line formats.
cloud_hash=$(python3 -c '
import struct
data = b"".join(struct.pack("<3f", k, k / 2, 0) for k in range(4))
h = 2166136261
for b in data:
    h = ((h ^ b) * 16777619) & 0xffffffff
print("%08x" % h)')
s=0.70710678118654757
while IFS='|' read -r type expected; do
  "$peer" sub "/selftest/$type" "$type" 1 30 > "$out/line" &
  sub=$!
  "$peer" pub "/selftest/$type" "$type" 1 cam
  wait $sub
  expect "$out/line" "$expected"
done <<LINES
geometry_msgs/msg/PoseStamped|cam 0.500000000 1.5 -2.25 0.125 0 0 $s $s
tf2_msgs/msg/TFMessage|2 world base_link 0.000000000 0 0.5 -1 0 0 0 1 | base_link cam 0.000000000 0 0 0.25 0 0 $s $s
sensor_msgs/msg/CameraInfo|cam 0.000000000 640 480 plumb_bob d=0.125,-0.25,0.001,0.002,0 k=525,0,319.5,0,525,239.5,0,0,1 r=1,0,0,0,1,0,0,0,1 p=525,0,319.5,0,0,525,239.5,0,0,0,1,0 bin=1,2 roi=10,20,100,200,1
sensor_msgs/msg/PointCloud2|cam 0.000000000 4 1 12 48 0 1 fields=x:0:7:1,y:4:7:1,z:8:7:1 data=48 $cloud_hash
rcl_interfaces/msg/Log|0.000000000 20 cam cyclone_ros_peer.cpp:42 publish message 0
LINES

# The camera, reliable and best effort (reader of the same reliability): frames at the pace
# asked for, numbered by stamp, byte k of frame i being (k + i) % 251.
for reliability in "" --best-effort; do
  "$peer" $reliability sub /selftest/camera sensor_msgs/msg/Image 3 30 > "$out/frames" &
  sub=$!
  "$peer" $reliability camera /selftest/camera 32 16 3 15 1 > "$out/camera"
  wait $sub
  expect "$out/camera" "sent 3"
  check_frames "$out/frames" 3 32 16
done

# A subscriber with nobody publishing gives up with status 1.
if "$peer" sub /selftest/silence std_msgs/msg/String 1 1 > /dev/null 2>&1; then
  echo "sub without publisher should time out"; exit 1
fi
echo "selftest passed"
