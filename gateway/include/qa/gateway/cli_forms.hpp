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
std::vector<std::string> status_all_json_arguments();      // status --all --json
std::vector<std::string> gateway_status_arguments();       // gateway status
std::vector<std::string> gateway_restart_arguments();      // gateway restart
std::vector<std::string> gateway_start_arguments();        // gateway start
std::vector<std::string> start_arguments();                // start
std::vector<std::string> doctor_repair_arguments();        // doctor --repair --non-interactive --yes

// Plugins.
std::vector<std::string> plugins_install_arguments(std::string_view package);
std::vector<std::string> plugins_update_arguments(std::string_view id);
std::vector<std::string> plugins_enable_arguments(std::string_view id);

// Remote shell lines send these with their output discarded and failures ignored.
std::vector<std::string> remote_doctor_repair_arguments();   // doctor --repair
std::vector<std::string> remote_status_arguments();          // status
std::vector<std::string> gateway_install_force_arguments();  // gateway install --force
std::vector<std::string> gateway_stop_arguments();           // gateway stop
std::vector<std::string> stop_arguments();                   // stop
std::vector<std::string> doctor_fix_arguments();             // doctor --fix
std::vector<std::string> security_audit_fix_json_arguments();  // security audit --fix --json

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

}  // namespace qa::gateway
