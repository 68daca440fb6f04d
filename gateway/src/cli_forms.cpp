/*
 * Builds the argument lists and shell lines for running the quorvane command-line program, and
 * classifies the text it prints by looking for fixed phrases. Nothing here starts a process or
 * keeps state, so every result depends on the inputs alone. The list builders leave out the
 * program name and keep each value as a separate, unquoted element. Quoting happens when a list
 * becomes a shell line through quorvane_shell_line, so quoting a value earlier would make the
 * quotes part of it.
 */
#include "qa/gateway/cli_forms.hpp"

#include <algorithm>
#include <initializer_list>

#include "qa/gateway/shell_quote.hpp"
#include "qa/text.hpp"

namespace qa::gateway {
namespace {

// Copies each view into a string of its own, so the list stays valid after the callers' buffers
// and temporaries are gone.
std::vector<std::string> arguments(std::initializer_list<std::string_view> parts) {
    return std::vector<std::string>(parts.begin(), parts.end());
}

// Lowers both sides, so a phrase may be written in either case. An empty phrase would match every
// text.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view phrase) {
    return ascii_lower(text).find(ascii_lower(phrase)) != std::string::npos;
}

}  // namespace

std::vector<std::string> gateway_call_arguments(std::string_view method, std::string_view params_json,
                                                std::uint64_t timeout_ms) {
    // The string from to_string lives until the end of this full expression, which is long enough
    // for its view to be copied.
    return arguments(
        {"gateway", "call", "--json", "--timeout", std::to_string(timeout_ms), "--params", params_json, method});
}

// Keeps the same option order as gateway_call_arguments, so the two need to change together. The
// parameters and the method are quoted because a shell will split this line; the timeout is plain
// digits and needs no quoting.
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

std::vector<std::string> status_all_usage_json_arguments() {
    return arguments({"status", "--all", "--usage", "--json"});
}
std::vector<std::string> status_all_arguments() { return arguments({"status", "--all"}); }
std::vector<std::string> security_audit_deep_fix_json_arguments() {
    return arguments({"security", "audit", "--deep", "--fix", "--json"});
}
// Sends no --timeout, unlike gateway_call_arguments.
std::vector<std::string> usage_cost_call_arguments(std::string_view params_json) {
    return arguments({"gateway", "call", "--json", "--params", params_json, usage_cost_method});
}

std::vector<std::string> plugins_install_arguments(std::string_view package) {
    return arguments({"plugins", "install", package});
}
std::vector<std::string> plugins_update_arguments(std::string_view id) { return arguments({"plugins", "update", id}); }
std::vector<std::string> plugins_enable_arguments(std::string_view id) { return arguments({"plugins", "enable", id}); }

std::vector<std::string> security_audit_fix_json_arguments() {
    return arguments({"security", "audit", "--fix", "--json"});
}

// The flags follow the channel unchanged and in the given order, so an option and its separate
// value must arrive as two elements.
std::vector<std::string> channels_add_arguments(std::string_view channel_id, const std::vector<std::string>& flags) {
    auto list = arguments({"channels", "add", "--channel", channel_id});
    list.insert(list.end(), flags.begin(), flags.end());
    return list;
}

std::vector<std::string> models_auth_login_arguments(std::string_view provider_id, std::string_view method_id) {
    auto list = arguments({"models", "auth", "login", "--provider", provider_id});
    // An empty method id drops the option as well, since --method without a usable value would
    // still be passed on.
    if (!method_id.empty()) list.insert(list.end(), {"--method", std::string(method_id)});
    return list;
}
std::vector<std::string> models_auth_login_github_copilot_arguments() {
    return arguments({"models", "auth", "login-github-copilot", "--yes"});
}
std::vector<std::string> models_status_json_arguments() { return arguments({"models", "status", "--json"}); }

std::vector<std::string> channels_login_arguments(std::string_view channel_id, bool verbose) {
    auto list = arguments({"channels", "login", "--channel", channel_id});
    if (verbose) list.emplace_back("--verbose");
    return list;
}

std::vector<std::string> skills_check_json_arguments() { return arguments({"skills", "check", "--json"}); }
std::vector<std::string> skills_list_json_arguments() { return arguments({"skills", "list", "--json"}); }
std::vector<std::string> agents_list_json_arguments() { return arguments({"agents", "list", "--json"}); }

std::vector<std::string> agents_add_arguments(std::string_view agent_id, std::string_view workspace,
                                              std::string_view agent_dir, std::string_view model,
                                              const std::vector<std::string>& bindings) {
    auto list = arguments(
        {"agents", "add", agent_id, "--workspace", workspace, "--agent-dir", agent_dir, "--non-interactive", "--json"});
    if (!model.empty()) list.insert(list.end(), {"--model", std::string(model)});
    // The option is repeated for each binding: "a" and "b" become --bind a --bind b, and an empty
    // list adds nothing.
    for (const auto& binding : bindings) list.insert(list.end(), {"--bind", binding});
    return list;
}
std::vector<std::string> agents_delete_arguments(std::string_view agent_id) {
    return arguments({"agents", "delete", agent_id, "--force", "--json"});
}

std::string quorvane_shell_line(const std::vector<std::string>& arguments) {
    std::string line(quorvane_program);
    // The separating space is added only when something follows it, so an empty list gives the
    // bare program name.
    if (!arguments.empty()) line += " " + shell_quoted_arguments(arguments);
    return line;
}

// Joins without quoting, so the element boundaries are lost: {"a b", "c"} and {"a", "b", "c"} both
// give "a b c". Text meant for a shell has to come from quorvane_shell_line instead.
std::string arguments_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text += arguments[i];
    }
    return text;
}

// The phrase must appear whole: "Runtime: Running" matches, while "runtime: not running" does not.
bool gateway_status_says_running(std::string_view status_text) {
    return contains_ignoring_ascii_case(status_text, "runtime: running");
}

// Tested independently of gateway_status_says_running, so one status text can satisfy both.
bool gateway_status_says_not_serving(std::string_view status_text) {
    return contains_ignoring_ascii_case(status_text, "is not listening") ||
           contains_ignoring_ascii_case(status_text, "start blocked");
}

// Any one of the phrases is enough, wherever it stands in the output.
bool plugin_install_output_means_present(std::string_view output) {
    return contains_ignoring_ascii_case(output, "already exists") ||
           contains_ignoring_ascii_case(output, "already installed") ||
           contains_ignoring_ascii_case(output, "is already present");
}

bool login_output_asks_for_terminal(std::string_view output) {
    return contains_ignoring_ascii_case(output, "interactive tty");
}

}  // namespace qa::gateway
