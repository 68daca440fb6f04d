"""What the source checks of tools/ share. Each first tries its rule on a
table of cases, so a rule that stops matching fails the check instead of
passing every tree; then it reads the tree (the first argument, or this
checkout) and reports what it found, with what to do about it."""
import os
import subprocess
import sys

# Used outside a git checkout only: what git would not list there.
SKIPPED_DIRS = {"node_modules", "dist", "__pycache__", ".git"}


def run(argv, name, self_test_failures, findings, advice):
    """self_test_failures(): the texts of the cases the rule gets wrong;
    findings(root): the texts of what the rule finds in the tree."""
    failures = self_test_failures()
    for failure in failures:
        print(f"{name} self-test: {failure}", file=sys.stderr)
    if failures or argv[1:] == ["--self-test"]:
        return 1 if failures else 0
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = findings(root)
    for finding in found:
        print(finding, file=sys.stderr)
    if found:
        print(advice, file=sys.stderr)
        return 1
    return 0


def listed_files(root):
    """What a checkout holds: git's tracked files and the new ones it does not ignore, else every file below ROOT."""
    try:
        listing = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True,
        ).stdout
        return [path for path in listing.decode("utf-8", "surrogateescape").split("\0") if path]
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build")]
        found.extend(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/") for name in files)
    return found
