#!/usr/bin/env python3
"""Start-up and memory of the application against a bare WebKitGTK window
loading the same front end, under Xvfb, in one run.

  startup_bench.py --app build/quorvane-assistant --bare build/tools/bench/startup/qa_bench_bare_window
                   --module build/tools/bench/startup/qa_bench_startup_module.so --dist ui/dist [--rounds 7]

Each round starts the application and the bare window in turn, each in a
fresh temporary HOME/TMPDIR/XDG tree, with the benchmark's GTK module, which
invokes `start_install {}` through the page's bridge as soon as the page has
loaded and then reads the process's own memory. Prints the medians and the
ratios application / bare window of: process start to the first answered
invoke, and the UI process's resident and proportional memory after load.
A third series runs the application with WebKit's web-process sandbox off,
to show what the sandbox costs.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "window"))
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402


def run_once(command, display, module, extra=None):
    root = tempfile.mkdtemp(prefix="qa-startup-bench-")
    try:
        result_path = os.path.join(root, "result.json")
        settings = {"DISPLAY": display, "GTK_MODULES": module, "QA_BENCH_STARTUP_RESULT": result_path,
                    "QUORVANE_ASSISTANT_RELEASE_API_URL": "https://127.0.0.1:1"}
        settings.update(extra or {})
        env, _ = isolated_environment(root, None, settings)
        started_us = time.monotonic_ns() // 1000
        completed = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if not os.path.exists(result_path):
            sys.stderr.write(completed.stderr.decode(errors="replace"))
            raise SystemExit("startup bench: %s wrote no result (exit code %d)" % (command[0], completed.returncode))
        with open(result_path, encoding="utf-8") as result_file:
            result = json.load(result_file)
        if "error" in result:
            raise SystemExit("startup bench: %s: %s" % (command[0], result["error"]))
        return {
            "firstInvokeMs": (result["firstInvokeAnsweredUs"] - started_us) / 1000.0,
            "pageLoadedMs": (result["pageLoadedUs"] - started_us) / 1000.0,
            "gtkReadyMs": (result["moduleLoadedUs"] - started_us) / 1000.0,
            "rssKb": result["rssKb"],
            "pssKb": result["pssKb"],
            "answer": result.get("answer"),
        }
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    module = os.path.abspath(args.module)
    series = {"app": [], "app-no-sandbox": [], "bare": []}
    commands = {
        "app": ([os.path.abspath(args.app)], None),
        "app-no-sandbox": ([os.path.abspath(args.app)], {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}),
        "bare": ([os.path.abspath(args.bare), os.path.abspath(args.dist)], None),
    }
    with XvfbDisplay() as xvfb:
        # One warm-up of each, so that the first round does not pay for cold caches alone.
        for name, (command, extra) in commands.items():
            run_once(command, xvfb.display, module, extra)
        for _ in range(args.rounds):
            for name, (command, extra) in commands.items():
                series[name].append(run_once(command, xvfb.display, module, extra))

    def median(name, key):
        return statistics.median(run[key] for run in series[name])

    print("start-up and memory against a bare WebKitGTK window with the same front end, %d rounds (medians)" % args.rounds)
    print("  the application's first invoke answers: %s" % series["app"][0]["answer"])
    for name in series:
        print("  %-15s start to GTK up %6.1f ms, to page loaded %6.1f ms, to first answered invoke %6.1f ms,"
              " UI process RSS %6.1f MiB, PSS %6.1f MiB"
              % (name, median(name, "gtkReadyMs"), median(name, "pageLoadedMs"), median(name, "firstInvokeMs"),
                 median(name, "rssKb") / 1024, median(name, "pssKb") / 1024))
    for name in ("app", "app-no-sandbox"):
        print("  ratio %-15s / bare: start to first answered invoke %5.2f, RSS %5.2f, PSS %5.2f"
              % (name, median(name, "firstInvokeMs") / median("bare", "firstInvokeMs"),
                 median(name, "rssKb") / median("bare", "rssKb"), median(name, "pssKb") / median("bare", "pssKb")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
