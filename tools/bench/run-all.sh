#!/usr/bin/env bash
# Runs every benchmark of the build folder given (default: build) and prints its results.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for bench in "$build"/tools/bench/*_bench; do
  [[ -x $bench ]] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
for script in "$here"/*/run.sh; do
  [[ -x $script ]] || continue
  echo "== $(basename "$(dirname "$script")")"
  "$script" "$build"
done
