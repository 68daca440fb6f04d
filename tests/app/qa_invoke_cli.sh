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

# A command's answer to a call shows it is in the table and built: there is
# an answer, and it is neither the unknown-command nor the placeholder text.
check_built() {  # check_built COMMAND ANSWER
  local command=$1 out=$2
  if [[ -z $out || $out == *"Command $command not found"* || $out == *"$command is not available in this build yet"* ]]; then
    printf 'FAIL: %s is not built: %s\n' "$command" "$out"; failures=$((failures + 1))
  fi
}

expect 1 'REJECT "invalid args `request` for command `start_install`: command start_install missing required key request"' -- start_install '{}'
expect 1 'REJECT "Command start_Install not found"' -- start_Install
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
  check_built "$command" "$out"
done

# The dashboard's service status and health, with the fake gateway tool in the
# sandbox; the release check is pointed at a closed local port, so nothing
# here reaches the network.
mkdir -p "$sandbox/dashboard"
cat >"$sandbox/dashboard/quorvane.json" <<'RULES'
[{"args": ["gateway", "status"], "stdout": "Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: running (pid 7)\nRPC probe: ok\n"}]
RULES
in_dashboard() {
  HOME="$sandbox/home" QA_FAKE_LOG_DIR="$sandbox/log" QA_FAKE_SCENARIO="$sandbox/dashboard" \
    QUORVANE_ASSISTANT_RELEASE_API_URL="https://127.0.0.1:1" "$@"
}
out=$(in_dashboard env PATH="$fixtures/bin:$PATH" "$qa_invoke" load_quorvane_dashboard_service_status 2>/dev/null)
check 'service status of a running gateway' 'out is not None and out["serviceStatus"] == "running"
  and out["serviceRunning"] and out["gatewayReachable"] and out["serviceDetail"] == "Gateway connected"
  and out["runtimeVersion"] == "2026.2.3" and out["latestRuntimeVersion"] is None and not out["updateAvailable"]
  and out["latencyMs"] is None and out["sourceError"] is None and list(out) == ["serviceStatus", "serviceRunning",
  "serviceDetail", "gatewayReachable", "runtimeVersion", "latestRuntimeVersion", "updateAvailable", "latencyMs",
  "lastUpdatedMs", "sourceError"]'
out=$(in_dashboard env PATH=/usr/bin:/bin "$qa_invoke" load_quorvane_dashboard_service_status 2>/dev/null); rc=$?
if [[ $rc != 1 || $out != "REJECT \"failed to run 'quorvane gateway status': "* ]]; then
  printf 'FAIL: service status without the tool gave [%s] exit %s\n' "$out" "$rc"; failures=$((failures + 1))
fi
out=$(in_dashboard "$qa_invoke" load_quorvane_system_health 2>/dev/null)
check 'system health of this machine' 'out is not None and list(out) == ["cpuUsage", "ramUsage", "diskUsage", "sourceError"]
  and all(isinstance(out[k], int) and 0 <= out[k] <= 100 for k in ("cpuUsage", "ramUsage", "diskUsage"))
  and out["sourceError"] is None'

# Every command of the dashboard is built.
for command in load_quorvane_dashboard_overview load_quorvane_remote_dashboard_overview \
               load_quorvane_dashboard_service_status load_quorvane_remote_dashboard_service_status \
               load_quorvane_dashboard_token_stats load_quorvane_remote_dashboard_token_stats \
               load_quorvane_dashboard_security_alerts load_quorvane_remote_dashboard_security_alerts \
               load_quorvane_system_health load_quorvane_remote_system_health \
               repair_quorvane_security_config repair_quorvane_security_config_with_request get_local_system_info; do
  out=$(in_dashboard env PATH="$fixtures/bin:$PATH" "$qa_invoke" "$command" '{"request":{}}' 2>/dev/null)
  check_built "$command" "$out"
done

# Skills, in a HOME of their own, over a readiness report with one ready skill and one missing a program.
mkdir -p "$sandbox/skills/home" "$sandbox/skills/scenario" "$sandbox/skills/log"
in_skills() {
  HOME="$sandbox/skills/home" QA_FAKE_SCENARIO="$sandbox/skills/scenario" QA_FAKE_LOG_DIR="$sandbox/skills/log" \
    PATH="$fixtures/bin:$PATH" "$@"
}
printf '%s' '[{"args":["skills","check","--json"],"stdout":"{\"eligible\":[\"weather\"],\"missingRequirements\":[{\"name\":\"github\",\"missing\":{\"bins\":[\"gh\"]}}]}"}]' \
  >"$sandbox/skills/scenario/quorvane.json"
config="$sandbox/skills/home/.quorvane/quorvane.json"
out=$(in_skills "$qa_invoke" load_quorvane_skills_status \
  '{"request":{"skills":[{"id":"weather","name":"weather"},{"id":"github","name":"github"}]}}' 2>/dev/null)
check 'skills status of a ready skill and one missing a program' 'out is not None and [
  (s["id"], s["status"], s["message"]) for s in out["statuses"]] == [
  ("weather", "success", "Skill is enabled and ready."), ("github", "pending", "Missing requirements: bins: gh")]'
out=$(in_skills "$qa_invoke" apply_quorvane_skill '{"request":{"id":"weather","name":"weather","action":" Install "}}' 2>/dev/null)
check 'installing an eligible skill switches it on' 'out is not None and out["action"] == "install"
  and out["installExecuted"] is False and doc == {"skills": {"entries": {"weather": {"enabled": True}}}}'
for command in load_quorvane_skills_status load_quorvane_remote_skills_status apply_quorvane_skill; do
  out=$(in_skills "$qa_invoke" "$command" '{"request":{}}' 2>/dev/null)
  check_built "$command" "$out"
done

# Backups on this machine, in a HOME and data folder of their own, with the
# real scripts and the fake gateway tool; the development tree is left alone.
backups_home=$sandbox/backups/home
mkdir -p "$backups_home/.quorvane/workspace" "$sandbox/backups/log"
printf '{"gateway":{"mode":"local"}}\n' >"$backups_home/.quorvane/quorvane.json"
printf '# Agents\n' >"$backups_home/.quorvane/workspace/AGENTS.md"
in_backups_sandbox() {
  HOME="$backups_home" XDG_DATA_HOME="$sandbox/backups/data" QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR=1 \
    PATH="$fixtures/bin:$PATH" QA_FAKE_LOG_DIR="$sandbox/backups/log" QA_FAKE_SCENARIO="$sandbox/none" "$@"
}
backups_root=$sandbox/backups/data/com.dorrik.quorvane-assistant/backups
team_scope='"backupScope":{"instanceId":"Team A/1"}'

out=$(in_backups_sandbox "$qa_invoke" list_quorvane_backups "{\"request\":{$team_scope}}" 2>/dev/null)
if [[ $out != "RESOLVE {\"backupDir\":\"$backups_root/team-a-1\",\"backups\":[]}" ]]; then
  printf 'FAIL: listing scope Team A/1 gave [%s]\n' "$out"; failures=$((failures + 1))
fi
if [[ ! -d $backups_root/team-a-1 || $(stat -c %a "$backups_root/team-a-1") != 700 ]]; then
  printf 'FAIL: the scope folder was not made private\n'; failures=$((failures + 1))
fi
for payload in '' '{"request":null}' '{"request":{}}'; do
  out=$(in_backups_sandbox "$qa_invoke" list_quorvane_backups ${payload:+"$payload"} 2>/dev/null)
  if [[ $out != "RESOLVE {\"backupDir\":\"$backups_root/shared\",\"backups\":[]}" ]]; then
    printf 'FAIL: listing with [%s] gave [%s]\n' "$payload" "$out"; failures=$((failures + 1))
  fi
done

out=$(in_backups_sandbox "$qa_invoke" create_quorvane_backup "{\"request\":{$team_scope}}" 2>/dev/null)
archive=$(OUT="$out" python3 -c 'import json, os; print(json.loads(os.environ["OUT"][8:])["backup"]["fileName"])' 2>/dev/null)
if [[ $out != 'RESOLVE {"backupDir":'*'"message":"Backup completed successfully.","localMirrorPath":null}' ||
      $archive != quorvane_full_backup_????????_??????.tar.gz ||
      $(stat -c %a "$backups_root/team-a-1/$archive" 2>/dev/null) != 600 ]]; then
  printf 'FAIL: create_quorvane_backup gave [%s]\n' "$out"; failures=$((failures + 1))
fi
out=$(in_backups_sandbox "$qa_invoke" list_quorvane_backups "{\"request\":{$team_scope}}" 2>/dev/null)
if [[ $out != *"\"fileName\":\"$archive\""* ]]; then
  printf 'FAIL: the new archive is not listed: [%s]\n' "$out"; failures=$((failures + 1))
fi
printf 'changed\n' >"$backups_home/.quorvane/workspace/AGENTS.md"
expect_in_backups() {  # expect_in_backups WHAT LINE -- ARGS...
  local what=$1 line=$2; shift 3
  out=$(in_backups_sandbox "$qa_invoke" "$@" 2>/dev/null)
  if [[ $out != "$line" ]]; then printf 'FAIL: %s gave [%s]\n' "$what" "$out"; failures=$((failures + 1)); fi
}
expect_in_backups 'restore' "RESOLVE {\"success\":true,\"restoredFileName\":\"$archive\",\"message\":\"Backup restored successfully.\"}" \
  -- restore_quorvane_backup "{\"request\":{\"fileName\":\" $archive \",$team_scope}}"
if [[ $(cat "$backups_home/.quorvane/workspace/AGENTS.md") != '# Agents' ]]; then
  printf 'FAIL: the restore did not bring the archived file back\n'; failures=$((failures + 1))
fi
expect_in_backups 'a name leaving the folder' 'REJECT "invalid backup file name"' \
  -- delete_quorvane_backup '{"request":{"fileName":"../x.tar.gz"}}'
printf 'not an archive\n' >"$backups_root/team-a-1/notes.txt"
expect_in_backups 'a name cut short by a NUL' \
  "REJECT \"invalid fileName 'notes.txt\\\\u0000.tar.gz': must not contain control characters\"" \
  -- delete_quorvane_backup "{\"request\":{\"fileName\":\"notes.txt\\u0000.tar.gz\",$team_scope}}"
if [[ ! -f $backups_root/team-a-1/notes.txt ]]; then
  printf 'FAIL: a refused name deleted notes.txt\n'; failures=$((failures + 1))
fi
rm -f "$backups_root/team-a-1/notes.txt"
expect_in_backups 'delete' "RESOLVE {\"success\":true,\"deletedFileName\":\"$archive\",\"message\":\"Backup deleted successfully.\"}" \
  -- delete_quorvane_backup "{\"request\":{\"fileName\":\"$archive\",$team_scope}}"
expect_in_backups 'listing after the delete' "RESOLVE {\"backupDir\":\"$backups_root/team-a-1\",\"backups\":[]}" \
  -- list_quorvane_backups "{\"request\":{$team_scope}}"
for command in list_quorvane_backups create_quorvane_backup restore_quorvane_backup delete_quorvane_backup; do
  out=$(in_backups_sandbox "$qa_invoke" "$command" '{"request":{"fileName":"none.tar.gz","backupScope":{"instanceId":"x"}}}' 2>/dev/null)
  check_built "$command" "$out"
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
  check_built "$command" "$out"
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

# The remote installation: a Windows host is refused at once; any other run answers its id and tells
# everything after that, a host that cannot be reached included, through events only.
expect 1 'REJECT "remote windows install is not supported in this flow"' -- \
  start_remote_install '{"request":{"targetOs":"Windows","host":"example.invalid","username":"u"}}'
out=$("$qa_invoke" --events start_remote_install '{"request":{"targetOs":"linux","host":" ","username":"u"}}' 2>/dev/null)
rc=$?
run_id=$(sed -n 's/^RESOLVE {"runId":"\(run-[0-9]*\)".*/\1/p' <<<"$out")
expected='EVENT install:error {"runId":"'$run_id'","message":"remote host is required"}
EVENT install:done {"runId":"'$run_id'","success":false,"exitCode":1}
RESOLVE {"runId":"'$run_id'","targetOs":"linux","mode":"real","scriptPath":"pipeline"}'
if [[ $rc != 0 || -z $run_id || $out != "$expected" ]]; then
  printf 'FAIL: start_remote_install to a blank host gave [%s] exit %s\n' "$out" "$rc"; failures=$((failures + 1))
fi

# Plugin preparation and uninstallation, in the runtime sandbox.
expect 0 'RESOLVE {"providerId":"p1","pluginEnabled":false,"message":"No additional provider dependencies required."}' -- \
  prepare_quorvane_provider '{"request":{"providerId":" p1 "}}'
expect 1 "REJECT \"invalid pluginId '--help': must not begin with '-'\"" -- \
  prepare_quorvane_provider '{"request":{"providerId":"p1","pluginId":"--help"}}'
expect 1 'REJECT "remote host is required"' -- uninstall_quorvane_remote '{"request":{"host":" ","username":"u"}}'
expect 1 'REJECT "remote windows channel plugin install is not supported in this flow"' -- \
  install_weixin_channel_plugin '{"request":{"targetOs":"Windows","remote":{"host":"h","username":"u"}}}'
if [[ -n $(ls "$QA_FAKE_LOG_DIR"/*plugins* 2>/dev/null) ]] || grep -qs '"plugins"' "$QA_FAKE_LOG_DIR/quorvane.log"; then
  printf 'FAIL: a refused plugin ran the gateway tool\n'; failures=$((failures + 1))
fi

# The shipped uninstall script removes what the installer left in this HOME,
# the gateway's data but for its backups with it (npm and the gateway tool
# are fakes; npm's prefix lies in the sandbox).
(
  # Never the real npm: without the fake the section stops here.
  [[ -x $fixtures/install-bin/npm ]] || { printf 'FAIL: no fake npm in %s\n' "$fixtures"; exit 1; }
  export PATH="$fixtures/install-bin:$PATH"
  "$fixtures/install-bin/npm" install --global quorvane@1.0.0 >/dev/null
  mkdir -p "$HOME/.local/bin" && ln -s "$HOME/npm-global/bin/quorvane" "$HOME/.local/bin/quorvane"
  out=$("$qa_invoke" uninstall_quorvane_local 2>/dev/null)
  check 'the shipped uninstall script' 'out is not None and out["success"] and out["message"] == "Quorvane uninstalled successfully."
    and "Removed the npm package quorvane from " + os.environ["HOME"] + "/npm-global" in out["output"]
    and "Removed the launcher " + os.environ["HOME"] + "/.local/bin/quorvane" in out["output"]'
  if [[ -e $HOME/npm-global/bin/quorvane || -L $HOME/.local/bin/quorvane ]] ||
    [[ -e $HOME/.quorvane && $(ls -A "$HOME/.quorvane") != backups ]]; then
    printf 'FAIL: the uninstall left the gateway, or of its data more than the backups\n'; exit 1
  fi
  exit $((failures > 0))
) || failures=$((failures + 1))

exit $((failures > 0))
