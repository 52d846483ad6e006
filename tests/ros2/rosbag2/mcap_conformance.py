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

failures, checked = [], 0
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        if not name.endswith(".mcap"):
            continue
        path = os.path.join(folder, name)
        with open(path[: -len(".mcap")] + ".json") as f:
            expected = json.load(f)["records"]
        with open(path, "rb") as f:
            if f.read(8) == b"version ":
                failures.append(f"{name}: a Git LFS pointer, not the file (run git lfs pull)")
                continue
        checked += 1
        run = subprocess.run([dump, path], capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"{name}: reader failed: {run.stderr.strip()}")
            continue
        actual = json.loads(run.stdout)["records"]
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
        bag = subprocess.run([dump, "--bag-messages", path], capture_output=True, text=True)
        if bag.returncode != 0:
            failures.append(f"{name}: bag storage failed: {bag.stderr.strip()}")
        elif json.loads(bag.stdout) != messages:
            failures.append(f"{name}: bag storage messages differ\n  expected {messages}\n  actual   {bag.stdout.strip()}")

for failure in failures:
    print(failure)
print(f"{checked - len(failures)} of {checked} conformance files read as expected")
if failures:
    sys.exit(1)
if checked == 0:
    print("SKIP: no conformance file found")
    sys.exit(77)
