#!/usr/bin/env python3
"""One command through the test-only loopback server (tools/loopback_server),
posted as the page's bridge script posts it, its answer printed as qa-invoke
prints one:

  loopback_call.py BASE_URL TOKEN COMMAND [ARGS_JSON] [--until EVENT]

prints `RESOLVE <json>` or `REJECT <json>` and exits 0 or 1. With --until, it
listens to the server's events before it posts, and after the answer prints
each event as `EVENT <name> <payload>` until EVENT has come (an installation's
"install:done", say): it waits for that event, however long the work takes,
and fails only when the server's event stream ends first.
"""
import json
import queue
import sys
import threading
import urllib.request

TOKEN_HEADER = "X-Quorvane-Token"


def request(base, token, path, body=None):
    headers = {TOKEN_HEADER: token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    return urllib.request.urlopen(urllib.request.Request(base + path, data=body, headers=headers))


def listen(stream, events, ready):
    """Hands each event of the stream to `events`; None when it ends."""
    try:
        for raw in stream:
            line = raw.decode("utf-8").rstrip("\n")
            if line == ": ready":
                ready.set()
            elif line.startswith("data: "):
                for name, payload in json.loads(line[len("data: "):]):
                    events.put((name, payload))
    finally:
        ready.set()
        events.put(None)


def main():
    args = sys.argv[1:]
    until = None
    if "--until" in args:
        at = args.index("--until")
        until = args[at + 1]
        del args[at:at + 2]
    base, token, command = args[:3]
    arguments = args[3] if len(args) > 3 else "{}"

    events = queue.Queue()
    if until is not None:
        ready = threading.Event()
        stream = request(base, token, "/bridge/events")
        threading.Thread(target=listen, args=(stream, events, ready), daemon=True).start()
        # The server sends ": ready" once the stream is registered: no event of the call is missed.
        ready.wait()

    message = json.dumps({"token": token, "command": command, "args": arguments}).encode("utf-8")
    with request(base, token, "/bridge/invoke", message) as answer:
        envelope = json.loads(answer.read().decode("utf-8"))
    if envelope.get("ok"):
        print("RESOLVE " + json.dumps(envelope.get("value"), separators=(",", ":")), flush=True)
    else:
        print("REJECT " + json.dumps(envelope.get("error"), separators=(",", ":")), flush=True)

    if until is not None:
        while True:
            event = events.get()
            if event is None:
                print("the server's event stream ended before %s" % until, file=sys.stderr)
                return 2
            name, payload = event
            print("EVENT %s %s" % (name, payload), flush=True)
            if name == until:
                break
    return 0 if envelope.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
