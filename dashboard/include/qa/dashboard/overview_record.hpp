// The dashboard overview record: the one-record summary of a gateway
// instance. The service status and the latest-release check work on the same
// record, so it stands apart from the loaders that fill it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/dashboard/security_alerts.hpp"
#include "qa/record.hpp"

namespace qa::dashboard {

// One row of the overview's skill list. The defaults let a loader set just the id and the name and
// still hand over a complete row.
struct DashboardOverviewSkillItem {
    static constexpr std::string_view record_name = "DashboardOverviewSkillItem";

    std::string id;
    std::string name;
    std::string version = "N/A";
    // Starts as a one-element list: code that appends keeps "READY" in front, code that assigns
    // replaces it.
    std::vector<std::string> permissions{"READY"};
    std::optional<std::uint64_t> last_active_ms;

    bool operator==(const DashboardOverviewSkillItem&) const = default;

    // Visitors get mutable references, so this one listing can serve both writing a record and
    // filling one. A field not listed here stays unknown to them.
    template <class V>
    void visit(V& v) {
        v("id", id);
        v("name", name);
        v("version", version);
        v("permissions", permissions);
        v("lastActiveMs", last_active_ms);
    }
};

// A default-constructed record already describes an unreachable gateway consistently: stopped, not
// running, with a matching detail text. A loader that gets no further can return it as it is.
struct LoadQuorvaneDashboardOverviewResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneDashboardOverviewResponse";

    std::string service_status = "stopped";  // "running", "degraded" or "stopped"
    bool service_running = false;            // always equal to gateway_reachable
    std::string service_detail = "Gateway unavailable";
    bool gateway_reachable = false;
    std::string active_model = "N/A";
    std::string active_channel = "N/A";
    std::string runtime_version = "N/A";
    // Absent, not "N/A", while no latest release is known, so test it before comparing.
    std::optional<std::string> latest_runtime_version;
    bool update_available = false;
    std::optional<std::uint64_t> latency_ms;
    // The three host figures are percentages; a figure that could not be read is also 0.
    std::uint8_t cpu_usage = 0;
    std::uint8_t ram_usage = 0;
    std::uint8_t disk_usage = 0;
    std::vector<DashboardOverviewAlertItem> alerts;
    std::vector<DashboardOverviewSkillItem> installed_skills;
    // Both counts are stored apart from the list, and nothing here ties them to its size; code
    // that changes the list must set them too.
    std::uint64_t skills_installed_count = 0;
    std::uint64_t skills_total_count = 0;
    // Absent means no source gave the figure, while a present 0 is a real zero.
    std::optional<std::uint64_t> tokens_today;
    std::optional<std::uint64_t> tokens_yesterday;
    std::optional<std::uint64_t> tokens_total;
    std::uint64_t last_updated_ms = 0;
    std::optional<std::string> source_error;

    template <class V>
    void visit(V& v) {
        v("serviceStatus", service_status);
        v("serviceRunning", service_running);
        v("serviceDetail", service_detail);
        v("gatewayReachable", gateway_reachable);
        v("activeModel", active_model);
        v("activeChannel", active_channel);
        v("runtimeVersion", runtime_version);
        v("latestRuntimeVersion", latest_runtime_version);
        v("updateAvailable", update_available);
        v("latencyMs", latency_ms);
        v("cpuUsage", cpu_usage);
        v("ramUsage", ram_usage);
        v("diskUsage", disk_usage);
        v("alerts", alerts);
        v("installedSkills", installed_skills);
        v("skillsInstalledCount", skills_installed_count);
        v("skillsTotalCount", skills_total_count);
        v("tokensToday", tokens_today);
        v("tokensYesterday", tokens_yesterday);
        v("tokensTotal", tokens_total);
        v("lastUpdatedMs", last_updated_ms);
        v("sourceError", source_error);
    }
};

}  // namespace qa::dashboard
