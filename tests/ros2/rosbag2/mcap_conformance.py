#!/usr/bin/env python3
"""Runs the streamed MCAP reader over every file of the MCAP conformance suite and compares its
records with the suite's expected JSON.

Files checked out as Git LFS pointers are rebuilt from their JSON with the MCAP project's own
TypeScript writer (mcap-js/regenerate_conformance.mjs) when node is available; a rebuilt file
passes only if it matches the JSON in every field, CRCs and offsets included, so it stands for
the original. Variants with record padding cannot be rebuilt and are counted as not checked.
Usage: mcap_conformance.py DUMP_TOOL MCAP_JS_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

dump, js_dir = sys.argv[1], sys.argv[2]
root = os.path.join(os.environ.get("TESSARYN_TESTDATA_DIR", ""), "mcap-conformance")
if not os.path.isdir(root):
    print(f"SKIP: MCAP conformance files not found in {root}")
    sys.exit(77)


def node_ready():
    # The packages are installed once by the rosbag2_mcap_js_setup test (prepare.sh).
    return bool(shutil.which("node")) and os.path.isdir(os.path.join(js_dir, "node_modules", "@mcap", "core"))


failures, checked, rebuilt, not_rebuildable, pointers_unchecked = [], 0, 0, 0, 0
work = tempfile.mkdtemp()
try:
    cases = []  # (name, file to read, expected records)
    to_rebuild = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith(".mcap"):
                continue
            path = os.path.join(folder, name)
            json_path = path[: -len(".mcap")] + ".json"
            with open(json_path) as f:
                expected = json.load(f)["records"]
            with open(path, "rb") as f:
                is_pointer = f.read(8) == b"version "
            if is_pointer:
                target = os.path.join(work, name)
                to_rebuild.append((json_path, target))
                cases.append((name, target, expected, True))
            else:
                cases.append((name, path, expected, False))

    if to_rebuild:
        if node_ready():
            args = [a for pair in to_rebuild for a in pair]
            gen = subprocess.run(["node", os.path.join(js_dir, "regenerate_conformance.mjs"), *args], capture_output=True, text=True)
            if gen.returncode != 0:
                failures.append(f"rebuilding from JSON failed: {gen.stderr.strip()}")
        else:
            pointers_unchecked = len(to_rebuild)

    for name, path, expected, was_pointer in cases:
        if was_pointer:
            if pointers_unchecked:
                continue
            if not os.path.exists(path):
                not_rebuildable += 1
                continue
            rebuilt += 1
        run = subprocess.run([dump, path], capture_output=True, text=True)
        checked += 1
        if run.returncode != 0:
            failures.append(f"{name}: reader failed: {run.stderr.strip()}")
            continue
        actual = json.loads(run.stdout)["records"]
        if actual != expected:
            failures.append(f"{name}: records differ\n  expected {expected}\n  actual   {actual}")
            continue
        # The bag storage (summary, indexes, ordered reading) must deliver the same messages in
        # log time order, file order on ties.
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
finally:
    shutil.rmtree(work, ignore_errors=True)

for failure in failures:
    print(failure)
print(f"{checked - len(failures)} of {checked} conformance files read as expected ({rebuilt} rebuilt from Git LFS pointers)")
if not_rebuildable:
    print(f"{not_rebuildable} padded variants are Git LFS pointers and cannot be rebuilt: not checked")
if pointers_unchecked:
    print(f"{pointers_unchecked} files are Git LFS pointers and node is unavailable: not checked")
if failures:
    sys.exit(1)
if checked == 0:
    print("SKIP: no conformance file could be checked")
    sys.exit(77)
