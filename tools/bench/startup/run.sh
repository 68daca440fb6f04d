#!/usr/bin/env bash
# Start-up and memory against a bare WebKitGTK window: run-all.sh calls this
# with the build folder (default: build).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/startup_bench.py" --app "$build/quorvane-assistant" \
  --bare "$build/tools/bench/startup/qa_bench_bare_window" \
  --module "$build/tools/bench/startup/qa_bench_startup_module.so" \
  --dist "$here/../../../ui/dist" "${@:2}"
