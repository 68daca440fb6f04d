#!/usr/bin/env bash
# Bridge round-trip benchmark through the real window: run-all.sh calls this
# with the build folder (default: build).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/bridge_bench.py" --app "$build/quorvane-assistant" \
  --module "$build/tools/bench/bridge/qa_bench_bridge_module.so" "${@:2}"
