#include "dashboard_commands.hpp"

#include "qa/skills/skills_status.hpp"
#include "skills_wiring.hpp"

namespace qa::app {

namespace {

dashboard::RuntimeSkillsResult dashboard_entries(Result<std::vector<skills::RuntimeSkillEntry>> read) {
    if (!read) return std::move(read).take_error();
    std::vector<dashboard::RuntimeSkillEntry> entries;
    entries.reserve(read->size());
    for (auto& entry : *read) {
        entries.push_back({std::move(entry.name), std::move(entry.skill_key), entry.eligible, entry.disabled});
    }
    return entries;
}

}  // namespace

dashboard::SkillsStatusSource dashboard_skills_status_source() {
    return dashboard::SkillsStatusSource{
        [](bool ensure_runtime) {
            return dashboard_entries(skills::load_runtime_skills_status(ensure_runtime, &prepare_runtime_for_skills));
        },
        [](const gateway::RemoteQuorvaneConnectionRequest& connection) {
            return dashboard_entries(skills::load_remote_runtime_skills_status({connection, {}}));
        },
    };
}

dashboard::LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview() {
    return dashboard::load_quorvane_dashboard_overview_impl(dashboard_skills_status_source(),
                                                            dashboard::DashboardContext{});
}

Result<dashboard::LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview(
    const dashboard::LoadRemoteQuorvaneDashboardOverviewRequest& request) {
    return dashboard::load_quorvane_remote_dashboard_overview_impl(request, dashboard_skills_status_source(),
                                                                   dashboard::DashboardContext{});
}

}  // namespace qa::app
