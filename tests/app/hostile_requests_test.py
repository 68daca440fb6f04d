#!/usr/bin/env python3
"""Requests a hostile or broken page could send, and writers that come at
once, through the real command surface: qa-invoke and the test-only loopback
server, each in a temporary HOME with the fake gateway tool first on PATH.

  hostile_requests_test.py QA_INVOKE QA_LOOPBACK_SERVER FIXTURES_DIR

- A save nested deeper than the document reader reads is refused and the
  document stays as it was; 60,000 and 100,000 levels, and a text of 10 MB,
  get a clear answer from qa-invoke and from the loopback server, which then
  still answers.
- Thirty qa-invoke processes saving thirty providers at once all resolve, and
  the document holds all thirty.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

QA_INVOKE, LOOPBACK_SERVER, FIXTURES = sys.argv[1:4]
DEEPER = "nesting deeper than 512 levels"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def models_request(provider, extras_value="1", credential="sk-1"):
    return ('{"request":{"providerId":"%s","providerLabel":"P","authMode":"api-key","credential":"%s",'
            '"baseUrl":"http://127.0.0.1:9/v1","writeProviderConfig":true,"providerConfigExtras":{"e":%s},'
            '"models":[{"id":"m","name":"M"}]}}' % (provider, credential, extras_value))


def nested(levels):
    return "[" * levels + "]" * levels


def sandbox(root):
    home = os.path.join(root, "home")
    for folder in ("home", "log", "scenario", "tmp"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    env = dict(os.environ)
    env.update(HOME=home, TMPDIR=os.path.join(root, "tmp"), PATH=os.path.join(FIXTURES, "bin") + ":" + env["PATH"],
               QA_FAKE_LOG_DIR=os.path.join(root, "log"), QA_FAKE_SCENARIO=os.path.join(root, "scenario"),
               XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               QUORVANE_ASSISTANT_RELEASE_API_URL="https://127.0.0.1:1")
    return home, env


def invoke(env, command, payload):
    # More than an argument may hold goes on standard input.
    run = subprocess.run([QA_INVOKE, command, "-"], input=payload, env=env, capture_output=True, text=True,
                         timeout=600)
    return run.returncode, run.stdout.strip()


def refused_at_the_door(root):
    home, env = sandbox(root)
    config = os.path.join(home, ".quorvane", "quorvane.json")
    status, line = invoke(env, "save_quorvane_models_config", models_request("acme"))
    check(status == 0 and line.startswith("RESOLVE "), "a plain save resolves: " + line[:300])
    with open(config, "rb") as file:
        before = file.read()
    names_before = sorted(os.listdir(os.path.dirname(config)))

    cases = [
        ("600 levels", models_request("acme", nested(600)), DEEPER),
        ("60,000 levels", models_request("acme", nested(60_000)), DEEPER),
        ("100,000 levels", models_request("acme", nested(100_000)), DEEPER),
        ("a credential of 10 MB", models_request("acme", credential="k" * 10_000_000),
         "bytes, more than the 1048576 bytes a call may carry"),
    ]
    for what, payload, text in cases:
        status, line = invoke(env, "save_quorvane_models_config", payload)
        check(status == 1 and line.startswith('REJECT "invalid args `request` for command '
                                              '`save_quorvane_models_config`: ') and text in line,
              "%s through qa-invoke: exit %s, %s" % (what, status, line[:300]))
        with open(config, "rb") as file:
            check(file.read() == before, what + " changed the document")
        check(sorted(os.listdir(os.path.dirname(config))) == names_before, what + " left a file beside the document")

    # A request just within the depth reaches the writer, which refuses a
    # document the reader would not take back.
    status, line = invoke(env, "save_quorvane_models_config", models_request("acme", nested(509)))
    check(status == 1 and "failed to serialize config: the document would be " + DEEPER in line,
          "509 levels of extras, 513 in the document: exit %s, %s" % (status, line[:300]))
    with open(config, "rb") as file:
        check(file.read() == before, "a document the reader would refuse was written")

    return env


def loopback_server(env):
    server = subprocess.Popen([LOOPBACK_SERVER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        listening = server.stdout.readline().split()
        check(len(listening) == 3 and listening[0] == "LISTENING", "the loopback server did not start: %r" % listening)
        if len(listening) != 3:
            return
        base, token = listening[1], listening[2]

        def call(command, arguments):
            message = json.dumps({"token": token, "command": command, "args": arguments, "bytes": False})
            request = urllib.request.Request(base + "/bridge/invoke", data=message.encode(), method="POST",
                                             headers={"X-Quorvane-Token": token, "Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=600) as response:
                return json.loads(response.read())

        for what, payload, text in [
                ("60,000 levels", models_request("acme", nested(60_000)), DEEPER),
                ("100,000 levels", models_request("acme", nested(100_000)), DEEPER),
                ("a credential of 10 MB", models_request("acme", credential="k" * 10_000_000),
                 "bytes, more than the 1048576 bytes a call may carry")]:
            answer = call("save_quorvane_models_config", payload)
            check(answer.get("ok") is False and text in answer.get("error", ""),
                  "%s through the loopback server: %s" % (what, str(answer)[:300]))
        answer = call("get_local_system_info", "{}")
        check(answer.get("ok") is True and server.poll() is None, "the loopback server stopped answering")
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        check(server.returncode == 0, "the loopback server ended with %s" % server.returncode)


def concurrent_saves(root):
    home, env = sandbox(root)
    providers = ["p%02d" % n for n in range(30)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(providers)) as pool:
        answers = list(pool.map(lambda p: invoke(env, "save_quorvane_models_config", models_request(p)), providers))
    for provider, (status, line) in zip(providers, answers):
        check(status == 0 and line.startswith("RESOLVE "), "the save of %s: exit %s, %s" % (provider, status, line[:300]))
    with open(os.path.join(home, ".quorvane", "quorvane.json"), encoding="utf-8") as file:
        document = json.load(file)
    saved = sorted(document.get("models", {}).get("providers", {}))
    check(saved == providers, "%d of 30 providers in the document: %s" % (len(saved), saved))
    aliases = sorted(document.get("agents", {}).get("defaults", {}).get("models", {}))
    check(aliases == [p + "/m" for p in providers], "%d of 30 aliases in the document" % len(aliases))


with tempfile.TemporaryDirectory() as root:
    loopback_server(refused_at_the_door(os.path.join(root, "door")))
    concurrent_saves(os.path.join(root, "writers"))

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
