#!/bin/bash
# tessaryn-host loads bags through the bag IO algorithm: a bag written here (every supported
# topic, then chosen topics), each recorded bag in the shared test data, and bad paths.
# usage: run_host_bag_loads.sh TESSARYN_HOST WRITE_BAGIMPORT_FIXTURE
set -u
host=$1
writer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # expect TEXT OUTPUT WHAT
	if ! grep -qF -- "$1" <<<"$2"; then
		echo "FAIL: $3: expected '$1' in:"; echo "$2"; failures=$((failures + 1))
	fi
}

bag=$("$writer" "$work/rich" | tail -1)
out=$("$host" run ROS.ROSBag "location=$bag" 2>&1)
expect "status: 0" "$out" "written bag"
expect "outputs: 3" "$out" "written bag"
expect "/long/image_raw: image set, 12 image(s), 8x6, 3 channel(s)" "$out" "written bag"
expect "/pose: tracking sequence, 5 sample(s), time 1700000000.000 s to 1700000000.400 s" "$out" "written bag"

out=$("$host" run ROS.ROSBag "location=$bag" topics=/cam/image_raw 2>&1)
expect "outputs: 1" "$out" "chosen topic"
expect "/cam/image_raw: image set, 3 image(s)" "$out" "chosen topic"

# TF from the bag: the nested tracking selection from a file and the command line.
cat >"$work/tf.conf" <<'CONF'
# world -> tool, sampled at each base -> tool update
selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/destFrameId=world
selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/originFrameId=tool
selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/destFrameId=base
selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/originFrameId=tool
CONF
out=$("$host" run ROS.ROSBag "location=$bag" topics=/tf --config "$work/tf.conf" selectedTopics/0/TrackingImportOptions/trackingInstrumentName=tool 2>&1); rc=$?
expect "tracking sequence, 7 sample(s), time 1700000000.001 s to 1700000000.601 s" "$out" "TF import"
[ $rc -eq 0 ] || { echo "FAIL: TF import exit code $rc"; failures=$((failures + 1)); }
# Runs that log an error and load nothing fail with the reason.
out=$("$host" run ROS.ROSBag "location=$bag" topics=/tf 2>&1); rc=$?
expect "the run produced nothing: tf information is missing" "$out" "TF without frames"
[ $rc -eq 3 ] || { echo "FAIL: TF without frames exit code $rc"; failures=$((failures + 1)); }
# A topic the bag lacks fails the load after one line; the others are read.
out=$("$host" run ROS.ROSBag "location=$bag" topics=/nosuch,/pose 2>&1); rc=$?
expect "status: 1" "$out" "missing topic"
expect "/pose: tracking sequence, 5 sample(s)" "$out" "missing topic"
[ "$(grep -c "/nosuch" <<<"$out")" -eq 1 ] || { echo "FAIL: missing topic named other than once:"; echo "$out"; failures=$((failures + 1)); }
[ $rc -eq 3 ] || { echo "FAIL: missing topic exit code $rc"; failures=$((failures + 1)); }
# List items are trimmed.
out=$("$host" run ROS.ROSBag "location=$bag" "topics=/cam/image_raw, /pose" 2>&1); rc=$?
expect "outputs: 2" "$out" "topic list with spaces"
[ $rc -eq 0 ] || { echo "FAIL: topic list with spaces exit code $rc"; failures=$((failures + 1)); }

out=$("$host" run ROS.ROSBag "location=$work/missing.db3" 2>&1); rc=$?
expect "status: 2" "$out" "missing bag"
[ $rc -eq 3 ] || { echo "FAIL: missing bag exit code $rc"; failures=$((failures + 1)); }
# An MCAP file cut before its first message is no bag.
for cut in 8 100 1000; do
	head -c $cut "$bag" >"$work/cut$cut.mcap"
	out=$("$host" run ROS.ROSBag "location=$work/cut$cut.mcap" 2>&1); rc=$?
	expect "status: 1" "$out" "MCAP cut to $cut bytes"
	expect "is cut short before its first message" "$out" "MCAP cut to $cut bytes"
	[ $rc -eq 3 ] || { echo "FAIL: MCAP cut to $cut bytes exit code $rc"; failures=$((failures + 1)); }
done
echo "not a bag" >"$work/corrupt.mcap"
out=$("$host" run ROS.ROSBag "location=$work/corrupt.mcap" 2>&1)
expect "status: 1" "$out" "corrupt bag"
expect "Could not load ROS bag" "$out" "corrupt bag"

# show: the loader dialog on the bag, opened with "Load file", then the edit dialog of "+".
out=$("$host" show ROS.ROSBag "location=$bag" --press pushButton_load --screenshot "$work/loader.png" 2>&1)
expect "screenshot: $work/loader.png (873x588)" "$out" "loader dialog picture"
out=$("$host" show ROS.ROSBag "location=$bag" --press pushButton_load --press toolButton_add --screenshot "$work/edit.png" 2>&1)
expect "screenshot: $work/edit.png" "$out" "edit dialog picture"
if grep -qF "(873x588)" <<<"$out"; then echo "FAIL: the edit dialog picture shows the loader"; failures=$((failures + 1)); fi

# sqlite3 bags as users copy them, and read by the sqlite3 tool in between, which leaves an
# empty log and its index beside a file in write-ahead-log mode whose log is missing.
if command -v sqlite3 >/dev/null; then
	file=$("$writer" "$work/copies.db3" | tail -1)
	total=$(sqlite3 -readonly "$file" 'SELECT COUNT(*) FROM messages')
	# The last 4 messages were in a log that was not copied with the file and its metadata.yaml.
	mkdir "$work/short"
	cp "$(dirname "$file")/metadata.yaml" "$file" "$work/short/"
	short="$work/short/$(basename "$file")"
	sqlite3 "$short" 'PRAGMA journal_mode = WAL; DELETE FROM messages WHERE id > (SELECT MAX(id) - 4 FROM messages);' >/dev/null
	for opened in no yes; do
		[ $opened = yes ] && sqlite3 -readonly "$short" 'SELECT COUNT(*) FROM messages' >/dev/null
		for location in "$work/short" "$short"; do
			out=$("$host" run ROS.ROSBag "location=$location" 2>&1); rc=$?
			expect "$((total - 4)) of $total messages are read" "$out" "copy without its log ($location, read by the sqlite3 tool: $opened)"
			expect "status: 0" "$out" "copy without its log ($location)"
			[ $rc -eq 0 ] || { echo "FAIL: copy without its log exit code $rc"; failures=$((failures + 1)); }
		done
	done
	[ -f "$short-wal" ] && [ ! -s "$short-wal" ] || { echo "FAIL: the sqlite3 tool left no empty log"; failures=$((failures + 1)); }
	# A lone file still in write-ahead-log mode, as a copy made during a recording is.
	cp "$file" "$work/lone.db3"
	sqlite3 "$work/lone.db3" 'PRAGMA journal_mode = WAL;' >/dev/null
	out=$("$host" run ROS.ROSBag "location=$work/lone.db3" 2>&1); rc=$?
	expect "if it was copied during a recording, its last messages may be missing" "$out" "lone file in write-ahead-log mode"
	expect "/long/image_raw: image set, 12 image(s)" "$out" "lone file in write-ahead-log mode"
	[ "$(grep -c "WARN" <<<"$out")" -eq 1 ] || { echo "FAIL: lone file: not one warning:"; echo "$out"; failures=$((failures + 1)); }
	[ $rc -eq 0 ] || { echo "FAIL: lone file exit code $rc"; failures=$((failures + 1)); }
	# The same torn: its time index from 3 messages earlier than its table.
	cp "$work/lone.db3" "$work/earlier.db3"
	sqlite3 "$work/earlier.db3" 'DELETE FROM messages WHERE id > (SELECT MAX(id) - 3 FROM messages);' >/dev/null
	page=$(sqlite3 -readonly "file:$work/lone.db3?immutable=1" "SELECT rootpage FROM sqlite_master WHERE name = 'timestamp_idx'")
	size=$(sqlite3 -readonly "file:$work/lone.db3?immutable=1" 'PRAGMA page_size')
	cp "$work/lone.db3" "$work/torn.db3"
	dd if="$work/earlier.db3" of="$work/torn.db3" bs="$size" skip=$((page - 1)) seek=$((page - 1)) count=1 conv=notrunc status=none
	out=$("$host" run ROS.ROSBag "location=$work/torn.db3" 2>&1); rc=$?
	expect "its table holds $total messages, its time index lists $((total - 3))" "$out" "torn lone file"
	expect "all its $total messages are read" "$out" "torn lone file"
	expect "/long/image_raw: image set, 12 image(s)" "$out" "torn lone file"
	expect "/pose: tracking sequence, 5 sample(s)" "$out" "torn lone file"
	[ $rc -eq 0 ] || { echo "FAIL: torn lone file exit code $rc"; failures=$((failures + 1)); }
	[ "$(ls "$work" | grep -c 'torn.db3')" -eq 1 ] || { echo "FAIL: reading the torn file made files beside it"; failures=$((failures + 1)); }
else
	echo "note: the sqlite3 tool is missing; copies opened by it were not loaded"
fi

recorded=0
for dir in "${TESSARYN_TESTDATA_DIR:-/nonexistent}"/rosbag2/*/*/; do
	[ -f "$dir/metadata.yaml" ] || continue
	recorded=$((recorded + 1))
	out=$("$host" run ROS.ROSBag "location=$dir" 2>&1)
	echo "== $dir"; echo "$out"
	expect "status: 0" "$out" "recorded bag $dir"
done
[ $recorded -gt 0 ] || echo "note: no recorded bags under TESSARYN_TESTDATA_DIR; only written bags were loaded"

[ $failures -eq 0 ] && echo "all bag loads as expected"
exit $((failures > 0))
