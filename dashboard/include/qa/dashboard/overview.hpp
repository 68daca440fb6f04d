// The dashboard overview: assembled from the host figures, the gateway probe,
// the status document (or, without one, the plain-text status table), the
// token sources and the runtime skills, then completed by the release check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/gateway_probe.hpp"
#include "qa/dashboard/overview_record.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/dashboard/skills_status_source.hpp"
#include "qa/dashboard/token_figures.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

// The record from its sources; `status_document` is null when none could be
// read. A skills error becomes `sourceError` only when no failure came before.
LoadQuorvaneDashboardOverviewResponse build_dashboard_overview_response(
    std::uint64_t timestamp_ms, std::uint8_t cpu_usage, std::uint8_t ram_usage, std::uint8_t disk_usage,
    const nlohmann::json* status_document, std::optional<std::string> failure_text, RuntimeSkillsResult skills,
    std::optional<DashboardTokenStats> fallback_tokens);

// The label before the first ":" of the first usable line of /channelSummary; "N/A" when none.
std::string pick_active_channel_label(const nlohmann::json& status_document);

// Skill items in the order of their names' full Unicode lower-case forms
// (bytewise as UTF-8), equal keys in the runtime's order.
void sort_skill_items_by_name(std::vector<DashboardOverviewSkillItem>& items);
std::string unicode_lower(std::string_view text);

// Corrects the record's reachability, status, detail, model and channel with the probe.
void merge_gateway_probe_into_dashboard_response(LoadQuorvaneDashboardOverviewResponse& overview,
                                                 const nlohmann::json* status_document,
                                                 const RemoteGatewayStatusProbe& probe);

// What the plain-text `quorvane status --all` says, where no JSON was printed.
struct ParsedQuorvaneStatusSummary {
    std::optional<std::string> version;
    std::optional<std::string> dashboard;
    std::optional<std::string> gateway;
    std::optional<std::string> gateway_health;
    std::optional<std::string> gateway_service;

    bool operator==(const ParsedQuorvaneStatusSummary&) const = default;
};

ParsedQuorvaneStatusSummary parse_quorvane_status_text_summary(std::string_view text);
// The second cell of the first box-drawn table row ("│") whose first cell is `key` (ASCII case ignored).
std::optional<std::string> extract_status_table_value(std::string_view text, std::string_view key);
void merge_status_text_summary_into_dashboard_response(LoadQuorvaneDashboardOverviewResponse& overview,
                                                       const ParsedQuorvaneStatusSummary& summary);

// Never fails: every failed source is reported in `sourceError`.
LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview_impl(const SkillsStatusSource& skills,
                                                                            const DashboardContext& context);
// Fails only when the SSH session cannot be opened.
Result<LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const SkillsStatusSource& skills,
    const DashboardContext& context);

}  // namespace qa::dashboard
