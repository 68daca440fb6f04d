// The findings of the gateway's own security audit, read from its status
// document on this machine or on a remote host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

struct DashboardOverviewAlertItem {
    static constexpr std::string_view record_name = "DashboardOverviewAlertItem";

    std::string id;
    std::string title;
    std::string detail;
    std::string tone;  // "warning", "danger" or "neutral"
    bool auto_fix_supported = false;
    std::optional<std::uint64_t> timestamp_ms;

    bool operator==(const DashboardOverviewAlertItem&) const = default;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("title", title);
        v("detail", detail);
        v("tone", tone);
        v("autoFixSupported", auto_fix_supported);
        v("timestampMs", timestamp_ms);
    }
};

struct LoadQuorvaneDashboardSecurityAlertsResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneDashboardSecurityAlertsResponse";

    std::vector<DashboardOverviewAlertItem> alerts;
    std::uint64_t last_updated_ms = 0;
    std::optional<std::string> source_error;

    template <class V>
    void visit(V& v) {
        v("alerts", alerts);
        v("lastUpdatedMs", last_updated_ms);
        v("sourceError", source_error);
    }
};

// Whether the automatic security repair covers a finding (ids, titles and
// details compared trimmed and ASCII lower-cased).
bool security_check_supports_auto_fix(std::string_view id, std::string_view title, std::string_view detail);

// One item per element of /securityAudit/findings, in order; empty when that
// is not a list. A status without an audit (a gateway that has not run one)
// is no failure: it has no findings.
std::vector<DashboardOverviewAlertItem> security_alerts_from_status(const nlohmann::json& document);

Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_dashboard_security_alerts_impl(
    const DashboardContext& context);
Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_remote_dashboard_security_alerts_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context);

// The commands, with the production context.
Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_dashboard_security_alerts();
Result<LoadQuorvaneDashboardSecurityAlertsResponse> load_quorvane_remote_dashboard_security_alerts(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request);

}  // namespace qa::dashboard
