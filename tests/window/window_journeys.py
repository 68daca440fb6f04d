#!/usr/bin/env python3
"""Journeys of a user through the real application window under Xvfb.

  window_journeys.py --app APP --module MODULE --script JOURNEYS_JS --shots DIR --fixtures DIR

Starts Xvfb and runs the unmodified executable twice in one temporary HOME
(with TMPDIR and XDG folders of its own, so local storage carries over), with
the test's GTK module loaded through GTK_MODULES. The module runs a journey of
JOURNEYS_JS in the page, clicking with the real pointer, and leaves a snapshot
of every screen in DIR.

1. "install": from the empty list, the setup wizard adds a local instance; its
   installation runs the shipped scripts against fake system tools (`node`,
   `npm`, `uname` of fixtures/install-bin; the gateway tool arrives as npm
   "installs" it), and the journey follows the checklist and the log as the
   real install events fill them, finishes the wizard and finds the card.
   Then the files the installation left in HOME are checked here.
   On steps 3 to 6 it walks each list of the wizard with the mouse wheel and
   Tab, at the window's default and minimum sizes, and chooses the last
   provider with the pointer. While the installation runs it scrolls the log
   back with the wheel, and the run's next lines leave it where it was.
   On step 3 the page's web process is killed, as a renderer's crash ends
   it: the window loads the page again, which says so and brings the wizard
   back on step 3 with the provider chosen. On step 7, Escape and the ✕ ask
   before closing, and "Keep as card" writes the record with the role typed.
2. "running": after a restart, with the fake gateway tool reporting a running
   gateway, Escape closes the card's ⚙ menu, the card opens on the dashboard,
   whose service card says "Running", and the instance is uninstalled with the
   keyboard: the progress dialog's end alone, then the question about the
   record alone, in the same place.

Every snapshot is taken at the window's default size and, as "<name>-min", at
its minimum size.

The application's own waits are its production ones: the installation pauses
before each of its six steps, which makes the first run take about 20 s.
"""
import argparse
import json
import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import Checks, finish, read_log, run_app  # noqa: E402
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402

INSTANCE_NAME = "Journey Workstation"
# The app's pauses alone take 12 s; the bound leaves room for a loaded machine
# and for the snapshots at both sizes taken while the run goes on.
INSTALL_SECONDS = 90
# Upper bounds of each run of the application, from its start to its exit
# (about 2 min and 20 s here, twice that on a machine busy with other builds).
RUN_SECONDS = {"install": 360, "running": 120}
# The window's sizes, as the application context gives them.
DEFAULT_SIZE = (1152, 736)
MINIMUM_SIZE = (992, 624)
# The wizard's provider lists: rows, the last row, which the journey chooses,
# and whether the list is longer than its column at both sizes.
WIZARD_LISTS = {3: (38, "custom-provider", True), 4: (23, "zalouser", True), 6: (7, "tavily", False)}
SKILL_CARDS = 52

INSTALL_SHOTS = ["01-instances-empty", "02-wizard-name", "03-wizard-type-local", "04-install-running",
                 "05-install-done", "06-wizard-step3", "06b-wizard-restored", "07-wizard-step4", "08-wizard-step5",
                 "09-wizard-step6", "10-wizard-step7", "10b-close-question", "11-dashboard-after-finish",
                 "12-instances-with-card"]
RUNNING_SHOTS = ["13-instances-after-restart", "14-dashboard-running", "15-uninstall-ended",
                 "16-uninstall-record-question"]
ROLE_NAME = "Journey Role"
STEP_LABELS = ["Installation preparation", "Environment check", "Dependency installation",
               "Quorvane core installation", "Status verification", "Quorvane runtime preparation"]
# Lines that only the shipped scripts print, one of each step.
SCRIPT_LINES = ["Quorvane is not installed yet; continuing with the installation.", "Environment check passed.",
                "are present; nothing to install.", "quorvane is reachable for later commands at", "Status verification finished.",
                "Quorvane runtime prepared."]

RUNNING_STATUS = "Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: running (pid 7)\nRPC probe: ok\n"
STOPPED_STATUS = "Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: stopped\n"
SKILLS_CHECK = json.dumps({"eligible": ["weather"], "disabled": [], "blocked": [], "missingRequirements": []})

# The gateway tool once npm has put it in place: installed, not started
# (the installer leaves that to the assistant), its skills readable.
INSTALLED_GATEWAY = [
    {"args": ["--version"], "stdout": "2026.2.3\n"},
    {"args": ["gateway", "status"], "stdout": STOPPED_STATUS},
    {"args": ["skills", "check", "--json"], "stdout": SKILLS_CHECK + "\n"},
]
# The gateway running, as `gateway status` shows it (read by the service status).
RUNNING_GATEWAY = [
    {"args": ["--version"], "stdout": "2026.2.3\n"},
    {"args": ["gateway", "status"], "stdout": RUNNING_STATUS},
    {"args": ["skills", "check", "--json"], "stdout": SKILLS_CHECK + "\n"},
]


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as sink:
        json.dump(value, sink)


def fake_programs(root, fixtures):
    """A folder of the fake system programs without the gateway tool: the
    installer must find none, and puts it in place through npm."""
    folder = os.path.join(root, "bin")
    os.makedirs(folder)
    for name in sorted(os.listdir(os.path.join(fixtures, "bin"))):
        if name != "quorvane":
            os.symlink(os.path.join(fixtures, "bin", name), os.path.join(folder, name))
    return folder


def run_journey(checks, app, env, root, journey, extra_path, scenario):
    log_dir = os.path.join(root, "fake-log-" + journey)
    scenario_dir = os.path.join(root, "scenario-" + journey)
    write_json(os.path.join(scenario_dir, "quorvane.json"), scenario)
    result_path = os.path.join(root, "result-%s.json" % journey)
    run_env = dict(env)
    run_env.update({
        "PATH": os.pathsep.join(extra_path + [os.environ.get("PATH", "/usr/bin:/bin")]),
        "QA_FAKE_LOG_DIR": log_dir,
        "QA_FAKE_SCENARIO": scenario_dir,
        "QA_WINDOW_JOURNEY_NAME": journey,
        "QA_WINDOW_JOURNEY_RESULT": result_path,
    })
    code, stderr, elapsed = run_app(app, run_env, RUN_SECONDS[journey])
    print("journey %s: the application ran %.1f s" % (journey, elapsed))
    checks.equal(code, 0, "%s: closing the window ends the application with exit code 0" % journey)
    if not os.path.exists(result_path):
        checks.expect(False, "%s: the journey module wrote its result" % journey)
        return None, log_dir
    if journey == "install":
        checks.expect("the web process ended (crashed)" in stderr,
                      "install: the application saw its web process end and said so on standard error")
    with open(result_path, encoding="utf-8") as result_file:
        result = json.load(result_file)
    print("--- %s: what happened ---\n%s\n---" % (journey, "\n".join(result.get("trail", []))))
    checks.expect(result.get("ok") is True, "%s: the journey went to its end (%s)" % (journey, result.get("error")))
    if not result.get("ok"):
        print(json.dumps(result.get("seen", {}), indent=2, ensure_ascii=False))
    return result.get("seen", {}), log_dir


def check_snapshots(checks, shots, names):
    for name, wanted in [(n, DEFAULT_SIZE) for n in names] + [(n + "-min", MINIMUM_SIZE) for n in names]:
        path = os.path.join(shots, name + ".png")
        if not os.path.exists(path):
            checks.expect(False, "snapshot %s was written" % path)
            continue
        with open(path, "rb") as png:
            data = png.read()
        size = (int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big"))
        checks.expect(data[:8] == b"\x89PNG\r\n\x1a\n" and size == wanted and len(data) > 4000,
                      "snapshot %s is a drawn window of %dx%d (%r, %d bytes)" % (name, wanted[0], wanted[1], size, len(data)))


def check_wizard_lists(checks, seen):
    """Each list of steps 3 to 6 scrolled by the wheel at both sizes, its last row chosen."""
    sizes = ["%dx%d" % DEFAULT_SIZE, "%dx%d" % MINIMUM_SIZE]
    for step, (rows, last, longer) in sorted(WIZARD_LISTS.items()):
        walked = seen.get("step%d" % step, {}).get("lists", [])
        checks.equal([facts.get("size") for facts in walked], sizes, "step %d's list was walked at both sizes" % step)
        for facts in walked:
            where = "step %d at %s" % (step, facts.get("size"))
            checks.equal(facts.get("rows"), rows, "%s: the list has its %d rows" % (where, rows))
            checks.equal(facts.get("chosen"), last, "%s: the wheel reached the last row, which the pointer chose" % where)
            checks.equal(facts.get("headHiddenByTab"), None, "%s: Tab down the list keeps the strip and title in view" % where)
            checks.expect(facts.get("headShown") is True and facts.get("bodyScrolled") == 0,
                          "%s: the dialog's body itself never scrolls (%r)" % (where, facts))
        if longer:
            checks.expect(len(walked) == 2 and all(facts.get("notchesToLast", 0) > 0 for facts in walked),
                          "step %d: the list is longer than its column and the wheel scrolls it (%r)" % (step, walked))
    cards = seen.get("step5", {}).get("lists", [])
    checks.equal([facts.get("size") for facts in cards], sizes, "step 5's cards were walked at both sizes")
    checks.expect(all(facts.get("cards") == SKILL_CARDS and facts.get("notchesToLast", 0) > 0 and facts.get("headShown")
                      for facts in cards), "step 5: the wheel scrolls the skill cards to the last one (%r)" % cards)


def check_restart(checks, restart):
    checks.expect(restart.get("note", "").startswith("The view stopped unexpectedly and was restarted."),
                  "after the web process ended, the page says the view was restarted (%r)" % restart.get("note"))
    checks.equal(restart.get("strip"), "3. MODELS", "the wizard comes back on the step it had reached")
    checks.equal(restart.get("chosen"), WIZARD_LISTS[3][1], "with the provider chosen before the crash")
    checks.equal(restart.get("address"), "app://localhost/index.html",
                 "the page takes the restart mark out of its address once read")


def check_close_question(checks, question):
    checks.expect(question.get("wizardStillThere") is True and "Close the setup?" in question.get("text", ""),
                  "Escape on step 7 asks before closing the wizard (%r)" % question.get("text"))
    checks.equal(question.get("buttons"), ["Continue setup", "Close without card", "Keep as card"],
                 "the question offers to go on, to close without a card, or to keep the instance as a card")
    checks.equal(question.get("roleKept"), ROLE_NAME, "Escape on the question returns to the wizard as it was")


def check_log_scrolled_back(checks, facts):
    checks.expect(facts is not None and facts.get("grewBy", 0) > 0,
                  "the log was scrolled back while the run added lines (%r)" % facts)
    if facts:
        checks.expect(isinstance(facts.get("topBefore"), int),
                      "the line read at the top of the log was found (%r)" % facts.get("topBefore"))
        checks.equal(facts.get("topAfter"), facts.get("topBefore"),
                     "the run's next lines leave the log on the line scrolled back to")
        checks.equal(facts.get("atEndAfter"), False, "the log does not snap back to its end")


def check_installation_screen(checks, install):
    changes = install.get("changes", [])
    final = install.get("final", {})
    checks.equal(install.get("end"), "succeeded", "the installation step succeeds")
    checks.equal(final.get("labels"), STEP_LABELS, "the checklist names the six steps")
    checks.equal(final.get("steps"), ["done"] * 6, "every step of the checklist ends done")
    checks.equal(final.get("progress"), 100, "the bar ends at 100 %")
    checks.equal(final.get("next"), "Continue →", "Continue is offered once the run has ended")
    checks.equal(install.get("title"), "Quorvane Installed", "the step's title says the run has ended")
    progress = [change["progress"] for change in changes]
    checks.expect(progress == sorted(progress) and len(set(progress)) >= 7,
                  "the bar moves forward step by step (%r)" % progress)
    # Each step in turn is the active one while the steps before it are done.
    for index in range(6):
        wanted = ",".join(["done"] * index + ["active"] + ["pending"] * (5 - index))
        checks.expect(any(change["steps"] == wanted for change in changes),
                      "the checklist shows step %d active after the ones before it" % (index + 1))
    lines_while_running = [change["logLines"] for change in changes if "active" in change["steps"]]
    checks.expect(len(set(lines_while_running)) >= 6 and max(lines_while_running, default=0) >= 20,
                  "the log fills while the run goes on, not at its end (%r)" % lines_while_running)
    checks.expect(install.get("runningSnapshot") is True, "a snapshot was taken half-way through the run")
    check_log_scrolled_back(checks, install.get("scrolledBack"))
    # The log scrolls at every line it follows: the toolkit's overlay scrollbar would show each time and fade out
    # seconds later, painted frame by frame, while the step only waits.
    checks.equal(final.get("logScrollbarWidth"), 8, "the log draws its own scrollbar, which never fades")
    log = final.get("log", [])
    checks.expect(any("[installer] Installation task started." in line for line in log[:3]),
                  "the log begins with the start of the task")
    checks.expect(any(line.endswith("[installer] Install completed successfully.") for line in log[-2:]),
                  "the log ends with the successful installation")
    for text in SCRIPT_LINES:
        checks.expect(any(text in line for line in log), "the log shows the scripts' own line %r" % text)
    checks.expect(not any("\x1b" in line for line in log), "no escape sequence reaches the log panel")


def check_install_journey(checks, seen, log_dir, home, fixtures):
    checks.equal(seen.get("cardsBefore"), 0, "the list starts empty")
    info = seen.get("systemInfo", {})
    checks.equal(sorted(info), sorted(["Computer Name", "Operating System", "Processor", "Memory",
                                       "Available Storage"]), "the type step lists this machine's information")
    checks.expect(all(value and value != "Unknown" for value in info.values()),
                  "this machine's information comes from the native side (%r)" % info)
    check_installation_screen(checks, seen.get("install", {}))
    checks.equal(seen.get("step5", {}).get("message"), "Skills status synced from Quorvane.",
                 "the skills step reads the skills' status from the installed gateway tool")
    checks.equal([seen.get("step%d" % n, {}).get("strip") for n in range(3, 8)],
                 ["3. MODELS", "4. CHANNEL", "5. SKILLS", "6. WEB TOOLS", "7. ROLE"],
                 "Continue walks through steps 3 to 7")
    check_wizard_lists(checks, seen)
    checks.expect(INSTANCE_NAME in seen.get("dashboardAfterFinish", ""),
                  "finishing opens the new instance's dashboard (%r)" % seen.get("dashboardAfterFinish"))
    card = seen.get("card", {})
    checks.equal(card.get("id"), "#LC-001", "the list shows the new local card")
    # The list's status check asked the gateway, which nothing has started yet.
    checks.expect(all(text in card.get("text", "") for text in ("127.0.0.1", "This Machine", "OFFLINE", "Wake Node")),
                  "the card is this machine's, checked offline (%r)" % card.get("text"))
    checks.equal(seen.get("cardsAfter"), 1, "the list has one card")
    checks.equal(seen.get("records"), [{"installType": "local", "status": "offline", "name": INSTANCE_NAME,
                                        "host": "127.0.0.1", "cardId": "#LC-001", "installProgress": 100,
                                        "role": ROLE_NAME}],
                 "one local record is stored, with the role typed before the wizard was closed")
    check_restart(checks, seen.get("restart", {}))
    check_close_question(checks, seen.get("closeQuestion", {}))

    # What the installation left in the temporary HOME.
    launcher = os.path.join(home, ".local", "bin", "quorvane")
    checks.expect(os.path.islink(launcher) and os.readlink(launcher) == os.path.join(home, "npm-global", "bin", "quorvane"),
                  "the installer linked the gateway tool's launcher into ~/.local/bin")
    checks.equal(os.path.realpath(launcher), os.path.realpath(os.path.join(fixtures, "bin", "quorvane")),
                 "the launcher leads to the gateway tool npm put in place")
    data = os.path.join(home, ".quorvane")
    checks.expect(os.path.isdir(data) and stat.S_IMODE(os.stat(data).st_mode) == 0o700, "~/.quorvane exists, private")
    config = os.path.join(data, "quorvane.json")
    checks.expect(os.path.isfile(config) and stat.S_IMODE(os.stat(config).st_mode) == 0o600,
                  "~/.quorvane/quorvane.json exists, private")
    npm = read_log(os.path.join(log_dir, "npm.log"))
    checks.expect(any(call[:2] == ["npm", "pack"] and call[-1] == "https://registry.npmjs.org/quorvane/-/quorvane-1.0.0.tgz" for call in npm)
                  and any(call[:2] == ["npm", "install"] and "--global" in call and call[-1].endswith("/quorvane-1.0.0.tgz")
                          for call in npm), "npm installed the pinned gateway package's checked tarball (%r)" % npm)
    gateway = read_log(os.path.join(log_dir, "quorvane.log"))
    for call in (["quorvane", "--version"], ["quorvane", "gateway", "status"],
                 ["quorvane", "doctor", "--repair", "--non-interactive", "--yes"]):
        checks.expect(call in gateway, "the installation ran %s" % " ".join(call))
    checks.expect(["quorvane", "skills", "check", "--json"] in gateway, "the skills step read the skills")


def check_running_journey(checks, seen, log_dir):
    checks.expect("OFFLINE" in seen.get("cardAtStart", {}).get("text", ""),
                  "after a restart the card is there as it was stored, offline")
    card = seen.get("card", {})
    checks.expect(card.get("id") == "#LC-001" and " ONLINE " in card.get("text", "") and "Connect" in card.get("text", ""),
                  "the list's check finds the gateway running and marks the card online (%r)" % card)
    service = seen.get("service", "")
    checks.expect("Running" in service and "Gateway connected" in service and "v2026.2.3" in service,
                  "the service card says Running, connected, v2026.2.3 (%r)" % service)
    checks.expect("Local Machine" in seen.get("subtitle", ""), "the dashboard is the local machine's")
    checks.equal(seen.get("gearMenu"), {"focusOnGear": True, "expanded": "false"},
                 "Escape closes the card's ⚙ menu and leaves the focus on the ⚙")
    uninstall = seen.get("uninstall", {})
    checks.equal(uninstall.get("dialogsWithProgress"), 1, "the uninstall's end shows one dialog")
    checks.equal(uninstall.get("focusedAtEnd"), "Confirm", "the ended progress dialog's Confirm has the focus")
    checks.expect(uninstall.get("progressGone") is True and uninstall.get("dialogsWithChoice") == 1,
                  "Return closes it, and then the question about the record stands alone (%r)" % uninstall)
    checks.equal(uninstall.get("choiceCentre"), uninstall.get("progressCentre"),
                 "the question stands where the progress dialog stood")
    checks.expect(uninstall.get("keepFocused") is True, "Tab reaches \"Keep record\" (%r)" % uninstall.get("tabbed"))
    checks.expect("UNINSTALLED" in uninstall.get("card", {}).get("text", "").upper(),
                  "\"Keep record\" leads back to the list, the card uninstalled (%r)" % uninstall.get("card"))
    gateway = read_log(os.path.join(log_dir, "quorvane.log"))
    checks.expect(gateway.count(["quorvane", "gateway", "status"]) >= 2,
                  "the list's check and the dashboard asked the gateway tool for its status")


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
    root = tempfile.mkdtemp(prefix="qa-window-journeys-")
    started = time.monotonic()
    try:
        with XvfbDisplay() as xvfb:
            env, folders = isolated_environment(root, None, {
                "DISPLAY": xvfb.display,
                "GTK_MODULES": os.path.abspath(args.module),
                "QA_WINDOW_JOURNEY_SCRIPT": os.path.abspath(args.script),
                "QA_WINDOW_JOURNEY_SHOTS": shots,
                "QA_WINDOW_JOURNEY_PARAMS": json.dumps({
                    "instanceName": INSTANCE_NAME, "installSeconds": INSTALL_SECONDS,
                    "defaultSize": {"width": DEFAULT_SIZE[0], "height": DEFAULT_SIZE[1]},
                    "minimumSize": {"width": MINIMUM_SIZE[0], "height": MINIMUM_SIZE[1]}}),
                # The release check asks a closed local port: nothing leaves the machine.
                "QUORVANE_ASSISTANT_RELEASE_API_URL": "https://127.0.0.1:1",
                "QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR": "1",
            })
            home = folders["home"]
            fakes = fake_programs(root, fixtures)
            local_bin = os.path.join(home, ".local", "bin")
            # The user's startup files put ~/.local/bin on the search path of the shells started
            # later (Debian's /etc/profile resets PATH for login shells), as Fedora's ~/.bashrc
            # does: bash reads it for a command over SSH, where the installer links into. The
            # application's own search path is the session's, without it: it finds the gateway
            # it installed there by itself.
            for profile in (".profile", ".bash_profile", ".bashrc"):
                with open(os.path.join(home, profile), "w", encoding="utf-8") as sink:
                    sink.write("PATH='%s:%s':\"$PATH\"; export PATH\n" % (fakes, local_bin))
            print("display %s, temporary root %s" % (xvfb.display, root))

            install_path = [fakes, os.path.join(fixtures, "install-bin")]
            seen, log_dir = run_journey(checks, args.app, env, root, "install", install_path, INSTALLED_GATEWAY)
            if seen is not None:
                check_install_journey(checks, seen, log_dir, home, fixtures)
                check_snapshots(checks, shots, INSTALL_SHOTS)
            if checks.failures:
                print("the second journey needs the instance of the first; it is not run")
            else:
                seen, log_dir = run_journey(checks, args.app, env, root, "running", [fakes], RUNNING_GATEWAY)
                if seen is not None:
                    check_running_journey(checks, seen, log_dir)
                    check_snapshots(checks, shots, RUNNING_SHOTS)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("both journeys took %.1f s; snapshots in %s" % (time.monotonic() - started, shots))
    return finish(checks)


if __name__ == "__main__":
    sys.exit(main())
