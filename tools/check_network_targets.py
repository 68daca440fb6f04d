#!/usr/bin/env python3
"""Finds tests, tools and browser tests that aim at an address off this machine.

Tests and benchmarks may reach only loopback (127.0.0.0/8, ::1) or hosts in network
namespaces they make themselves; any other address literal used as a connection target (a
URL's host, a host/address/server field, user@address, an address handed to a socket call or
to a network program) is reported, whether or not anything answers there. A literal that is
only data written into a document and never contacted stays, named in ALLOWED with why.

    check_network_targets.py [ROOT]     scan ROOT (default: the source tree) and fail on a finding
    check_network_targets.py --self-test  only try the patterns on their table of lines (every run does)
"""
import ipaddress
import os
import re
import sys

import source_check

SCANNED = ("tests", "tools", "ui/e2e")
SELF = os.path.relpath(os.path.abspath(__file__), os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (file, address): why it may stand there.
ALLOWED = {
    ("tests/app/request_records_test.cpp", "203.0.113.7"):
        "a request record that is only decoded and encoded, never run",
    ("ui/e2e/wizard.e2e.ts", "203.0.113.5"):
        "typed into the wizard against the fake bridge, which connects nowhere",
    ("ui/e2e/channels.e2e.ts", "192.168.1.20"):
        "a channel's server URL saved through the fake bridge, never contacted",
    ("ui/e2e/support/scripted.ts", "203.0.113.5"):
        "the sample remote record of the fake bridge's instances, shown and never contacted",
    ("ui/e2e/sections.e2e.ts", "203.0.113.5"):
        "the sample remote record's host as the page shows it",
    ("ui/e2e/models.e2e.ts", "203.0.113.5"):
        "the login line the page builds for the sample remote record, checked as text",
    ("ui/e2e/models.e2e.ts", "203.0.113.9"):
        "a remote record of the fake bridge and the login line built for it, checked as text",
    ("ui/e2e/zhSweep.e2e.ts", "198.51.100.7"):
        "a stored record of the fake bridge's sweep, shown and never contacted",
}

ADDRESS = r"(\[[0-9A-Fa-f:.%\w-]+\]|[0-9A-Fa-f:.%\w-]+)"
TARGETS = [
    # scheme://[user@]host
    re.compile(r"\b[a-zA-Z][a-zA-Z0-9+.-]*://(?:[^\s/@'\"`]*@)?" + ADDRESS),
    # host: "x", "host": "x", host="x", {"host", "x"}, hostName => 'x', ...
    re.compile(r"(?i)\b\w*(?:host|address|addr|server|peer|endpoint|target|bind|listen)\w*[\"'`]?\s*"
               r"(?::|=>|==|=|,)\s*[\"'`]?" + ADDRESS),
    # --host x, -h x, --server=x on command lines
    re.compile(r"(?i)(?:^|\s)--?(?:h|host|hostname|server|address|addr|bind|connect)[= ]\s*[\"']?" + ADDRESS),
    # user@x
    re.compile(r"[\w.-]+@" + ADDRESS),
    # socket calls and name resolution
    re.compile(r"\b(?:inet_pton|inet_addr|inet_aton|getaddrinfo|gethostbyname|create_connection|"
               r"createConnection|connect|bind|listen|fetch|urlopen)\s*\([^)\n]*?[\"'`(]" + ADDRESS),
    # network programs on a command line
    re.compile(r"\b(?:ssh|scp|sftp|nc|ncat|curl|wget|ping|telnet|ssh-keyscan)\b[^\n|;&]*?\s[\"']?" + ADDRESS),
]


def address_in(token):
    """The IP address a token names, or None for a host name or anything else."""
    token = token.strip("[]")
    token = token.split("%", 1)[0]
    # host:port for IPv4 and names; an IPv6 literal carries its port outside brackets only.
    if token.count(":") == 1:
        token = token.split(":", 1)[0]
    token = token.rstrip(".")
    try:
        return ipaddress.ip_address(token)
    except ValueError:
        return None


def off_machine(address):
    if address.is_loopback:
        return False
    mapped = getattr(address, "ipv4_mapped", None)
    return not (mapped is not None and mapped.is_loopback)


def findings_in_text(text):
    """(line number, address) of each off-machine address used as a target."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        seen = set()
        for pattern in TARGETS:
            for match in pattern.finditer(line):
                address = address_in(match.group(1))
                if address is None or not off_machine(address):
                    continue
                literal = str(address)
                if literal not in seen:
                    seen.add(literal)
                    found.append((number, match.group(1).strip("[]").split("%", 1)[0], literal))
    return found


def scanned_files(root):
    for relative in source_check.listed_files(root):
        if not relative.startswith(tuple(top + "/" for top in SCANNED)):
            continue
        path = os.path.join(root, relative)
        if os.path.islink(path) or not os.path.isfile(path) or os.path.getsize(path) > 4 * 1024 * 1024:
            continue
        yield relative


def scan(root):
    problems = []
    for relative in scanned_files(root):
        if relative == SELF:
            continue
        try:
            with open(os.path.join(root, relative), encoding="utf-8") as handle:
                text = handle.read()
        except (UnicodeDecodeError, OSError):
            continue  # not text: archives, images, keys in binary form
        for number, written, literal in findings_in_text(text):
            if (relative, written) in ALLOWED or (relative, literal) in ALLOWED:
                continue
            problems.append(f"{relative}:{number}: {written} is off this machine")
    return problems


# Lines that must be reported, and lines that must not: the checker is only as good as its
# patterns, so they are tried on every run.
REPORTED = [
    'R"({"request":{"host":"10.0.0.5","port":22}})"',
    "  host: '192.168.1.10',",
    "url = 'http://172.16.0.1:8080/x'",
    "fetch(`https://[2001:db8::1]:443/`)",
    'ssh -p 22 deploy@10.1.2.3 true',
    'curl -fsS https://203.0.113.9/api',
    '{"hostName", "8.8.8.8"}',
    'server.bind(("0.0.0.0", 0))',
    "inet_pton(AF_INET, \"10.0.0.5\", &address)",
    "const remote = { host: 'fe80::1%eth0', port: 22 }",
    "socket.create_connection(('198.51.100.4', 22))",
]
QUIET = [
    'R"({"request":{"host":"127.0.0.1","port":22}})"',
    "url = 'http://127.0.0.1:8080/x'",
    "host: '::1'",
    "ssh -p 2222 tester@localhost true",
    "fetch(`https://[::1]:443/`)",
    "\"The authenticity of host 'h (10.0.0.1)' can't be established.\"",
    "# Debian's npm 10.2.4 and Node.js 18.19.0",
    'version: "22.20.0"',
    "using qa::app::dispatch_command;",
    'host: "vps.example.com"',
]


def self_test_failures():
    return ([f"not reported: {line}" for line in REPORTED if not findings_in_text(line)] +
            [f"reported: {line}" for line in QUIET if findings_in_text(line)])


def main(argv):
    return source_check.run(
        argv, "check_network_targets", self_test_failures, scan,
        "Tests and benchmarks reach only loopback (127.0.0.0/8, ::1) or namespaces they make; "
        "data that is never contacted goes in ALLOWED of tools/check_network_targets.py with why.")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
