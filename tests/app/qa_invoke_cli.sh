#!/usr/bin/env bash
# qa-invoke as a user of it sees it: output lines and exit status.
set -u
qa_invoke=$1
failures=0

expect() {  # expect STATUS LINE -- ARGS...
  local status=$1 line=$2; shift 3
  local out rc
  out=$("$qa_invoke" "$@" 2>/dev/null); rc=$?
  if [[ $out != "$line" || $rc != "$status" ]]; then
    printf 'FAIL: qa-invoke %s\n  expected [%s] exit %s\n  got      [%s] exit %s\n' "$*" "$line" "$status" "$out" "$rc"
    failures=$((failures + 1))
  fi
}

expect 1 'REJECT "invalid args `request` for command `start_install`: command start_install missing required key request"' -- start_install '{}'
expect 1 'REJECT "Command start_Install not found"' -- start_Install
expect 1 'REJECT "list_quorvane_backups is not available in this build yet"' -- list_quorvane_backups
expect 1 'REJECT "list_quorvane_backups is not available in this build yet"' -- list_quorvane_backups '{"request":null}'
expect 2 '' -- 
expect 2 '' -- start_install '{not json'
expect 2 '' -- start_install '{}' extra

out=$("$qa_invoke" get_local_system_info); rc=$?
if [[ $rc != 0 || $out != 'RESOLVE {"computerName":'* ]]; then
  printf 'FAIL: get_local_system_info gave [%s] exit %s\n' "$out" "$rc"; failures=$((failures + 1))
fi

# The configuration writers and the setup snapshot, in an empty temporary HOME
# with the fake gateway tool first on PATH.
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/log"
in_sandbox() {
  HOME="$sandbox/home" PATH="$fixtures/bin:$PATH" QA_FAKE_LOG_DIR="$sandbox/log" QA_FAKE_SCENARIO="$sandbox/none" "$@"
}
config="$sandbox/home/.quorvane/quorvane.json"
check() {  # check WHAT PYTHON_CONDITION: the condition sees `out` (the answer) and `doc` (the document)
  if ! OUT="$out" CONFIG="$config" python3 -c '
import json, os, sys
line = os.environ["OUT"]
out = json.loads(line[len("RESOLVE "):]) if line.startswith("RESOLVE ") else None
try:
    text = open(os.environ["CONFIG"], encoding="utf-8").read()
    doc = json.loads(text)
except OSError:
    text, doc = None, None
sys.exit(0 if eval("(" + sys.argv[1] + ")") else 1)' "$2"; then
    printf 'FAIL: %s\n  answer: %s\n' "$1" "$out"; failures=$((failures + 1))
  fi
}

models_request='{"request":{"providerId":"acme","providerLabel":"Acme","authMode":"api-key","envVar":"ACME_API_KEY",
  "credential":"sk-test-1","baseUrl":"https://api.acme.test/v1","writeProviderConfig":true,
  "models":[{"id":"m1","name":"Model One"},{"id":"  ","name":"No id"},{"id":"m2","name":"Model Two"}]}}'
snapshot_request='{"request":{"modelProviderIds":["acme"],"channelProviderIds":["telegram"],"toolProviderIds":["brave"]}}'

out=$(in_sandbox "$qa_invoke" load_quorvane_local_setup_snapshot "$snapshot_request" 2>/dev/null)
check 'snapshot of an empty HOME' 'out == {"configPath": os.environ["CONFIG"], "configExists": False,
  "primaryModelRef": None, "modelProviderId": None, "modelSelectedIds": [], "modelAuthModeByProvider": {},
  "modelBaseUrlByProvider": {}, "modelHasCredentialByProvider": {}, "modelIdsByProvider": {},
  "channelProviderId": None, "channelSettingsByProvider": {}, "toolProviderId": None, "toolSettingsByProvider": {}}'

out=$(in_sandbox "$qa_invoke" save_quorvane_models_config "$models_request" 2>/dev/null)
check 'first models save' 'out == {"configPath": os.environ["CONFIG"], "backupPath": None, "primaryModel": "acme/m1",
  "providerId": "acme"}'
check 'saved document' 'text == json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
  and doc["env"] == {"ACME_API_KEY": "sk-test-1"}
  and doc["agents"]["defaults"]["model"]["primary"] == "acme/m1"
  and doc["agents"]["defaults"]["models"] == {"acme/m1": {"alias": "Model One"}, "acme/m2": {"alias": "Model Two"}}
  and doc["models"] == {"mode": "merge", "providers": {"acme": {"api": "openai-completions", "auth": "api-key",
    "baseUrl": "https://api.acme.test/v1", "apiKey": "${ACME_API_KEY}",
    "models": [{"id": "m1", "name": "Model One"}, {"id": "m2", "name": "Model Two"}]}}}'
first_document=$(cat "$config")

out=$(in_sandbox "$qa_invoke" save_quorvane_models_config "$models_request" 2>/dev/null)
check 'second models save answers its backup' 'out is not None and out["backupPath"] is not None'
backup=$(OUT="$out" python3 -c 'import json, os; print(json.loads(os.environ["OUT"][8:])["backupPath"] or "")' 2>/dev/null)
if [[ -z $backup || ! -f $backup || $(cat "$backup") != "$first_document" ]]; then
  printf 'FAIL: the backup %s does not hold the first document\n' "$backup"; failures=$((failures + 1))
fi

out=$(in_sandbox "$qa_invoke" load_quorvane_local_setup_snapshot "$snapshot_request" 2>/dev/null)
check 'snapshot reads back the save' 'out is not None and out["configExists"] and out["primaryModelRef"] == "acme/m1"
  and out["modelProviderId"] == "acme" and out["modelSelectedIds"] == ["m1", "m2"]
  and out["modelAuthModeByProvider"] == {"acme": "api-key"}
  and out["modelBaseUrlByProvider"] == {"acme": "https://api.acme.test/v1"}
  and out["modelHasCredentialByProvider"] == {"acme": True} and out["modelIdsByProvider"] == {"acme": ["m1", "m2"]}'

# The agent commands, with the fake gateway tool answering from a scenario of their own.
mkdir -p "$sandbox/agents-scenario"
in_agents_sandbox() {
  HOME="$sandbox/home" PATH="$fixtures/bin:$PATH" QA_FAKE_LOG_DIR="$sandbox/agents-log" \
    QA_FAKE_SCENARIO="$sandbox/agents-scenario" "$@"
}
cat > "$sandbox/agents-scenario/quorvane.json" <<'RULES'
[{"args": ["agents", "list", "--json"], "stdout": "Quorvane 1.0 ready\n[{\"id\":\" main \",\"model\":\"p/m\"}]\n"}]
RULES
out=$(in_agents_sandbox "$qa_invoke" load_quorvane_agents_list 2>/dev/null)
check 'agents list after a banner line' 'out == {"agents": [{"id": "main", "workspace": "", "agentDir": "",
  "model": "p/m", "modelProvider": "p", "modelName": "m", "bindingsCount": 0, "isDefault": True, "routes": []}]}'

rm -rf "$sandbox/agents-log"
out=$(in_agents_sandbox "$qa_invoke" create_quorvane_agent \
  '{"request":{"agentId":"support","workspace":"/w","agentDir":"/d","bindings":["ok","a b"]}}' 2>/dev/null); rc=$?
if [[ $rc != 1 || $out != "REJECT \"invalid binding 'a b': whitespace is not allowed\"" ]]; then
  printf 'FAIL: create with a binding holding a blank gave [%s] exit %s\n' "$out" "$rc"; failures=$((failures + 1))
fi
if [[ -e $sandbox/agents-log/quorvane.log ]]; then
  printf 'FAIL: a refused binding ran the gateway tool: %s\n' "$(cat "$sandbox/agents-log/quorvane.log")"
  failures=$((failures + 1))
fi

# Every command of the configuration writers and readers is built.
for command in save_quorvane_models_config save_quorvane_primary_model save_quorvane_channel_config \
               save_quorvane_tools_config load_quorvane_local_setup_snapshot load_quorvane_remote_setup_snapshot \
               load_quorvane_local_provider_status load_quorvane_agents_list load_quorvane_remote_agents_list \
               create_quorvane_agent delete_quorvane_agent load_quorvane_local_role_profile \
               load_quorvane_remote_role_profile; do
  out=$(in_sandbox "$qa_invoke" "$command" '{"request":{}}' 2>/dev/null)
  if [[ $out == *"not available in this build yet"* ]]; then
    printf 'FAIL: %s is not built: %s\n' "$command" "$out"; failures=$((failures + 1))
  fi
done

# The logins, with the fake gateway tool answering from a scenario of their own.
mkdir -p "$sandbox/logins-scenario"
in_logins_sandbox() {
  HOME="$sandbox/home" PATH="$fixtures/bin:$PATH" QA_FAKE_LOG_DIR="$sandbox/logins-log" \
    QA_FAKE_SCENARIO="$sandbox/logins-scenario" "$@"
}
cat > "$sandbox/logins-scenario/quorvane.json" <<'RULES'
[{"prefix": ["gateway", "call"], "stdout": "{\"result\": {\"qrDataUrl\": \"data:image/png;base64,AA\", \"sessionKey\": \"k1\"}}"}]
RULES
out=$(in_logins_sandbox "$qa_invoke" start_quorvane_channel_qr_login \
  '{"request":{"providerId":"whatsapp","timeoutMs":999999}}' 2>/dev/null)
check 'QR login start' 'out == {"providerId": "whatsapp", "qrDataUrl": "data:image/png;base64,AA", "sessionKey": "k1",
  "message": "QR login started."}'
calls=$(cat "$sandbox/logins-log/quorvane.log" 2>/dev/null)
if [[ $calls != '["quorvane", "gateway", "call", "--json", "--timeout", "195000", "--params", "{\"force\":false,\"timeoutMs\":180000}", "web.login.start"]' ]]; then
  printf 'FAIL: the QR login start ran the gateway tool as [%s]\n' "$calls"; failures=$((failures + 1))
fi
expect 1 'REJECT "unsupported loginMode '"'"'GitHub-Copilot'"'"'"' -- \
  run_model_auth_login '{"request":{"providerId":"x","loginMode":"GitHub-Copilot"}}'

# Every login command is built.
for command in run_model_auth_login check_model_auth_status run_quorvane_channel_login logout_quorvane_channel \
               start_quorvane_channel_qr_login wait_quorvane_channel_qr_login start_weixin_inline_login \
               get_weixin_inline_login_status; do
  out=$(in_logins_sandbox "$qa_invoke" "$command" '{"request":{}}' 2>/dev/null)
  if [[ $out == *"not available in this build yet"* ]]; then
    printf 'FAIL: %s is not built: %s\n' "$command" "$out"; failures=$((failures + 1))
  fi
done

# Runtime and installation, in a HOME of their own in the sandbox, with the fake gateway tool first on PATH.
mkdir -p "$sandbox/runtime/home" "$sandbox/runtime/scenario" "$sandbox/runtime/log"
export HOME=$sandbox/runtime/home QA_FAKE_SCENARIO=$sandbox/runtime/scenario QA_FAKE_LOG_DIR=$sandbox/runtime/log \
  PATH="$fixtures/bin:$PATH"

expect 0 'RESOLVE {"runtimeReady":true,"gatewayReady":false,"message":"Quorvane runtime is ready."}' -- \
  prepare_quorvane_runtime '{"request":{"ensureGateway":false}}'
if [[ -n $(ls -A "$HOME") || -e $QA_FAKE_LOG_DIR/quorvane.log ]]; then
  printf 'FAIL: prepare_quorvane_runtime without the gateway touched something\n'; failures=$((failures + 1))
fi
printf '[{"args":["status","--all","--json"],"stdout":"{\\"gateway\\":{\\"reachable\\":true}}"}]' >"$QA_FAKE_SCENARIO/quorvane.json"
expect 0 'RESOLVE {"runtimeReady":true,"gatewayReady":true,"message":"Quorvane runtime and gateway are ready."}' -- \
  prepare_quorvane_runtime '{"request":{"ensureGateway":true}}'
if [[ $(stat -c %a "$HOME/.quorvane") != 700 || $(stat -c %a "$HOME/.quorvane/quorvane.json") != 600 ]]; then
  printf 'FAIL: the runtime folder and document are not private\n'; failures=$((failures + 1))
fi
expect 1 'REJECT "real mode only supports host-matched target currently (host=linux, target=macos)"' -- \
  --events start_install '{"request":{"targetOs":"macOS","mode":"real"}}'

exit $((failures > 0))
