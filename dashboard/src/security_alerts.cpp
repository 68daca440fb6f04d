/*
 * Turns the audit findings in a Quorvane status document into alert items, for this machine or for
 * a host reached over SSH. Both loaders note the time, run the status command, cut the JSON
 * document out of its output and pass it to security_alerts_from_status. A run or a parse that
 * fails still gives a successful response whose source_error holds the reason, so an empty alert
 * list has to be read together with that field. Only a failure to open the SSH session comes back
 * as an error.
 */
#include "qa/dashboard/security_alerts.hpp"

#include "bounded_runs.hpp"
#include "document_reading.hpp"
#include "qa/dashboard/status_document.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The name becomes a JSON pointer, so "checkId" is looked up as "/checkId". A finding that is not
// an object, or a member that text_at cannot read, gives the fallback.
std::string member_text_or(const json& finding, const char* name, std::string_view fallback) {
    if (finding.is_object()) {
        if (auto text = text_at(finding, std::string("/") + name)) return *text;
    }
    return std::string(fallback);
}

// Case does not matter: "Critical" and "error" both give "danger". A severity that is missing, not
// a string or unknown gives "neutral".
std::string tone_of(const json& finding) {
    std::string severity = "info";
    if (finding.is_object()) {
        auto found = finding.find("severity");
        if (found != finding.end() && found->is_string()) severity = found->get<std::string>();
    }
    severity = ascii_lower(severity);
    if (severity == "warn" || severity == "warning") return "warning";
    if (severity == "error" || severity == "critical") return "danger";
    return "neutral";
}

}  // namespace

bool security_check_supports_auto_fix(std::string_view id, std::string_view title, std::string_view detail) {
    const std::string lower_id = ascii_lower(trim_white_space(id));
    const std::string lower_title = ascii_lower(trim_white_space(title));
    const std::string lower_detail = ascii_lower(trim_white_space(detail));
    // All needles have to be lower case, because the three texts were lowercased above. The open
    // group policy rule needs both of its parts in the detail: the quoted setting alone or the
    // word "allowlist" alone does not qualify.
    return lower_id.starts_with("fs.") || contains(lower_id, "logging.redact") ||
           contains(lower_title, "logging.redactsensitive") || contains(lower_detail, "logging.redactsensitive") ||
           (contains(lower_detail, "grouppolicy=\"open\"") && contains(lower_detail, "allowlist"));
}

std::vector<DashboardOverviewAlertItem> security_alerts_from_status(const json& document) {
    std::vector<DashboardOverviewAlertItem> alerts;
    // Findings carry no time of their own here, so every alert gets the time of the audit.
    const auto audit_time = gateway::get_json_u64(document, "/securityAudit/ts");
    const json* findings = value_at(document, "/securityAudit/findings");
    if (findings == nullptr || !findings->is_array()) return alerts;
    for (std::size_t n = 0; n < findings->size(); ++n) {
        const json& finding = (*findings)[n];
        DashboardOverviewAlertItem item;
        item.id = member_text_or(finding, "checkId", "alert-" + std::to_string(n));
        item.title = member_text_or(finding, "title", "Security finding");
        item.detail = member_text_or(finding, "detail", "Please inspect the security details in Quorvane.");
        if (finding.is_object()) {
            if (auto remediation = text_at(finding, "/remediation")) item.detail += " Recommendation: " + *remediation;
        }
        // This has to follow the step that appends the remediation, since the detail is searched
        // with the recommendation in it: a remediation that mentions logging.redactSensitive is
        // enough to mark the alert as fixable.
        item.auto_fix_supported = security_check_supports_auto_fix(item.id, item.title, item.detail);
        item.tone = tone_of(finding);
        item.timestamp_ms = audit_time;
        alerts.push_back(std::move(item));
    }
    return alerts;
}

namespace {

// The output is part of the text: "Segmentation fault" says more than the parse error.
std::string unreadable_status(std::string_view where, const std::string& parse_error, std::string_view output) {
    std::string text = "failed to parse " + std::string(where) + " Quorvane status JSON: " + parse_error;
    // Blank output adds nothing, so the message then ends with the parse error.
    if (!trim_white_space(output).empty()) text += ". " + gateway::clean_quorvane_output_text(output);
    return text;
}

}  // namespace

// A non-zero exit status is no failure here as long as a document can be read; it only leaves a
// note for the caller to show beside the findings.
Result<RemoteStatusPayload> load_remote_status_usage_payload(gateway::SshSession& session) {
    auto capture = gateway::ssh_exec_bash_pty_capture(
        session, gateway::quorvane_shell_line(gateway::status_all_usage_json_arguments()));
    if (!capture) return std::move(capture).take_error();
    const std::string text = combined_output(capture->stdout_text, capture->stderr_text);
    auto document = gateway::parse_json_prefix_from_output(text);
    // The second attempt leaves out the stderr text that was mixed into the first. If it fails
    // too, the message quotes the error of this attempt but the output of both streams.
    if (!document) document = gateway::parse_json_prefix_from_output(capture->stdout_text);
    if (!document) return fail(unreadable_status("remote", document.error(), text));
    RemoteStatusPayload payload{std::move(*document), std::nullopt};
    if (capture->exit_status != 0) {
        payload.note =
            "remote quorvane status exited with " + std::to_string(capture->exit_status) + "; parsed available payload";
    }
    return payload;
}

// The clock and the timings are dereferenced unchecked, so a caller's context has to have both
// set.
Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_dashboard_security_alerts_impl(
    const DashboardContext& context) {
    LoadQuorvaneDashboardSecurityAlertsResponse response;
    response.last_updated_ms = unix_millis(*context.clock);
    auto output =
        run_quorvane_bounded(gateway::status_all_usage_json_arguments(), context.timings->gateway_status_timeout);
    if (!output) {
        gateway::append_source_error(response.source_error, output.error());
        return response;
    }
    // A status that ran but printed no document (nothing at all, a crash's
    // message) has not said that there is nothing to find: the findings are
    // unknown, and the answer says why instead of reading as an all-clear.
    auto document = gateway::parse_json_prefix_from_output(*output);
    if (!document) {
        gateway::append_source_error(response.source_error, unreadable_status("local", document.error(), *output));
        return response;
    }
    response.alerts = security_alerts_from_status(*document);
    return response;
}

Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_remote_dashboard_security_alerts_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context) {
    LoadQuorvaneDashboardSecurityAlertsResponse response;
    // Taken before the connection is opened, so the stamp marks the start of the load and not the
    // moment the findings arrived.
    response.last_updated_ms = unix_millis(*context.clock);
    auto session = gateway::open_ssh_session(request.connection, gateway::dashboard_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto payload = load_remote_status_usage_payload(*session);
    if (!payload) {
        gateway::append_source_error(response.source_error, payload.error());
        return response;
    }
    // The note does not end the load: a response can hold alerts and a source_error at once.
    if (payload->note) gateway::append_source_error(response.source_error, std::move(*payload->note));
    response.alerts = security_alerts_from_status(payload->document);
    return response;
}

Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_dashboard_security_alerts() {
    return load_quorvane_dashboard_security_alerts_impl(DashboardContext{});
}

Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_remote_dashboard_security_alerts(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request) {
    return load_quorvane_remote_dashboard_security_alerts_impl(request, DashboardContext{});
}

}  // namespace qa::dashboard
