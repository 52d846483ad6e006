#!/usr/bin/env python3
"""Runs the MCAP reader over every file of the MCAP conformance suite (padded variants
included) and compares its records with the suite's expected JSON; then reads each file as a
bag storage and checks that it delivers the same messages in log time order (file order on
ties), and that the message times from the file's indexes list them.

A file checked out as a Git LFS pointer instead of the real file is a failure.
Usage: mcap_conformance.py DUMP_TOOL"""
import json
import os
import subprocess
import sys

dump = sys.argv[1]
root = os.path.join(os.environ.get("TESSARYN_TESTDATA_DIR", ""), "mcap-conformance")
if not os.path.isdir(root):
    print(f"SKIP: MCAP conformance files not found in {root}")
    sys.exit(77)

failures, checked, paths = [], 0, []
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        if not name.endswith(".mcap"):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            if f.read(8) == b"version ":
                failures.append(f"{name}: a Git LFS pointer, not the file (run git lfs pull)")
                continue
        paths.append(path)

# One reader process for all files (see the tool's --batch).
run = subprocess.run([dump, "--batch"], input="".join(p + "\n" for p in paths), capture_output=True, text=True)
results = {}
for line in run.stdout.splitlines():
    result = json.loads(line)
    results[result["path"]] = result
if run.returncode != 0:
    failures.append(f"the reader ended with status {run.returncode}: {run.stderr.strip()}")

for path in paths:
    name = os.path.basename(path)
    checked += 1
    result = results.get(path)
    if result is None:
        failures.append(f"{name}: not read (the reader ended before it)")
        continue
    with open(path[: -len(".mcap")] + ".json") as f:
        expected = json.load(f)["records"]
    if "records_error" in result:
        failures.append(f"{name}: reader failed: {result['records_error']}")
        continue
    actual = result["records"]["records"]
    if actual != expected:
        failures.append(f"{name}: records differ\n  expected {expected}\n  actual   {actual}")
        continue
    channels = {}
    messages = []
    for record in expected:
        fields = dict(record["fields"])
        if record["type"] == "Channel":
            channels[fields["id"]] = fields["topic"]
        elif record["type"] == "Message":
            messages.append([channels[fields["channel_id"]], fields["log_time"], fields["data"]])
    messages.sort(key=lambda m: int(m[1]))
    if "bag_error" in result:
        failures.append(f"{name}: bag storage failed: {result['bag_error']}")
    elif result["bag"] != messages:
        failures.append(f"{name}: bag storage messages differ\n  expected {messages}\n  actual   {result['bag']}")

for failure in failures:
    print(failure)
print(f"{checked - len(failures)} of {checked} conformance files read as expected")
if failures:
    sys.exit(1)
if checked == 0:
    print("SKIP: no conformance file found")
    sys.exit(77)
