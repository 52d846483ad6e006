#!/usr/bin/env bash
# The demonstration road: a synthetic camera publishes images and TF on a loopback-only DDS
# domain; tessaryn-host streams both live, records what arrived into a ROS 2 bag through the
# plug-in's bag IO algorithm and imports that bag again; then a simulated move_group serves an
# arm, which the plug-in's MoveIt integration plans and moves to a joint goal. Screenshots of
# the panels are left in OUT/demo-screenshots.
#
#   demo/run-demo.sh --build-dir DIR [--frames N] [--out DIR]
#
# DIR holds bin/tessaryn-host, bin/tessaryn-demo-camera, bin/tessaryn-demo-moveit and
# bin/move_group_peer; OUT defaults to DIR/demo. The DDS settings come from the environment, which must name a domain and a
# Fast-DDS profile: ROS_DOMAIN_ID and FASTRTPS_DEFAULT_PROFILES_FILE (scripts/run.sh sets the
# demo's own, the CI test the test suites'). Exits 0 when every step did its job; otherwise
# names the step that failed and exits non-zero. Every process it started is stopped on exit.
set -euo pipefail

build_dir=""
frames=30
out_dir=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --out) out_dir="$2"; shift 2 ;;
    *) echo "demo: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

fail() {
  echo "demo: FAILED: $*" >&2
  exit 1
}

[[ -n "$build_dir" ]] || fail "no --build-dir given"
[[ "$frames" =~ ^[1-9][0-9]*$ ]] || fail "--frames needs a positive whole number"
[[ -n "${ROS_DOMAIN_ID:-}" ]] || fail "ROS_DOMAIN_ID is not set (the demo keeps to a domain of its own)"
[[ -f "${FASTRTPS_DEFAULT_PROFILES_FILE:-}" ]] || fail "FASTRTPS_DEFAULT_PROFILES_FILE does not name a profile file"
export ROS_LOCALHOST_ONLY=1
# Panels are drawn off-screen: no display is needed for the screenshots.
export QT_QPA_PLATFORM=offscreen

build_dir="$(cd "$build_dir" && pwd)"
host="$build_dir/bin/tessaryn-host"
camera="$build_dir/bin/tessaryn-demo-camera"
moveit="$build_dir/bin/tessaryn-demo-moveit"
move_group="$build_dir/bin/move_group_peer"
for program in "$host" "$camera" "$moveit" "$move_group"; do
  [[ -x "$program" ]] || fail "$program is missing (build first)"
done
out_dir="${out_dir:-$build_dir/demo}"
screenshots="$out_dir/demo-screenshots"
bag="$out_dir/demo-recording.db3"
logs="$out_dir/logs"
mkdir -p "$screenshots" "$logs"
rm -rf "$bag" "$screenshots"/*.png

# Each peer runs in a process group of its own; on exit every group started here is ended.
# The peers stop on TERM at once (rclcpp hands the signal on to their own handlers); KILL is
# only for one that is still there 5 s later.
peers=()
stop_peers() {
  local pid
  for pid in "${peers[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${peers[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  peers=()
}
trap stop_peers EXIT
trap 'exit 130' INT TERM

# start_peer NAME COMMAND...: starts a peer with its output in logs/NAME.log.
start_peer() {
  local name="$1"
  shift
  setsid "$@" >"$logs/$name.log" 2>&1 &
  peers+=("$!")
}

# wait_for_line FILE TEXT SECONDS: waits until the peer's log holds TEXT.
wait_for_line() {
  local end=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < end)) || fail "no '$2' in $(basename "$1") within $3 s: $(tail -n 3 "$1" 2>/dev/null)"
    sleep 0.1
  done
}

# expect FILE PATTERN WHAT: the step's output must match PATTERN (an extended regex).
expect() {
  grep -Eq -- "$2" "$1" || fail "$3 (no line matching '$2' in its output)"
}

section() { echo; echo "== $*"; }

image_topic=/demo/camera/image_raw
started=$SECONDS

section "demo peers on ROS_DOMAIN_ID=$ROS_DOMAIN_ID, loopback only ($(basename "$FASTRTPS_DEFAULT_PROFILES_FILE"))"
start_peer camera "$camera" --topic "$image_topic" --width 640 --height 480 --rate 15
wait_for_line "$logs/camera.log" "demo camera: 640x480" 10
head -n 1 "$logs/camera.log"

section "live streams in tessaryn-host: images on $image_topic, TF world -> camera ($frames samples each),"
echo "   recorded into $bag through IO;ROS Bag"
out="$logs/stream.out"
if ! "$host" stream 'ROS Image Stream' topicName="$image_topic" \
  --and 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=camera trackingInstrumentName=camera \
  --frames "$frames" --seconds $((frames / 2 + 30)) --start-attempts 10 --save ROS.ROSBag "$bag" >"$out" 2>&1; then
  cat "$out"
  fail "the live streams did not deliver $frames samples each or could not be recorded"
fi
cat "$out"
expect "$out" "^$image_topic sample $frames: device [0-9]{13} ms .* \\(640x480, 3 channel\\(s\\), u8\\)" "the image stream"
expect "$out" "^camera sample $frames: .*camera at \\(" "the TF tracking stream"
expect "$out" "saved with ROS.ROSBag to .*: status 0" "recording the bag"
[[ -f "$bag/metadata.yaml" ]] || fail "the recorded bag $bag has no metadata.yaml"

section "importing the recorded bag through IO;ROS Bag"
out="$logs/import.out"
"$host" run ROS.ROSBag location="$bag" >"$out" 2>&1 || { cat "$out"; fail "importing $bag"; }
cat "$out"
expect "$out" "image set, $frames image\\(s\\), 640x480, 3 channel\\(s\\), u8" "importing the recorded images"
expect "$out" "tracking sequence, $frames sample\\(s\\)" "importing the recorded camera poses"

section "MoveIt: the simulated move_group serving a six-joint arm; plan to a joint goal and move"
start_peer move_group "$move_group" --lifetime 0
wait_for_line "$logs/move_group.log" "ready" 20
echo "move_group: ready"
out="$logs/moveit.out"
"$moveit" --goal 0.4,-0.3,0.5,0,0.6,0 --seconds 30 --screenshot "$screenshots/moveit-panel.png" >"$out" 2>&1 ||
  { cat "$out"; fail "moving the arm through MoveIt"; }
grep -v '^\[INFO\]\|^QStandardPaths\|propagateSizeHints' "$out" || true
expect "$out" "^goal reached in " "moving the arm to the joint goal"

section "screenshots"
shot() {
  local file="$screenshots/$1"
  shift
  "$host" show "$@" --screenshot "$file" >"$logs/$(basename "$file" .png).out" 2>&1 || fail "the screenshot $(basename "$file")"
  [[ -s "$file" ]] || fail "the screenshot $(basename "$file") is empty"
  echo "$file"
}
shot image-stream-panel.png ROS.InputStream 'ROS Stream Type=ROS Image Stream' topicName="$image_topic"
# The loader dialog takes a storage file; the one inside the recorded folder opens the whole bag.
storage_file="$(find "$bag" -mindepth 1 -maxdepth 1 -type f -name '*.db3' -print -quit)"
[[ -n "$storage_file" ]] || fail "the recorded bag $bag has no storage file"
shot bag-loader-dialog.png ROS.ROSBag location="$storage_file" --press pushButton_load
shot bag-topic-dialog.png ROS.ROSBag location="$storage_file" --press pushButton_load --press toolButton_add

stop_peers
section "done in $((SECONDS - started)) s: every demo process stopped"
echo "recorded bag: $bag"
echo "screenshots:  $screenshots"
echo "peer logs:    $logs"
