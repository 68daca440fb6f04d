// The argument lists this program sends to the gateway's command-line tool,
// gathered in one place, and the phrases of its answers that callers rely on.
// Local runs hand the lists to the runner as they are; remote runs quote them
// into one shell line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qa::gateway {

inline constexpr std::string_view quorvane_program = "quorvane";

// gateway call --json --timeout <ms> --params <params_json> <method>
std::vector<std::string> gateway_call_arguments(std::string_view method, std::string_view params_json,
                                                std::uint64_t timeout_ms);
// The remote form of the call: the time-out bare, params and method single-quoted.
std::string gateway_call_shell_line(std::string_view method, std::string_view params_json, std::uint64_t timeout_ms);

// Local runtime readiness and start.
std::vector<std::string> status_all_json_arguments();  // status --all --json
std::vector<std::string> gateway_status_arguments();   // gateway status
std::vector<std::string> gateway_restart_arguments();  // gateway restart
std::vector<std::string> gateway_start_arguments();    // gateway start
std::vector<std::string> start_arguments();            // start
std::vector<std::string> doctor_repair_arguments();    // doctor --repair --non-interactive --yes

// Dashboard and monitoring.
std::vector<std::string> status_all_usage_json_arguments();         // status --all --usage --json
std::vector<std::string> status_all_arguments();                    // status --all
std::vector<std::string> security_audit_deep_fix_json_arguments();  // security audit --deep --fix --json
std::vector<std::string> security_audit_fix_json_arguments();       // security audit --fix --json
inline constexpr std::string_view usage_cost_method = "usage.cost";
// gateway call --json --params <params_json> usage.cost (the tool's own call time-out applies)
std::vector<std::string> usage_cost_call_arguments(std::string_view params_json);

// Plugins.
std::vector<std::string> plugins_install_arguments(std::string_view package);
std::vector<std::string> plugins_update_arguments(std::string_view id);
std::vector<std::string> plugins_enable_arguments(std::string_view id);

// Providers, channels, skills and agents.
// channels add --channel <id> followed by `flags` (setting flags and values,
// in order). Channel tokens travel among the flags: the tool takes them no
// other way, so callers must never log or show this list.
std::vector<std::string> channels_add_arguments(std::string_view channel_id, const std::vector<std::string>& flags);
// models auth login --provider <id> [--method <method>]
std::vector<std::string> models_auth_login_arguments(std::string_view provider_id, std::string_view method_id = {});
std::vector<std::string> models_auth_login_github_copilot_arguments();  // models auth login-github-copilot --yes
std::vector<std::string> models_status_json_arguments();                // models status --json
// channels login --channel <id> [--verbose]
std::vector<std::string> channels_login_arguments(std::string_view channel_id, bool verbose = false);
std::vector<std::string> skills_check_json_arguments();  // skills check --json
std::vector<std::string> skills_list_json_arguments();   // skills list --json
std::vector<std::string> agents_list_json_arguments();   // agents list --json
// agents add <id> --workspace <w> --agent-dir <d> --non-interactive --json [--model <m>] [--bind <b>]...
std::vector<std::string> agents_add_arguments(std::string_view agent_id, std::string_view workspace,
                                              std::string_view agent_dir, std::string_view model,
                                              const std::vector<std::string>& bindings);
std::vector<std::string> agents_delete_arguments(std::string_view agent_id);  // agents delete <id> --force --json

// Gateway RPC methods of the logins.
inline constexpr std::string_view channels_logout_method = "channels.logout";
inline constexpr std::string_view web_login_start_method = "web.login.start";
inline constexpr std::string_view web_login_wait_method = "web.login.wait";

// "quorvane" and the arguments single-quoted: one remote shell command line.
std::string quorvane_shell_line(const std::vector<std::string>& arguments);
// The arguments joined by single blanks, unquoted, as error texts show them.
std::string arguments_text(const std::vector<std::string>& arguments);

// Where `status --all --json` says whether the gateway answers (boolean true when it does).
inline constexpr std::string_view gateway_reachable_pointer = "/gateway/reachable";
// `gateway status` text, any letter case.
bool gateway_status_says_running(std::string_view status_text);
bool gateway_status_says_not_serving(std::string_view status_text);
// A failed `plugins install` whose output means the plugin is there already (any letter case).
bool plugin_install_output_means_present(std::string_view output);
// A failed `models auth login` that needs a terminal says "interactive tty" (any letter case).
bool login_output_asks_for_terminal(std::string_view output);

}  // namespace qa::gateway
