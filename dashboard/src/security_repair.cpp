/*
 * Runs the Quorvane security audit with its fix option, on this machine or over SSH, and reports
 * how it went. The deep fix comes first and the plain fix runs only if that fails: locally as two
 * bounded runs, remotely as one shell line joined by "||". The local answer counts the remaining
 * findings from the audit's JSON, while the remote one has a fixed message and passes the printed
 * output along.
 */
#include "qa/dashboard/security_repair.hpp"

#include <nlohmann/json.hpp>

#include "bounded_runs.hpp"
#include "document_reading.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

// Only a JSON integer of 0 or more counts; strings and fractions give 0.
std::uint64_t summary_count(const json* summary, std::string_view pointer) {
    if (summary == nullptr) return 0;
    const json* value = value_at(*summary, pointer);
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // The JSON parser stores numbers of 0 or more as unsigned, so this branch serves values that
    // were stored as signed. A count of -1 falls through to 0.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return 0;
}

Result<RepairQuorvaneSecurityResponse> repair_local(const Timings& timings) {
    const auto primary_arguments = gateway::security_audit_deep_fix_json_arguments();
    auto output = run_quorvane_bounded(primary_arguments, timings.security_repair_timeout);
    if (!output) {
        // The second run gets the full timeout again, so a caller may wait for about two of them.
        auto fallback =
            run_quorvane_bounded(gateway::security_audit_fix_json_arguments(), timings.security_repair_timeout);
        if (!fallback) {
            return fail("failed to run Quorvane security repair. primary: " + output.error() +
                        "; fallback: " + fallback.error());
        }
        // From here on the first error is dropped; a repair that succeeded through the fallback
        // does not mention it.
        output = std::move(fallback);
    }
    // Braced initializers are evaluated from left to right, so the message is built from the
    // output before the output is moved away. Swapping the two would make it read a moved-from
    // string.
    return RepairQuorvaneSecurityResponse{true, security_repair_message(*output), std::move(*output)};
}

Result<RepairQuorvaneSecurityResponse> repair_remote(const gateway::RemoteQuorvaneConnectionRequest& remote) {
    auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_capture(*session, remote_security_repair_command());
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        std::string joined;
        // Blank streams are skipped and the newline goes only between two parts, so a lone stderr
        // text stands without an empty line before it.
        for (auto part : {trim_white_space(capture->stdout_text), trim_white_space(capture->stderr_text)}) {
            if (part.empty()) continue;
            if (!joined.empty()) joined.push_back('\n');
            joined += part;
        }
        return fail(
            ended_command_failure("failed to run remote Quorvane security repair", capture->exit_status, joined, ". "));
    }
    std::optional<std::string> output;
    // Blank output leaves the optional empty instead of holding an empty string.
    if (!trim_white_space(capture->stdout_text).empty()) output = std::move(capture->stdout_text);
    return RepairQuorvaneSecurityResponse{true, "Remote security repair applied.", std::move(output)};
}

}  // namespace

std::string security_repair_message(std::string_view audit_output) {
    const auto document = gateway::parse_json_prefix_from_output(audit_output);
    // The summary points into the document, which therefore has to stay alive until the counts are
    // read. A summary of critical 1 and warn 2 without an info member reads "critical=1, warn=2,
    // info=0".
    const json* summary = document ? value_at(*document, "/summary") : nullptr;
    // Counts of 0 made up for an audit that printed no summary would read as
    // an all-clear while the findings may all still stand.
    if (summary == nullptr || !summary->is_object()) return std::string(security_repair_unread_message);
    return "Security repair applied. Remaining findings: critical=" +
           std::to_string(summary_count(summary, "/critical")) +
           ", warn=" + std::to_string(summary_count(summary, "/warn")) +
           ", info=" + std::to_string(summary_count(summary, "/info")) + ".";
}

std::string remote_security_repair_command() {
    // A login shell, as every other remote call of the gateway tool: the tool
    // is often installed in a folder that only the user's profile puts on PATH.
    const std::string line = gateway::quorvane_shell_line(gateway::security_audit_deep_fix_json_arguments()) + " || " +
                             gateway::quorvane_shell_line(gateway::security_audit_fix_json_arguments());
    // The quoting keeps the whole line one argument of -c. Without it the outer shell would act on
    // the "||" itself and run the second command outside the login shell.
    return "bash -lc " + gateway::shell_single_quote(line);
}

Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config_impl(
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote, const DashboardContext& context) {
    if (remote) return repair_remote(*remote);
    return repair_local(*context.timings);
}

Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config() {
    return repair_quorvane_security_config_impl(std::nullopt, DashboardContext{});
}

Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config_with_request(
    std::optional<RepairQuorvaneSecurityRequest> request) {
    // No request and a request without a remote mean the same: repair this machine.
    return repair_quorvane_security_config_impl(request ? request->remote : std::nullopt, DashboardContext{});
}

}  // namespace qa::dashboard
