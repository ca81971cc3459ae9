#!/usr/bin/env python3
"""Every test of the build has a time limit, so that a hang fails the run with
the test's name. Usage: time_limits_test.py BUILD_DIR [CTEST]"""
import json
import subprocess
import sys

build = sys.argv[1]
ctest = sys.argv[2] if len(sys.argv) > 2 else "ctest"
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
tests = json.loads(listing.stdout)["tests"]
without = []
for test in tests:
    limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
    if not limits or float(limits[-1]) <= 0:
        without.append(test["name"])
if not tests:
    sys.exit("no tests found in " + build)
if without:
    sys.exit("tests without a time limit (TIMEOUT):\n  " + "\n  ".join(without))
print(f"{len(tests)} tests, each with a time limit")
