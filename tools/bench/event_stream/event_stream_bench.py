#!/usr/bin/env python3
"""A chatty remote installation step, its lines reaching the page of the real
window, against the same stream headless.

  event_stream_bench.py --app build/quorvane-assistant --module build/tests/window/qa_window_journey_module.so
                        --page tools/bench/event_stream/event_stream_page.js --sshd build/qa-test-sshd
                        --invoke build/qa-invoke [--lines 100000] [--rounds 3] [--short-lines 1000]
                        [--dashboard-seconds 10] [--hog] [--details FILE]

Each round starts the test sshd afresh: a host on 127.0.0.1 without the
gateway tool, the installer's fakes on its PATH, whose `npm install` prints
LINES lines before it installs the gateway. On it, one after the other:

- in the window: the unmodified application under Xvfb with the journey
  module of the window tests, whose page script adds the remote instance
  through the wizard (so the front end's own listeners and its log take every
  event) and notes in the page when each npm line and `install:done` arrive,
  and how late a 16 ms timer fires meanwhile;
- headless: `qa-invoke --events start_remote_install` with the same request,
  each event read from its output as it comes (the native side alone).

Printed, medians of the rounds: the npm lines per second reaching the page and
headless, the time from the first npm line to `install:done`, the ratio window
/ headless of both, the worst lateness of the page's timer while the run went
on, and the peak resident memory (VmHWM, over the whole life of the process,
page load included) of the UI process and of WebKit's web process, polled
every 50 ms, beside that of the headless process and of the window runs with a
short stream (below): the web process's own footprint, which the stream does
not make. The timer's worst lateness before the first npm
line (the same page without the stream) is printed apart, and the page's
deliveries (the tasks that gave flood lines to the listeners) are counted,
with the longest.

What a waiting screen costs: each round also runs the window with a short
stream (--short-lines) and then leaves the new instance's dashboard open for
--dashboard-seconds, and starts the window once more to leave it idle on its
instance list as long as that run took from the window's start to the log's
end. Printed, medians: the processor time (utime + stime, /proc/PID/stat) of
WebKit's web process and of the UI process over the short run (the window's
start to the log's end, and its installation alone: the last Continue to the
log's end), over the time on the dashboard, and over the idle window.
With --hog, every run goes
on beside one busy process per processor (`yes` into /dev/null), started from
the benchmark itself; the load average is printed before and after either way.
Needs root (the test sshd); elsewhere it says so and exits 0.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "window"))
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402

MARKER = "bench-flood"
NPM_LINE = "npm info run bench-flood@1.0.0 install: node-gyp rebuild, compiling src/binding.cc\n"
STOPPED_STATUS = "Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: stopped\n"
GATEWAY_RULES = [{"args": ["--version"], "stdout": "2026.2.3\n"},
                 {"args": ["gateway", "status"], "stdout": STOPPED_STATUS}]


class TestHost:
    """The test sshd with a host that has not got the gateway yet."""

    def __init__(self, program, lines):
        self.process = subprocess.Popen(
            [program, "--path-fixture", "install-bin", "--without", "quorvane", "--local-bin-on-path",
             "--package-bin", ".local/bin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.facts = json.loads(self.process.stdout.readline() or b'{"skip": "the test sshd did not start"}')
        if "skip" in self.facts:
            return
        self.scenario("npm", [{"prefix": ["install"], "stdout": NPM_LINE, "stdout_repeat": lines,
                               "then_default": True}])
        self.scenario("quorvane", GATEWAY_RULES)

    def scenario(self, program, rules):
        path = os.path.join(self.facts["scenarioDir"], program + ".json")
        with open(path, "w", encoding="utf-8") as sink:
            json.dump(rules, sink)
        os.chown(path, self.facts["uid"], self.facts["gid"])

    def request(self):
        facts = self.facts
        return {"host": facts["host"], "port": facts["port"], "username": facts["username"],
                "authMethod": "password", "password": facts["password"]}

    def stop(self):
        # The end of its input: sshd stops, and the user and its folder go.
        self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()


class CpuHog:
    """One busy process per processor for as long as it is entered."""

    def __init__(self, enabled):
        self.count = os.cpu_count() if enabled else 0
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(subprocess.Popen(["yes"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
        return self

    def __exit__(self, *_):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait()


class PeakMemory(threading.Thread):
    """Polls VmHWM of a process and of every process below it."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peaks = {}
        self.cpu = {}
        # (ms since the epoch, processor seconds of the UI process, of the web process) at each poll
        self.series = []
        self.stopped = threading.Event()

    @staticmethod
    def status(pid):
        figures = {}
        try:
            with open("/proc/%d/status" % pid, encoding="utf-8") as status:
                for line in status:
                    name, _, value = line.partition(":")
                    figures[name] = value.strip()
        except OSError:
            pass
        return figures

    @staticmethod
    def children(pid):
        found = []
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task), encoding="utf-8") as listed:
                    found.extend(int(child) for child in listed.read().split())
        except OSError:
            pass
        return found

    def tree(self):
        pids, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            pids.append(pid)
            todo.extend(self.children(pid))
        return pids

    @staticmethod
    def cpu_seconds(pid):
        try:
            with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return 0.0

    def run(self):
        while not self.stopped.wait(0.05):
            for pid in self.tree():
                figures = self.status(pid)
                if "VmHWM" in figures:
                    self.peaks[pid] = (figures.get("Name", "?"), int(figures["VmHWM"].split()[0]))
                    self.cpu[pid] = self.cpu_seconds(pid)
            self.series.append((time.time() * 1000, self.cpu_of(), self.cpu_of("WebKitWebProces")))

    def peak_kb(self, name=None):
        own = [kb for pid, (comm, kb) in self.peaks.items() if (pid == self.pid if name is None else comm == name)]
        return max(own, default=0)

    def cpu_of(self, name=None):
        return sum(seconds for pid, seconds in self.cpu.items()
                   if (pid == self.pid if name is None else self.peaks[pid][0] == name))

    def cpu_between(self, start_ms, end_ms):
        """Processor seconds of the UI process and of the web process between two polls, as a pair."""
        def at(ms):
            return max((row for row in self.series if row[0] <= ms), default=(ms, 0.0, 0.0), key=lambda row: row[0])
        start, end = at(start_ms), at(end_ms)
        return end[1] - start[1], end[2] - start[2]

    def stop(self):
        self.stopped.set()
        self.join()


def run_window(args, display, root, params):
    """The application with the page script and `params`: its page's result, its processes' figures, its start."""
    result_path = os.path.join(root, "page.json")
    env, _ = isolated_environment(root, None, {
        "DISPLAY": display,
        "GTK_MODULES": os.path.abspath(args.module),
        "QA_WINDOW_JOURNEY_SCRIPT": os.path.abspath(args.page),
        "QA_WINDOW_JOURNEY_NAME": "event-stream",
        "QA_WINDOW_JOURNEY_PARAMS": json.dumps(dict(params, seconds=args.timeout)),
        "QA_WINDOW_JOURNEY_RESULT": result_path,
        "QA_WINDOW_JOURNEY_SHOTS": root,
        "QUORVANE_ASSISTANT_RELEASE_API_URL": "https://127.0.0.1:1",
    })
    started_ms = time.time() * 1000
    app = subprocess.Popen([os.path.abspath(args.app)], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    memory = PeakMemory(app.pid)
    memory.start()
    try:
        _, stderr = app.communicate(timeout=args.timeout + 30)
    except subprocess.TimeoutExpired:
        app.kill()
        _, stderr = app.communicate()
    memory.stop()
    if not os.path.exists(result_path):
        sys.stderr.write(stderr.decode(errors="replace"))
        raise SystemExit("event stream bench: the window wrote no result (exit code %s)" % app.returncode)
    with open(result_path, encoding="utf-8") as result_file:
        result = json.load(result_file)
    if not result.get("ok"):
        sys.stderr.write(stderr.decode(errors="replace"))
        print(json.dumps(result, indent=2))
        raise SystemExit("event stream bench: in the window: %s" % result.get("error"))
    return result["stats"], memory, started_ms


def in_window(args, host, display, root, dashboard_seconds=None):
    params = dict(host.request(), marker=MARKER)
    if dashboard_seconds is not None:
        params["dashboardSeconds"] = dashboard_seconds
    stats, memory, started_ms = run_window(args, display, root, params)
    if args.details:
        with open(args.details, "a", encoding="utf-8") as details:
            details.write(json.dumps(dict(stats, load=os.getloadavg()[0])) + "\n")
    return {
        "lines": stats["floodLines"],
        "floodMs": stats["lastFloodLineAt"] - stats["firstFloodLineAt"],
        "toDoneMs": stats["doneAt"] - stats["firstFloodLineAt"],
        "startedToDoneMs": stats["doneAt"] - stats["startedAt"],
        "shownAfterDoneMs": stats["shownAt"] - stats["doneAt"],
        "worstTimerLateMs": stats["worstTimerLateMs"],
        "worstTimerLateBeforeFloodMs": stats["worstTimerLateBeforeFloodMs"],
        "deliveries": len(stats["deliveries"]),
        "longestDeliveryMs": max((took for _, took, _ in stats["deliveries"]), default=0),
        "rowsDrawn": stats["rowsDrawn"],
        "success": stats["done"].get("success"),
        "uiPeakKb": memory.peak_kb(),
        "webPeakKb": memory.peak_kb("WebKitWebProces"),
        "uiCpuS": memory.cpu_of(),
        "webCpuS": memory.cpu_of("WebKitWebProces"),
        "cpu": phase_cpu(memory, started_ms, stats["phases"]),
    }


def phase_cpu(memory, started_ms, phases):
    """Processor seconds (UI, web) and wall seconds of each phase the page noted, and of the window's start to
    the end of its first phase (the log's end, or the idle time's)."""
    first = phases.get("install") or phases["idle"]
    figures = {"start": memory.cpu_between(started_ms, first[1]) + ((first[1] - started_ms) / 1000,)}
    for name, (start, end) in phases.items():
        figures[name] = memory.cpu_between(start, end) + ((end - start) / 1000,)
    return figures


def idle_window(args, display, seconds):
    """The window started and left on its instance list for `seconds`."""
    root = tempfile.mkdtemp(prefix="qa-event-stream-bench-")
    try:
        idle_until = time.time() * 1000 + seconds * 1000
        _, memory, started_ms = run_window(args, display, root, {"idleUntil": idle_until})
        return {"cpu": {"start": memory.cpu_between(started_ms, idle_until) + (seconds,)}}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def headless(args, host, root):
    env, _ = isolated_environment(root)
    payload = json.dumps({"request": dict(host.request(), targetOs="linux")})
    started = time.monotonic()
    invoke = subprocess.Popen([os.path.abspath(args.invoke), "--events", "start_remote_install", payload], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    memory = PeakMemory(invoke.pid)
    memory.start()
    times = {"lines": 0}
    for raw in invoke.stdout:
        now = time.monotonic()
        line = raw.decode(errors="replace")
        if line.startswith("EVENT install:log ") and MARKER in line:
            times["lines"] += 1
            times.setdefault("first", now)
            times["last"] = now
        elif line.startswith("EVENT install:started "):
            times["started"] = now
        elif line.startswith("EVENT install:done "):
            times["done"] = now
            times["success"] = json.loads(line.split(" ", 2)[2]).get("success")
    invoke.wait()
    memory.stop()
    if "done" not in times or "first" not in times:
        sys.stderr.write(invoke.stderr.read().decode(errors="replace"))
        raise SystemExit("event stream bench: headless: no install:done or no npm line (after %.1f s)"
                         % (time.monotonic() - started))
    return {
        "lines": times["lines"],
        "floodMs": (times["last"] - times["first"]) * 1000,
        "toDoneMs": (times["done"] - times["first"]) * 1000,
        "startedToDoneMs": (times["done"] - times["started"]) * 1000,
        "success": times["success"],
        "peakKb": memory.peak_kb(),
    }


def one_round(args, display, kind, lines=None, dashboard_seconds=None):
    lines = lines or args.lines
    host = TestHost(os.path.abspath(args.sshd), lines)
    root = tempfile.mkdtemp(prefix="qa-event-stream-bench-")
    try:
        if "skip" in host.facts:
            return None, host.facts["skip"]
        if kind == "window":
            run = in_window(args, host, display, root, dashboard_seconds)
        else:
            run = headless(args, host, root)
        if run["lines"] != lines or run["success"] is not True:
            raise SystemExit("event stream bench (%s): %d of %d npm lines, install:done success %r"
                             % (kind, run["lines"], lines, run["success"]))
        return run, None
    finally:
        host.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("app", "module", "page", "sshd", "invoke"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--short-lines", type=int, default=1000,
                        help="npm lines of the window runs whose processor time and peak memory are shown for comparison")
    parser.add_argument("--dashboard-seconds", type=float, default=10,
                        help="how long the short runs leave the new instance's dashboard open")
    parser.add_argument("--hog", action="store_true", help="run beside one busy process per processor")
    parser.add_argument("--details", help="a file that gets the page's own figures of each window run, one JSON line each")
    parser.add_argument("--timeout", type=int, default=300, help="seconds one run in the window may take")
    args = parser.parse_args()

    load_before = os.getloadavg()[0]
    series = {"window": [], "headless": [], "short": [], "idle": []}
    with XvfbDisplay() as xvfb, CpuHog(args.hog) as hog:
        for _ in range(args.rounds):
            for kind in ("window", "headless"):
                run, skip = one_round(args, xvfb.display, kind)
                if skip:
                    print("event stream bench left out: %s" % skip)
                    return 0
                series[kind].append(run)
            # What a waiting screen costs, and the part of the memory that the stream does not make.
            short, _ = one_round(args, xvfb.display, "window", args.short_lines, args.dashboard_seconds)
            series["short"].append(short)
            series["idle"].append(idle_window(args, xvfb.display, short["cpu"]["start"][2]))

    def median(kind, key):
        return statistics.median(run[key] for run in series[kind])

    def cpu(kind, phase, process):
        return statistics.median(run["cpu"][phase][("ui", "web", "seconds").index(process)] for run in series[kind])

    window, alone = "window", "headless"
    print("%d npm lines of a remote installation step, through the real window and headless, %d rounds (medians)%s;"
          " load average %.1f before, %.1f after"
          % (args.lines, args.rounds, " beside %d busy processes" % hog.count if hog.count else "", load_before,
             os.getloadavg()[0]))
    for kind in (window, alone):
        print("  %-8s %8.0f lines/s; first npm line to last %7.0f ms, to install:done %7.0f ms;"
              " install:started to install:done %7.0f ms"
              % (kind, args.lines / (median(kind, "floodMs") / 1000), median(kind, "floodMs"),
                 median(kind, "toDoneMs"), median(kind, "startedToDoneMs")))
    print("  ratio window / headless: first npm line to last %.2f, to install:done %.2f"
          % (median(window, "floodMs") / median(alone, "floodMs"),
             median(window, "toDoneMs") / median(alone, "toDoneMs")))
    print("  the page: worst lateness of its 16 ms timer during the run %.0f ms (worst round %.0f ms);"
          " the log shows the end %.0f ms after install:done (%d of its rows drawn)"
          % (median(window, "worstTimerLateMs"), max(run["worstTimerLateMs"] for run in series[window]),
             median(window, "shownAfterDoneMs"), median(window, "rowsDrawn")))
    print("  the same timer from install:started to the first npm line (no stream yet): worst %.0f ms"
          " (worst round %.0f ms)" % (median(window, "worstTimerLateBeforeFloodMs"),
                                      max(run["worstTimerLateBeforeFloodMs"] for run in series[window])))
    print("  the page gave the events out in %d tasks, the longest %.0f ms (longest of all rounds %.0f ms)"
          % (median(window, "deliveries"), median(window, "longestDeliveryMs"),
             max(run["longestDeliveryMs"] for run in series[window])))
    print("  peak resident memory (VmHWM): UI process %.0f MiB, web process %.0f MiB; headless process %.0f MiB"
          % (median(window, "uiPeakKb") / 1024, median(window, "webPeakKb") / 1024, median(alone, "peakKb") / 1024))
    print("  the same window with %d npm lines: UI process %.0f MiB, web process %.0f MiB"
          % (args.short_lines, median("short", "uiPeakKb") / 1024, median("short", "webPeakKb") / 1024))
    print("  processor time over the whole window run: UI process %.1f s, web process %.1f s"
          % (median(window, "uiCpuS"), median(window, "webCpuS")))
    print("  processor time, web process (UI process):")
    print("    %d npm lines, the window's start to the log's end (%.1f s): %.2f s (%.2f s);"
          " its installation, the last Continue to the log's end (%.1f s): %.2f s (%.2f s)"
          % (args.short_lines, cpu("short", "start", "seconds"), cpu("short", "start", "web"), cpu("short", "start", "ui"),
             cpu("short", "install", "seconds"), cpu("short", "install", "web"), cpu("short", "install", "ui")))
    print("    the new instance's dashboard, %.0f s: %.2f s (%.2f s)"
          % (cpu("short", "dashboard", "seconds"), cpu("short", "dashboard", "web"), cpu("short", "dashboard", "ui")))
    print("    the window left idle on its instance list as long (%.1f s): %.2f s (%.2f s)"
          % (cpu("idle", "start", "seconds"), cpu("idle", "start", "web"), cpu("idle", "start", "ui")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
