#!/usr/bin/env bash
# The dashboard's first full load against the sum of its commands one after
# another, through the real front end and the loopback server: run-all.sh
# calls this with the build folder (default: build).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
ui="$here/../../../ui"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$ui"
HOME="$home" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_config_update_notifier=false NO_COLOR=1 \
  QA_LOOPBACK_SERVER="$build/qa-loopback-server" \
  npx vitest run --config vitest.bench.config.ts --silent=false --reporter=dot 2>&1 | grep -v '^$'
