#!/usr/bin/env python3
"""What the real window lets a user see, at both of its sizes, in both languages.

  window_layout.py --app APP --module MODULE --script JOURNEYS_JS --shots DIR --fixtures DIR

Runs journey "layout" of JOURNEYS_JS (see window_journeys.py for how the
journeys are driven) once in English and once in Simplified Chinese, each in
a temporary HOME of its own, under Xvfb: the setup wizard adds a local
instance (its installation run by the shipped scripts against the
installer's fakes), every step opened at the window's default and minimum
sizes, then every section of the new instance's dashboard chosen from its
menu with the pointer at both sizes. For each, the page's own geometry says
whether the step's or section's heading lies whole below every bar that
stays put while the content scrolls (the top bar, the wizard's header and step
strip, the dashboard's menu) with nothing drawn over it; at the minimum size
the dashboard's section content keeps most of the window's height. The
keyboard's focus is followed with Tab through the wizard's first step and its
close question: every control shows a ring the page draws (WebKitGTK draws
none of its own around a styled control), and the question opens on its main
button. A snapshot of every screen goes to DIR as
"<language>-<screen>-<width>x<height>.png".
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_journeys import (DEFAULT_SIZE, INSTALLED_GATEWAY, INSTANCE_NAME, MINIMUM_SIZE,  # noqa: E402
                             fake_programs, write_json)
from window_smoke import Checks, finish, run_app  # noqa: E402
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402

# Bounds that only end a run that hangs: the installation pauses 12 s before
# its six steps and takes about 30 s on a quiet machine, each run a minute
# and a half; a machine busy with other builds takes several times as long.
INSTALL_SECONDS = 300
RUN_SECONDS = 720
SIZES = ["%dx%d" % DEFAULT_SIZE, "%dx%d" % MINIMUM_SIZE]
SECTIONS = ["dashboard", "agents", "models", "channel", "skills", "tools", "security", "backup", "uninstall"]
# Each run opens the installation step at one size (a second entry would run it again):
# English at the default size, Chinese at the minimum one.
RUNS = [("en-US", False), ("zh-CN", True)]
# At the minimum size the section's content keeps at least this share of the
# window's height, and the menu and header together at most a third.
CONTENT_SHARE = 0.6


def run_layout(checks, app, env, root, fixtures, language, install_at_minimum):
    home = env["HOME"]
    fakes = fake_programs(root, fixtures)
    local_bin = os.path.join(home, ".local", "bin")
    for profile in (".profile", ".bash_profile", ".bashrc"):
        with open(os.path.join(home, profile), "w", encoding="utf-8") as sink:
            sink.write("PATH='%s:%s':\"$PATH\"; export PATH\n" % (fakes, local_bin))
    scenario_dir = os.path.join(root, "scenario")
    write_json(os.path.join(scenario_dir, "quorvane.json"), INSTALLED_GATEWAY)
    result_path = os.path.join(root, "result.json")
    run_env = dict(env)
    run_env.update({
        "PATH": os.pathsep.join([fakes, os.path.join(fixtures, "install-bin"), local_bin, os.environ.get("PATH", "/usr/bin:/bin")]),
        "QA_FAKE_LOG_DIR": os.path.join(root, "fake-log"),
        "QA_FAKE_SCENARIO": scenario_dir,
        "QA_WINDOW_JOURNEY_NAME": "layout",
        "QA_WINDOW_JOURNEY_RESULT": result_path,
        "QA_WINDOW_JOURNEY_PARAMS": json.dumps({
            "language": language, "installAtMinimum": install_at_minimum, "instanceName": INSTANCE_NAME,
            "installSeconds": INSTALL_SECONDS,
            "defaultSize": {"width": DEFAULT_SIZE[0], "height": DEFAULT_SIZE[1]},
            "minimumSize": {"width": MINIMUM_SIZE[0], "height": MINIMUM_SIZE[1]}}),
    })
    code, _, elapsed = run_app(app, run_env, RUN_SECONDS)
    print("%s: the application ran %.1f s" % (language, elapsed))
    checks.equal(code, 0, "%s: closing the window ends the application with exit code 0" % language)
    if not os.path.exists(result_path):
        checks.expect(False, "%s: the journey module wrote its result" % language)
        return None
    with open(result_path, encoding="utf-8") as result_file:
        result = json.load(result_file)
    print("--- %s: what happened ---\n%s\n---" % (language, "\n".join(result.get("trail", []))))
    checks.expect(result.get("ok") is True, "%s: the journey went to its end (%s)" % (language, result.get("error")))
    return result.get("seen", {})


def check_headings(checks, language, headings):
    for entry in headings:
        checks.equal(entry.get("problem"), None, "%s: the heading of %s %s (%s at %s) is whole, below the pinned bars: %r"
                     % (language, entry.get("screen"), entry.get("what"), entry.get("opened"), entry.get("size"),
                        entry.get("text")))
    opened = {(entry["screen"], str(entry["what"]), entry["size"]) for entry in headings
              if entry.get("opened") not in ("resized while running", "ended")}
    resized = {(entry["screen"], str(entry["what"]), entry["size"]) for entry in headings}
    for size in SIZES:
        for step in range(1, 8):
            checks.expect(("wizard", str(step), size) in (resized if step == 2 else opened),
                          "%s: wizard step %d was opened at %s" % (language, step, size))
        for section in SECTIONS:
            checks.expect(("dashboard", section, size) in opened,
                          "%s: the dashboard's %s section was opened at %s" % (language, section, size))
    shares = {size: [entry.get("workspace", 0) for entry in headings if entry.get("screen") == "dashboard" and entry.get("size") == size]
              for size in SIZES}
    print("%s: the dashboard's content area, px: %r" % (language, shares))
    for entry in headings:
        if entry.get("screen") == "dashboard" and entry.get("size") == SIZES[1]:
            window = entry.get("window", 0)
            checks.expect(entry.get("workspace", 0) >= CONTENT_SHARE * window,
                          "%s: at %s the %s section's content has %s of %s px (at least %d %%)"
                          % (language, SIZES[1], entry["what"], entry.get("workspace"), window, CONTENT_SHARE * 100))
            checks.expect(entry.get("menuAndHeader", window) <= window / 3,
                          "%s: at %s the menu and header of %s take %s of %s px (at most a third)"
                          % (language, SIZES[1], entry["what"], entry.get("menuAndHeader"), window))


def check_keyboard(checks, language, seen):
    rings = seen.get("step1Rings", {})
    checks.expect(rings.get("controls", 0) >= 4 and rings.get("unringed") == [],
                  "%s: Tab round the wizard's step 1 shows a ring on every control, the ✕ too (%r)" % (language, rings))
    question = seen.get("closeQuestion", {})
    checks.expect(question.get("initial") and question.get("initial") == question.get("primary"),
                  "%s: the close question opens on its main button (%r)" % (language, question))
    checks.expect(question.get("initialRing") is True, "%s: the button it opens on shows the ring" % language)
    checks.expect(question.get("rings", {}).get("unringed") == [],
                  "%s: every Tab in the close question shows a ring (%r)" % (language, question.get("rings")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--fixtures", required=True)
    args = parser.parse_args()

    checks = Checks()
    shots = os.path.abspath(args.shots)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    fixtures = os.path.abspath(args.fixtures)
    started = time.monotonic()
    with XvfbDisplay() as xvfb:
        for language, install_at_minimum in RUNS:
            root = tempfile.mkdtemp(prefix="qa-window-layout-")
            try:
                env, _ = isolated_environment(root, None, {
                    "DISPLAY": xvfb.display,
                    "GTK_MODULES": os.path.abspath(args.module),
                    "QA_WINDOW_JOURNEY_SCRIPT": os.path.abspath(args.script),
                    "QA_WINDOW_JOURNEY_SHOTS": shots,
                    "QUORVANE_ASSISTANT_RELEASE_API_URL": "https://127.0.0.1:1",
                    "QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR": "1",
                })
                seen = run_layout(checks, args.app, env, root, fixtures, language, install_at_minimum)
                if seen is None:
                    continue
                check_headings(checks, language, seen.get("headings", []))
                check_keyboard(checks, language, seen)
                for facts in seen.get("listLeft", []):
                    checks.equal(facts.get("grid"), facts.get("title"),
                                 "%s: at %s the list's cards start under its title" % (language, facts.get("size")))
            finally:
                shutil.rmtree(root, ignore_errors=True)
    print("both languages took %.1f s; snapshots in %s" % (time.monotonic() - started, shots))
    return finish(checks)


if __name__ == "__main__":
    sys.exit(main())
