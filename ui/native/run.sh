#!/usr/bin/env bash
# The screens' requests against the real dispatcher: a HOME, data folder and
# TMPDIR of their own, the fake gateway tool first on PATH, and the real
# backup scripts; then the Vitest file that drives the screens' code.
set -eu
qa_invoke=$1
fixtures=$2
ui=$(cd "$(dirname "$0")/.." && pwd)

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home/.quorvane/workspace" "$sandbox/tmp" "$sandbox/data" "$sandbox/log" "$sandbox/scenario"
printf '{"gateway":{"mode":"local"}}\n' >"$sandbox/home/.quorvane/quorvane.json"
printf '# Agents\n' >"$sandbox/home/.quorvane/workspace/AGENTS.md"
# The gateway tool answers the agent commands as its JSON forms do.
cat >"$sandbox/scenario/quorvane.json" <<'RULES'
[
  {"prefix": ["agents", "add"], "stdout": "{\"agentId\":\"ops-bot\",\"name\":\"ops-bot\",\"workspace\":\"~/.quorvane/workspace/agents/ops-bot\",\"agentDir\":\"~/.quorvane/agents/ops-bot/agent\",\"bindings\":{\"added\":[\"telegram\"]}}\n", "sets": "created"},
  {"args": ["agents", "list", "--json"], "when": "created", "unless": "deleted", "stdout": "[{\"id\":\"main\",\"model\":\"openai/gpt-5.2\"},{\"id\":\"ops-bot\",\"workspace\":\"~/.quorvane/workspace/agents/ops-bot\",\"agentDir\":\"~/.quorvane/agents/ops-bot/agent\",\"model\":\"openai/gpt-5.2\",\"routes\":[\"telegram\"]}]\n"},
  {"args": ["agents", "list", "--json"], "stdout": "[{\"id\":\"main\",\"model\":\"openai/gpt-5.2\"}]\n"},
  {"prefix": ["agents", "delete"], "stdout": "{\"agentId\":\"ops-bot\",\"deleted\":true}\n", "sets": "deleted"}
]
RULES

export HOME=$sandbox/home TMPDIR=$sandbox/tmp XDG_DATA_HOME=$sandbox/data QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR=1 \
  PATH="$fixtures/bin:$PATH" QA_FAKE_LOG_DIR=$sandbox/log QA_FAKE_SCENARIO=$sandbox/scenario QA_INVOKE=$qa_invoke
cd "$ui"
node node_modules/vitest/vitest.mjs run --config vitest.native.config.ts
