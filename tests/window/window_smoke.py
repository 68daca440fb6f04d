#!/usr/bin/env python3
"""Smoke test of the real application window under Xvfb.

  window_smoke.py smoke --app APP --module MODULE --png PNG --fixtures-bin DIR
  window_smoke.py no-display --app APP

`smoke` starts Xvfb on a free display and runs the unmodified executable with
a temporary HOME/TMPDIR/XDG folders, the fake programs first on PATH and the
test's GTK module loaded through GTK_MODULES. The module drives the page
through the real bridge and writes what it saw; this script checks that, the
fake xdg-open's log, the snapshot and the exit code, then starts the
application once more to see that local storage survived. Both run under a
German locale (made for the test with localedef), whose decimal mark
is a comma: GTK takes the locale on, and no number we write may follow it.

`no-display` runs it without DISPLAY and WAYLAND_DISPLAY: exit code 101 and
the fatal message on standard error.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_display import XvfbDisplay, isolated_environment  # noqa: E402

NOT_YET_AVAILABLE = "get_local_system_info is not available in this build yet"
SYSTEM_INFO_FIELDS = ["computerName", "operatingSystem", "cpu", "memory", "availableStorage"]
COMMA_LOCALE = "de_DE.UTF-8"
# Sizes are written with a decimal point whatever the locale.
SIZE = r"\d+\.\d [GT]B"
SIZE_TEXTS = {
    "memory": re.compile(r"Unknown|%s total( / %s available)?" % (SIZE, SIZE)),
    "availableStorage": re.compile(r"Unknown|%s free / %s total" % (SIZE, SIZE)),
}
EXPECTED_OPENED = {
    "https://example.com/smoke-blank",
    "https://example.com/smoke-ctrl",
    "mailto:smoke@example.com",
    "https://example.com/smoke-window-open",
    "https://example.com/smoke-real-plain",
}
NEVER_OPENED = ["meta", "ftp", "refused"]
PAGE_DIALOG_TEXTS = ["Restore the backup quorvane_full_backup_20260101_120000.tar.gz?", "Delete this backup?",
                     "Rename it?", "Backup restored.", "恢复此备份？当前 Quorvane 数据将被替换。", "备份已恢复。"]
THEMED_LANG_SELECT = {
    "appearance": "none",
    "backgroundColor": "rgb(255, 246, 238)",
    "color": "rgb(194, 65, 12)",
    "borderColor": "rgb(227, 232, 239)",
    "borderRadius": "12px",
    "arrow": True,
}


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            self.failures.append(what)

    def equal(self, actual, expected, what):
        self.expect(actual == expected, "%s (expected %r, got %r)" % (what, expected, actual))


def run_app(app, env, timeout):
    started = time.monotonic()
    try:
        completed = subprocess.run([app], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        sys.stderr.write((expired.stderr or b"").decode(errors="replace"))
        raise SystemExit("FAIL the application did not close within %d s" % timeout)
    elapsed = time.monotonic() - started
    stderr = completed.stderr.decode(errors="replace")
    if stderr.strip():
        print("--- application stderr ---\n" + stderr.rstrip() + "\n---")
    return completed.returncode, stderr, elapsed


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def wait_for_log(path, count, seconds=30):
    # The fake xdg-open is started detached; its line may land just after the app closed.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and len(read_log(path)) < count:
        time.sleep(0.1)
    time.sleep(0.3)
    return read_log(path)


def check_system_info(checks, answer):
    if "rejected" in answer:
        checks.equal(answer["rejected"], NOT_YET_AVAILABLE, "get_local_system_info rejects only as not yet available")
        return
    value = answer.get("resolved")
    checks.expect(isinstance(value, dict), "get_local_system_info resolves an object")
    if isinstance(value, dict):
        checks.equal(list(value.keys()), SYSTEM_INFO_FIELDS, "get_local_system_info has its five members in order")
        checks.expect(all(isinstance(value[k], str) and value[k] for k in SYSTEM_INFO_FIELDS if k in value),
                      "get_local_system_info members are non-empty texts")
        for name, form in SIZE_TEXTS.items():
            checks.expect(isinstance(value.get(name), str) and form.fullmatch(value[name]) is not None,
                          "%s is written with a decimal point under %s (%r)" % (name, COMMA_LOCALE, value.get(name)))


def comma_locale(root):
    """LOCPATH and LC_ALL for a German locale compiled into `root`."""
    folder = os.path.join(root, "locales")
    os.makedirs(folder)
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, COMMA_LOCALE)],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return {"LOCPATH": folder, "LC_ALL": COMMA_LOCALE}


def check_png(checks, path):
    checks.expect(os.path.exists(path), "snapshot written to " + path)
    if not os.path.exists(path):
        return
    with open(path, "rb") as png:
        data = png.read()
    checks.expect(data[:8] == b"\x89PNG\r\n\x1a\n", "snapshot is a PNG")
    width = int.from_bytes(data[16:20], "big")
    height = int.from_bytes(data[20:24], "big")
    checks.equal((width, height), (1152, 736), "snapshot has the window's size")
    # A blank white page compresses to a few hundred bytes; a rendered front end does not.
    checks.expect(len(data) > 4000, "snapshot is not blank (%d bytes)" % len(data))


def check_look(checks, result):
    # WebKitGTK paints its own grey GTK control over a selector whose
    # appearance is left to it, so the style alone proves little: the pixels
    # inside the selector must be the theme's tint too.
    checks.equal(result.get("langSelect"), THEMED_LANG_SELECT, "the language selector is styled by the theme")
    checks.equal(result.get("langSelectPixel"), "#fff6ee", "the language selector is drawn in the theme's tint")
    faces = result.get("interFaces", [])
    loaded = sorted({face["weight"] for face in faces if face.get("status") == "loaded"})
    failed = sorted({face["weight"] for face in faces if face.get("status") == "error"})
    checks.expect({"400", "700"} <= set(loaded) and not failed,
                  "the bundled Inter loads from app:// (%d faces; loaded weights %r, failed %r)"
                  % (len(faces), loaded, failed))
    checks.equal(result.get("interCheck"), True, "document.fonts.check('16px Inter') holds")
    checks.equal(result.get("interWidthDiffers"), True, "text is drawn in Inter, not in a fallback")


def place_secret_files(tmp):
    """Files in the application's temp folder before it starts: secret files
    of ours that a login never consumed (an hour old), one still in use, and
    files that are not ours. Answers {path: whether it must be swept}."""
    an_hour_ago = time.time() - 3600
    files = {
        "quorvane-assistant-ssh-password-4242-1700000000000.txt": (an_hour_ago, True),
        "quorvane-assistant-remote-ssh-4242-1700000000001.expect": (an_hour_ago, True),
        "quorvane-assistant-oauth-ssh-4242-1700000000002.pem": (an_hour_ago, True),
        "quorvane-assistant-ssh-password-%d-%d.txt" % (os.getpid(), time.time_ns() // 1000000): (None, False),
        "quorvane-assistant-install-4242.log": (an_hour_ago, False),
        "notes.txt": (an_hour_ago, False),
    }
    placed = {}
    for name, (modified, swept) in files.items():
        path = os.path.join(tmp, name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write("secret\n")
        if modified is not None:
            os.utime(path, (modified, modified))
        placed[path] = swept
    return placed


def check_secret_files(checks, placed):
    for path, swept in placed.items():
        name = os.path.basename(path)
        if swept:
            checks.expect(not os.path.exists(path), "start-up removed the stale secret file " + name)
        else:
            checks.expect(os.path.exists(path), "start-up left " + name + " alone")


def check_page_dialogs(checks, result):
    dialogs = result.get("dialogs", [])
    checks.equal([dialog.get("text") for dialog in dialogs], PAGE_DIALOG_TEXTS,
                 "each notice and question box of the page is shown as a dialog of the application")
    checks.expect(all(dialog.get("title") == "quorvane-assistant" for dialog in dialogs),
                  "the dialogs are titled with the application's name (%r)" % [d.get("title") for d in dialogs])
    checks.expect(all(dialog.get("modal") and dialog.get("overTheWindow") for dialog in dialogs),
                  "the dialogs are modal to the application's window")
    checks.equal([[dialog.get("ok"), dialog.get("cancel")] for dialog in dialogs],
                 [["_OK", "_Cancel"]] * 3 + [["_OK", ""]] + [["确定", "取消"], ["确定", ""]],
                 "questions offer OK and Cancel, a notice OK, in the language the page shows")
    checks.equal(result.get("dialogAnswers"), {"confirmOk": True, "confirmCancel": False, "confirmEscape": False,
                                                 "afterAlert": True, "switchedTo": "zh-CN", "confirmChinese": True,
                                                 "afterChineseAlert": True, "switchedBack": "en-US"},
                 "the page gets the answer given: OK clicked, Cancel clicked, Escape pressed, the notice closed, "
                 "Return on the Chinese question, its notice clicked away")


def smoke(args):
    checks = Checks()
    root = tempfile.mkdtemp(prefix="qa-window-smoke-")
    try:
        log_dir = os.path.join(root, "fake-log")
        result_path = os.path.join(root, "result.json")
        stamp = "stamp-%d-%d" % (os.getpid(), time.time_ns())
        png = os.path.abspath(args.png)
        if os.path.exists(png):
            os.remove(png)
        with XvfbDisplay() as xvfb:
            env, folders = isolated_environment(root, args.fixtures_bin, {
                **comma_locale(root),
                "DISPLAY": xvfb.display,
                "GTK_MODULES": os.path.abspath(args.module),
                "QA_FAKE_LOG_DIR": log_dir,
                "QA_WINDOW_SMOKE_RESULT": result_path,
                "QA_WINDOW_SMOKE_PNG": png,
                "QA_WINDOW_SMOKE_STAMP": stamp,
            })
            print("display %s, temporary root %s" % (xvfb.display, root))
            secret_files = place_secret_files(folders["tmp"])
            code, stderr, elapsed = run_app(args.app, env, args.timeout)
            print("first run took %.1f s" % elapsed)
            check_secret_files(checks, secret_files)
            checks.equal(code, 0, "closing the window ends the application with exit code 0")
            checks.expect(os.path.exists(result_path), "the test module wrote its result")
            if not os.path.exists(result_path):
                raise SystemExit("FAIL no result; the page never loaded or the module was not loaded")
            with open(result_path, encoding="utf-8") as result_file:
                result = json.load(result_file)
            print(json.dumps(result, indent=2, ensure_ascii=False))

            checks.equal(result.get("errors"), [], "no step of the scenario failed")
            checks.equal(result.get("bridgeType"), "object", "the bridge is injected into the page")
            checks.expect(str(result.get("location", "")).startswith("app://localhost/"),
                          "the page is served from app://localhost/")
            checks.expect(result.get("rendered") is True, "the front end rendered into #root")
            sheets = result.get("styleSheets", [])
            checks.expect(bool(sheets) and all(sheet.get("rules", 0) > 0 for sheet in sheets),
                          "the front end's stylesheets load and apply (%r)" % sheets)
            checks.expect(result.get("bodyBackground") not in (None, "rgba(0, 0, 0, 0)"),
                          "the page is styled (body background %r)" % result.get("bodyBackground"))
            checks.equal(result.get("unknown"), {"rejected": "Command no_such_command not found"},
                         "an unknown command is rejected with the not-found text")
            check_system_info(checks, result.get("systemInfo", {}))
            checks.equal(result.get("version"), {"resolved": "1.0.0"}, "version() answers 1.0.0")
            checks.equal(result.get("bytesCall"), {"rejected": "Command get_local_system_info_bytes not found"},
                         "byte arguments reach the command handler")
            forged = result.get("forged", {}).get("resolved", {})
            # A raw postMessage sees the host's answer as the envelope's JSON text.
            forged = json.loads(forged) if isinstance(forged, str) else forged
            checks.expect(forged.get("ok") is False and str(forged.get("error", "")).startswith("bridge call refused"),
                          "a message with a forged token is refused")
            checks.expect("rejected" in result.get("openFtp", {}), "openUrl refuses ftp:")
            checks.expect("rejected" in result.get("openNoSlashes", {}), "openUrl refuses https: without //")
            checks.equal(result.get("openMail"), {"resolved": None}, "openUrl opens mailto:")
            checks.equal(result.get("parallelVersions"), ["1.0.0"] * 8, "parallel calls each get their own answer")
            checks.equal(result.get("eventsAfterDelivery"), [
                {"event": "smoke:event", "payload": {"line": result.get("expectedLine"), "n": 1}},
                {"event": "smoke:other", "payload": {"n": 2}},
            ], "a batch of events reaches the listeners in order, payloads intact; a broken payload reaches none")
            checks.equal(result.get("injected"), None, "no payload ran as script")
            checks.equal(result.get("eventsAfterUnlisten"), 2, "unlisten stops delivery")
            checks.equal(result.get("clicks"), {"blankHttps": True, "metaHttps": False, "ftpBlank": False,
                                                "ctrlHttps": True}, "link clicks are intercepted by the rule")
            checks.equal(result.get("windowOpen"), True, "window.open opens no second window")
            checks.equal(result.get("realLinkTop"), "smoke-real-meta", "the real-pointer links are on top")
            checks.equal(result.get("realClicks"), [
                {"id": "smoke-real-plain", "trusted": True, "meta": False, "handedOver": True},
                {"id": "smoke-real-meta", "trusted": True, "meta": True, "handedOver": False},
                {"id": "smoke-real-ftp", "trusted": True, "meta": False, "handedOver": False},
            ], "real pointer clicks follow the same rule")
            checks.equal(result.get("locationAfterClicks"), result.get("location"), "the view stayed on its page")
            check_page_dialogs(checks, result)
            checks.equal(result.get("pageRegisteredCloseHook"), True, "the front end registers its close hook")
            window = result.get("window", {})
            checks.equal(window.get("title"), "quorvane-assistant", "window title")
            checks.equal(window.get("role"), "main", "window label")
            checks.equal((window.get("width"), window.get("height")), (1152, 736), "window opens at 1152x736")
            checks.expect(window.get("afterShrinkWidth", 0) >= 992 and window.get("afterShrinkHeight", 0) >= 624,
                          "window cannot shrink below 992x624 (got %sx%s)"
                          % (window.get("afterShrinkWidth"), window.get("afterShrinkHeight")))
            check_png(checks, png)
            check_look(checks, result)

            opened = wait_for_log(os.path.join(log_dir, "xdg-open.log"), len(EXPECTED_OPENED))
            urls = [call[1] for call in opened if len(call) == 2]
            print("xdg-open calls: %r" % opened)
            checks.equal(sorted(urls), sorted(EXPECTED_OPENED), "exactly the allowed links reached xdg-open")
            checks.expect(all(len(call) == 2 and call[0] == "xdg-open" for call in opened),
                          "xdg-open got the URL as its only argument")
            checks.expect(not any(word in url for url in urls for word in NEVER_OPENED),
                          "meta-clicked, ftp and refused links never reached xdg-open")
            checks.expect(os.path.isdir(os.path.join(folders["data"], "com.dorrik.quorvane-assistant")),
                          "web data lives in the application's data folder")

            env["QA_WINDOW_SMOKE_MODE"] = "storage"
            os.remove(result_path)
            code, stderr, elapsed = run_app(args.app, env, args.timeout)
            print("second run took %.1f s" % elapsed)
            checks.equal(code, 0, "second run ends with exit code 0")
            with open(result_path, encoding="utf-8") as result_file:
                second = json.load(result_file)
            checks.equal(second.get("storedBefore"), stamp, "local storage survives a restart")
            checks.equal(second.get("writtenWhileClosing"), stamp, "closing waits for the page's last writes")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return finish(checks)


def no_display(args):
    checks = Checks()
    root = tempfile.mkdtemp(prefix="qa-window-nodisplay-")
    try:
        env, _ = isolated_environment(root)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("GDK_BACKEND", None)
        code, stderr, _ = run_app(args.app, env, 60)
        checks.equal(code, 101, "without a display the application exits with 101")
        checks.expect("error while running quorvane-assistant application" in stderr,
                      "standard error carries the fatal message")
        checks.expect("cannot open display" in stderr, "standard error says that no display could be opened")
        checks.equal(len([line for line in stderr.splitlines() if line.strip()]), 1, "one line on standard error")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return finish(checks)


def finish(checks):
    if checks.failures:
        print("%d check(s) failed" % len(checks.failures))
        return 1
    print("all checks passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    smoke_args = sub.add_parser("smoke")
    smoke_args.add_argument("--app", required=True)
    smoke_args.add_argument("--module", required=True)
    smoke_args.add_argument("--png", required=True)
    smoke_args.add_argument("--fixtures-bin", required=True)
    smoke_args.add_argument("--timeout", type=int, default=120)
    nodisplay_args = sub.add_parser("no-display")
    nodisplay_args.add_argument("--app", required=True)
    args = parser.parse_args()
    return smoke(args) if args.mode == "smoke" else no_display(args)


if __name__ == "__main__":
    sys.exit(main())
