#!/usr/bin/env python3
"""Finds files and folders whose names differ only in case.

On a case-insensitive disk (a macOS or Windows checkout) such a pair is one name: the two files
overwrite each other, or an import without its ending finds the other one
(`'../agents/AgentsSection'` is `agentsSection.ts` there, not `AgentsSection.tsx`). So names are
compared as an import writes them, without the last ending; a folder counts too, against the
names beside it.

    check_case_pairs.py [ROOT]        check ROOT (default: the source tree) and fail on a pair
    check_case_pairs.py --self-test   only try the rule on its table of trees (every run does)
"""
import collections
import sys

import source_check


def module_name(path):
    """The path as an import without an ending names it: `ui/src/a/Foo.tsx` is `ui/src/a/Foo`."""
    folder, _, name = path.rpartition("/")
    stem, dot, _ = name.rpartition(".")
    if dot and stem.strip("."):
        name = stem
    return f"{folder}/{name}" if folder else name


def case_pairs(paths):
    """Groups of the given files (and their folders) that are one name on a case-insensitive disk."""
    holders = collections.defaultdict(set)
    for path in paths:
        parts = path.split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            holders[folder].add(folder + "/")
        holders[module_name(path)].add(path)
    by_folded = collections.defaultdict(set)
    for name in holders:
        by_folded[name.casefold()].add(name)
    return sorted(
        sorted(path for name in names for path in holders[name]) for names in by_folded.values() if len(names) > 1
    )




# Trees with the pairs they must give, so that the rule is tried on every run.
CASES = [
    ("a component and its logic file",
     ["ui/src/agents/AgentsSection.tsx", "ui/src/agents/agentsSection.ts"],
     [["ui/src/agents/AgentsSection.tsx", "ui/src/agents/agentsSection.ts"]]),
    ("two names alike but for case", ["docs/README", "docs/readme"], [["docs/README", "docs/readme"]]),
    ("folders alike but for case", ["ui/Src/a.ts", "ui/src/b.ts"], [["ui/Src/", "ui/src/"]]),
    ("a folder and a file it shadows", ["ui/src/Util.ts", "ui/src/util/index.ts"], [["ui/src/Util.ts", "ui/src/util/"]]),
    ("tests of a pair", ["a/Foo.test.tsx", "a/foo.test.ts"], [["a/Foo.test.tsx", "a/foo.test.ts"]]),
    ("one module in two endings", ["a/foo.ts", "a/foo.tsx"], []),
    ("a test beside its module", ["a/Foo.tsx", "a/foo.test.ts"], []),
    ("the same name in two folders", ["a/Foo.ts", "b/foo.ts"], []),
    ("dot files", [".gitignore", "ui/.gitignore", "ui/Gitignore"], []),
]


def self_test_failures():
    failures = []
    for name, paths, expected in CASES:
        found = case_pairs(paths)
        if found != expected:
            failures.append(f"{name}: {found} instead of {expected}")
    return failures


def main(argv):
    return source_check.run(
        argv, "check_case_pairs", self_test_failures,
        lambda root: ["one name on a case-insensitive disk: " + ", ".join(group)
                      for group in case_pairs(source_check.listed_files(root))],
        "Rename one of each group (a logic file beside its component: `xScreen.ts` beside `XSection.tsx`).")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
