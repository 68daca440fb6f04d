#include "dashboard_commands.hpp"

namespace qa::app {

namespace {

// Until the skills subsystem's runtime skill reads land, the overview reports
// this in place of the skills, like any source that failed.
constexpr const char* skills_not_built_text = "skills status is not available in this build yet";

}  // namespace

dashboard::SkillsStatusSource dashboard_skills_status_source() {
    return dashboard::SkillsStatusSource{
        [](bool) -> dashboard::RuntimeSkillsResult { return fail(skills_not_built_text); },
        [](const gateway::RemoteQuorvaneConnectionRequest&) -> dashboard::RuntimeSkillsResult {
            return fail(skills_not_built_text);
        },
    };
}

dashboard::LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview() {
    return dashboard::load_quorvane_dashboard_overview_impl(dashboard_skills_status_source(),
                                                            dashboard::DashboardContext{});
}

Result<dashboard::LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview(
    dashboard::LoadRemoteQuorvaneDashboardOverviewRequest request) {
    return dashboard::load_quorvane_remote_dashboard_overview_impl(request, dashboard_skills_status_source(),
                                                                   dashboard::DashboardContext{});
}

}  // namespace qa::app
