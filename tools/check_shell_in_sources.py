#!/usr/bin/env python3
"""Finds shell scripts written inside the C++ sources of the native folders.

Every line that a shell runs, on this machine or on a host, is a file under scripts/ that
shellcheck reads; C++ only stages and starts it (gateway/remote_scripts.hpp). A string literal
of a C++ source (plain or raw, adjacent literals read as one) that holds the marks of a script
is reported: a `trap` statement, a `mktemp` call, `set -e` and its kin, a here-document. A
plain command line (a program and its single-quoted arguments) is no script and stays. A
literal that must stay, named in ALLOWED with why.

    check_shell_in_sources.py [ROOT]       scan ROOT (default: the source tree) and fail on a finding
    check_shell_in_sources.py --self-test  only try the patterns on their table of lines (every run does)
"""
import os
import re
import sys

import source_check

SCANNED = ("core", "platform", "gateway", "lifecycle", "providers", "skills", "dashboard", "app")
SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".hpp.in", ".cpp.in")

# (file, mark): why it may stand there.
ALLOWED = {}

MARKS = [
    ("trap", re.compile(r"(?:^|[\s;&|({])trap\s+(?:-|'|\"|\$|$|\S+\s+(?:EXIT|HUP|INT|QUIT|TERM|PIPE|ERR|\d+)\b)")),
    ("mktemp", re.compile(r"(?:^|[\s;&|(`$])mktemp\s+(?:-|['\"$/~]|\w+XXX)")),
    ("set -e", re.compile(r"(?:^|[\s;&|({])set\s+-[a-zA-Z]*e")),
    ("here-document", re.compile(r"<<-?\s*(?:'[^'\n]+'|\"[^\"\n]+\"|\\?[A-Za-z_][\w]*|['\"]?$)")),
]


def literals(text):
    """(line number, text) of each run of adjacent string literals, comments and char literals skipped."""
    runs = []
    current = None  # [line, text, end offset]
    i, n, line = 0, len(text), 1

    def close():
        nonlocal current
        if current is not None:
            runs.append((current[0], current[1]))
            current = None

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c.isspace():
            i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw:
            start = i + raw.end()
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, start)
            end = n if end < 0 else end
            body = text[start:end]
            if current is None:
                current = [line, ""]
            current[1] += body
            line += text.count("\n", i, end)
            i = end + len(closing)
            continue
        if c == '"':
            j = i + 1
            body = []
            while j < n and text[j] != '"' and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n:
                    escape = text[j + 1]
                    body.append({"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}.get(escape, "\\" + escape))
                    j += 2
                    continue
                body.append(text[j])
                j += 1
            if current is None:
                current = [line, ""]
            current[1] += "".join(body)
            i = j + 1
            continue
        if c == "'":
            # A character literal ('"', '\''), or a digit separator (1'000), never a string.
            match = re.match(r"'(?:\\.[^']*|[^'\\\n])'", text[i:i + 12])
            close()
            i += match.end() if match else 1
            continue
        close()
        i += 1
    close()
    return runs


def findings_in_text(text):
    """(line number, mark) of each script mark in a string literal."""
    found = []
    for number, literal in literals(text):
        for mark, pattern in MARKS:
            if any(pattern.search(piece) for piece in literal.split("\n")):
                found.append((number, mark))
    return found


def scanned_files(root):
    for relative in source_check.listed_files(root):
        if not relative.startswith(tuple(top + "/" for top in SCANNED)) or not relative.endswith(SUFFIXES):
            continue
        path = os.path.join(root, relative)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        yield relative


def scan(root):
    problems = []
    for relative in scanned_files(root):
        try:
            with open(os.path.join(root, relative), encoding="utf-8") as handle:
                text = handle.read()
        except (UnicodeDecodeError, OSError):
            continue
        for number, mark in findings_in_text(text):
            if (relative, mark) in ALLOWED:
                continue
            problems.append(f"{relative}:{number}: a shell script in a string literal ({mark})")
    return problems


# Lines that must be reported, and lines that must not: the checker is only as good as its
# patterns, so they are tried on every run.
REPORTED = [
    "text += \"trap 'rm -rf \\\"$dir\\\"' EXIT\\n\";",
    "constexpr auto line = R\"(trap 'exit 1' HUP INT TERM PIPE)\";",
    "const char* s = R\"sh(\ntoday=$(date +%F)\nyesterday=$(python3 - <<'QA_DATES'\nQA_DATES\n)sh\";",
    "\"dir=$(mktemp -d /tmp/quorvane-assistant-XXXXXXXXXX) || exit 1\\n\"",
    "run(session, \"mktemp -d \" + quoted(prefix));",
    "std::string wrapper = \"set -e\\n\";",
    "return \"set -eu; \" + line;",
    "command += \"cat > \" + target + \" <<'\" + marker + \"'\\n\";",
    "\"cat <<EOF\\nhello\\nEOF\\n\"",
    "\"trap \"\n    \"'rm -f x' EXIT; run\"",
    "if (c == '\"') text += \"trap - EXIT; \";",
    "return \"trap \" + shell_single_quote(removal) + \" EXIT HUP INT TERM; \" + command;",
]
QUIET = [
    "std::cout << \"trap\" << value << '\\n';",
    "// trap 'rm -rf \"$dir\"' EXIT, in a comment",
    "/* set -e\n   mktemp -d */ int x = 1;",
    "return fail(\"failed to create remote staging directory: mktemp answered '\" + path + \"'\");",
    "\"a trap for the unwary\"",
    "if (c == '\"') return \"quorvane 'gateway' 'status'\";",
    "const long n = 1'000'000; auto s = \"settle -e\";",
    "out << std::setw(4) << \"EOF\";",
    "\"command -v 'skarvel' >/dev/null 2>&1\"",
    "\"the offset set -x is not here\"",
]


def self_test_failures():
    return ([f"not reported: {line}" for line in REPORTED if not findings_in_text(line)] +
            [f"reported: {line}" for line in QUIET if findings_in_text(line)])


def main(argv):
    return source_check.run(
        argv, "check_shell_in_sources", self_test_failures, scan,
        "A script a shell runs is a file under scripts/ (staged and started through "
        "gateway/remote_scripts.hpp, or its path handed to sh); a literal that must stay goes in "
        "ALLOWED of tools/check_shell_in_sources.py with why.")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
