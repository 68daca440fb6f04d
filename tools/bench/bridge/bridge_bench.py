#!/usr/bin/env python3
"""Bridge round trip through the real window, under Xvfb.

  bridge_bench.py --app build/quorvane-assistant --module build/tools/bench/bridge/qa_bench_bridge_module.so [--calls 500]

Runs the unmodified application with a temporary HOME/TMPDIR/XDG folders and
the benchmark's GTK module, which times in one run: sequential awaited invokes
of `start_install` with `{}` (rejected at once while decoding its request, so
it measures the bridge and the dispatcher, not work), of the version query
(answered by the host without the dispatcher), and, as the baselines, the web
view's own no-op script round trip (evaluate_javascript) and the raw reply API
(a script message of the same shape answered at once on the window's thread
with the same envelope). Prints median and mean per call and the ratios to
the baselines.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "window"))
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402

SERIES = [
    ("invokeStartInstall", "invoke start_install {} (rejected in decoding)"),
    ("invokeVersion", "invoke plugin:app|version (host only)"),
    ("rawReply", "raw reply API: script message answered at once"),
    ("evaluateJavascript", "evaluate_javascript no-op (baseline)"),
]


def per_call(series, calls):
    """Median and mean milliseconds per call. The page's clock ticks in whole
    milliseconds, so its series come as per-call times of chunks of calls."""
    samples = series.get("perCall") or series.get("perCallByChunk") or []
    if not samples:
        return None
    return statistics.median(samples), series["totalMs"] / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--calls", type=int, default=500)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="qa-bridge-bench-")
    try:
        result_path = os.path.join(root, "result.json")
        with XvfbDisplay() as xvfb:
            env, _ = isolated_environment(root, None, {
                "DISPLAY": xvfb.display,
                "GTK_MODULES": os.path.abspath(args.module),
                "QA_BENCH_BRIDGE_RESULT": result_path,
                "QA_BENCH_BRIDGE_CALLS": str(args.calls),
            })
            completed = subprocess.run([os.path.abspath(args.app)], env=env, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=600)
        if not os.path.exists(result_path):
            sys.stderr.write(completed.stderr.decode(errors="replace"))
            print("bridge bench: the application wrote no result (exit code %d)" % completed.returncode)
            return 1
        with open(result_path, encoding="utf-8") as result_file:
            result = json.load(result_file)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if "error" in result:
        print("bridge bench failed: " + result["error"])
        return 1
    calls = result["calls"]
    print("bridge round trip through the real window, %d sequential calls per series" % calls)
    print("  start_install {} answers: %s" % json.dumps(result.get("failureText")))
    figures = {}
    for key, label in SERIES:
        if key in result:
            figures[key] = per_call(result[key], calls)
            if figures[key]:
                print("  %-48s median %7.3f ms  mean %7.3f ms per call" % ((label,) + figures[key]))
    base = figures.get("evaluateJavascript")
    for key in ("invokeStartInstall", "invokeVersion"):
        if base and figures.get(key):
            print("  ratio %-18s / evaluate_javascript: median %5.2f  mean %5.2f"
                  % (key, figures[key][0] / base[0], figures[key][1] / base[1]))
    raw = figures.get("rawReply")
    for key in ("invokeStartInstall", "invokeVersion"):
        if raw and figures.get(key):
            print("  ratio %-18s / raw reply API:       median %5.2f  mean %5.2f"
                  % (key, figures[key][0] / raw[0], figures[key][1] / raw[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
