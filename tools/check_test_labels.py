#!/usr/bin/env python3
"""Fails when a registered test carries no ctest label, or a label outside the known set.

Labels pick suites (`ctest -L unit`, `make test-quick`); a test without one would drop out
of every pick, and a misspelt one would be picked by nothing. The rules that give them are in
tests/labels/CMakeLists.txt.

    check_test_labels.py CTEST BUILD_DIR LABEL...
"""
import json
import subprocess
import sys


def labels_of(test):
    for prop in test.get("properties", []):
        if prop["name"] == "LABELS":
            return prop["value"]
    return []


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ctest, build, known = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    if listing.returncode != 0:
        print(f"ctest could not list the tests:\n{listing.stderr}", file=sys.stderr)
        return 1
    tests = json.loads(listing.stdout)["tests"]
    unlabelled = [test["name"] for test in tests if not labels_of(test)]
    unknown = [(test["name"], label) for test in tests for label in labels_of(test) if label not in known]
    for name in unlabelled:
        print(f"no label: {name}")
    for name, label in unknown:
        print(f"unknown label {label!r}: {name}")
    if unlabelled or unknown:
        print("give it one through the rules in tests/labels/CMakeLists.txt "
              f"(known labels: {', '.join(sorted(known))})")
        return 1
    print(f"{len(tests)} tests, each with a known label")
    return 0


if __name__ == "__main__":
    sys.exit(main())
