#!/usr/bin/env python3
"""Runs the streamed MCAP reader over every file of the MCAP conformance suite and compares
its records with the suite's expected JSON."""
import json
import os
import subprocess
import sys

dump = sys.argv[1]
root = os.path.join(os.environ.get("TESSARYN_TESTDATA_DIR", ""), "mcap-conformance")
if not os.path.isdir(root):
    print(f"SKIP: MCAP conformance files not found in {root}")
    sys.exit(0)

failures = []
count = 0
lfs_pointers = 0
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        if not name.endswith(".mcap"):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            if f.read(8) == b"version ":
                # A Git LFS pointer in place of the file: nothing to read.
                lfs_pointers += 1
                continue
        with open(path[: -len(".mcap")] + ".json") as f:
            expected = json.load(f)["records"]
        run = subprocess.run([dump, path], capture_output=True, text=True)
        count += 1
        if run.returncode != 0:
            failures.append(f"{name}: reader failed: {run.stderr.strip()}")
            continue
        actual = json.loads(run.stdout)["records"]
        if actual != expected:
            failures.append(f"{name}: records differ\n  expected {expected}\n  actual   {actual}")

if lfs_pointers:
    print(f"{lfs_pointers} conformance files are Git LFS pointers, not MCAP data; not checked")
if count == 0 and lfs_pointers:
    print("SKIP: no conformance file holds MCAP data")
    sys.exit(77)

for failure in failures:
    print(failure)
print(f"{count - len(failures)} of {count} conformance files read as expected")
sys.exit(1 if failures or count == 0 else 0)
