#!/usr/bin/env bash
# A chatty remote installation step through the real window against the same
# stream headless: run-all.sh calls this with the build folder (default: build).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/event_stream_bench.py" --app "$build/quorvane-assistant" \
  --module "$build/tests/window/qa_window_journey_module.so" --page "$here/event_stream_page.js" \
  --sshd "$build/qa-test-sshd" --invoke "$build/qa-invoke" "${@:2}"
