#include "qa/gateway/cli_forms.hpp"

#include <algorithm>
#include <initializer_list>

#include "qa/gateway/shell_quote.hpp"
#include "qa/text.hpp"

namespace qa::gateway {
namespace {

std::vector<std::string> arguments(std::initializer_list<std::string_view> parts) {
    return std::vector<std::string>(parts.begin(), parts.end());
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view phrase) {
    return ascii_lower(text).find(ascii_lower(phrase)) != std::string::npos;
}

}  // namespace

std::vector<std::string> gateway_call_arguments(std::string_view method, std::string_view params_json,
                                                std::uint64_t timeout_ms) {
    return arguments({"gateway", "call", "--json", "--timeout", std::to_string(timeout_ms), "--params", params_json,
                      method});
}

std::string gateway_call_shell_line(std::string_view method, std::string_view params_json, std::uint64_t timeout_ms) {
    return "quorvane gateway call --json --timeout " + std::to_string(timeout_ms) + " --params " +
           shell_single_quote(params_json) + " " + shell_single_quote(method);
}

std::vector<std::string> status_all_json_arguments() { return arguments({"status", "--all", "--json"}); }
std::vector<std::string> gateway_status_arguments() { return arguments({"gateway", "status"}); }
std::vector<std::string> gateway_restart_arguments() { return arguments({"gateway", "restart"}); }
std::vector<std::string> gateway_start_arguments() { return arguments({"gateway", "start"}); }
std::vector<std::string> start_arguments() { return arguments({"start"}); }
std::vector<std::string> doctor_repair_arguments() {
    return arguments({"doctor", "--repair", "--non-interactive", "--yes"});
}

std::vector<std::string> plugins_install_arguments(std::string_view package) {
    return arguments({"plugins", "install", package});
}
std::vector<std::string> plugins_update_arguments(std::string_view id) { return arguments({"plugins", "update", id}); }
std::vector<std::string> plugins_enable_arguments(std::string_view id) { return arguments({"plugins", "enable", id}); }

std::vector<std::string> remote_doctor_repair_arguments() { return arguments({"doctor", "--repair"}); }
std::vector<std::string> remote_status_arguments() { return arguments({"status"}); }
std::vector<std::string> gateway_install_force_arguments() { return arguments({"gateway", "install", "--force"}); }
std::vector<std::string> gateway_stop_arguments() { return arguments({"gateway", "stop"}); }
std::vector<std::string> stop_arguments() { return arguments({"stop"}); }
std::vector<std::string> doctor_fix_arguments() { return arguments({"doctor", "--fix"}); }
std::vector<std::string> security_audit_fix_json_arguments() {
    return arguments({"security", "audit", "--fix", "--json"});
}

std::string quorvane_shell_line(const std::vector<std::string>& arguments) {
    std::string line(quorvane_program);
    if (!arguments.empty()) line += " " + shell_quoted_arguments(arguments);
    return line;
}

std::string arguments_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text += arguments[i];
    }
    return text;
}

bool gateway_status_says_running(std::string_view status_text) {
    return contains_ignoring_ascii_case(status_text, "runtime: running");
}

bool gateway_status_says_not_serving(std::string_view status_text) {
    return contains_ignoring_ascii_case(status_text, "is not listening") ||
           contains_ignoring_ascii_case(status_text, "start blocked");
}

bool plugin_install_output_means_present(std::string_view output) {
    return contains_ignoring_ascii_case(output, "already exists") ||
           contains_ignoring_ascii_case(output, "already installed") ||
           contains_ignoring_ascii_case(output, "is already present");
}

}  // namespace qa::gateway
