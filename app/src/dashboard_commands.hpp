// The dashboard overview commands with the skills subsystem wired in: the
// dashboard may not include its neighbour, so the application hands it the
// skills status through qa::dashboard::SkillsStatusSource.
#pragma once

#include "qa/app_handle.hpp"
#include "qa/dashboard/overview.hpp"
#include "qa/dashboard/skills_status_source.hpp"

namespace qa::app {

// The runtime skill reads the overview uses, local and remote, with the
// handle's timings (and its clock for the runtime preparation).
dashboard::SkillsStatusSource dashboard_skills_status_source(const AppHandle& app);

// The overview commands, with the handle's timings and clock.
dashboard::LoadQuorvaneDashboardOverviewResponse load_quorvane_dashboard_overview(const AppHandle& app);
Result<dashboard::LoadQuorvaneDashboardOverviewResponse> load_quorvane_remote_dashboard_overview(
    const AppHandle& app, const dashboard::LoadRemoteQuorvaneDashboardOverviewRequest& request);

}  // namespace qa::app
