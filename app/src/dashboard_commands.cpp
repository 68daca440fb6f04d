/*
 * Builds the skills source that the dashboard overviews read from and passes it, with the handle's
 * timings and clock, to the dashboard's own implementation. The source is a pair of functions: a
 * local read that may first ready the runtime, and a remote read over a given connection. Both
 * fetch through the skills subsystem and pass the result through one conversion into the
 * dashboard's entry type, so a failure of either read reaches the dashboard as an error rather
 * than as an empty list.
 */
#include "dashboard_commands.hpp"

#include "qa/skills/skills_status.hpp"
#include "skills_wiring.hpp"

namespace qa::app {

namespace {

// Takes the read by value so that names and keys are moved out of it, not copied. A successful
// read without skills gives an empty list.
dashboard::RuntimeSkillsResult dashboard_entries(Result<std::vector<skills::RuntimeSkillEntry>> read) {
    if (!read) return std::move(read).take_error();
    std::vector<dashboard::RuntimeSkillEntry> entries;
    entries.reserve(read->size());
    for (auto& entry : *read) {
        entries.push_back({std::move(entry.name), std::move(entry.skill_key), entry.eligible, entry.disabled});
    }
    return entries;
}

dashboard::DashboardContext dashboard_context(const AppHandle& app) {
    dashboard::DashboardContext context;
    context.timings = app.timings;
    context.clock = app.clock;
    return context;
}

}  // namespace

dashboard::SkillsStatusSource dashboard_skills_status_source(const AppHandle& app) {
    return dashboard::SkillsStatusSource{
        [app](bool ensure_runtime, const Timings& timings) {
            // The runtime readiness runs within the same bounds as the read.
            AppHandle bounded = app;
            // Only this call's copy of the handle gets the caller's bounds; the captured handle
            // keeps its own timings for the next call.
            bounded.timings = std::make_shared<const Timings>(timings);
            return dashboard_entries(
                skills::load_runtime_skills_status(ensure_runtime, runtime_readiness_for_skills(bounded), timings));
        },
        [](const gateway::RemoteQuorvaneConnectionRequest& connection, const Timings& timings) {
            return dashboard_entries(skills::load_remote_runtime_skills_status({connection, {}}, timings));
        },
    };
}

dashboard::LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview(const AppHandle& app) {
    return dashboard::load_quorvane_dashboard_overview_impl(dashboard_skills_status_source(app),
                                                            dashboard_context(app));
}

Result<dashboard::LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview(
    const AppHandle& app, const dashboard::LoadRemoteQuorvaneDashboardOverviewRequest& request) {
    return dashboard::load_quorvane_remote_dashboard_overview_impl(request, dashboard_skills_status_source(app),
                                                                   dashboard_context(app));
}

}  // namespace qa::app
