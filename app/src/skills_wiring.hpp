// What the skill commands take from other subsystems, joined here because
// subsystems never include each other: the runtime preparation that the
// local skills status falls back on.
#pragma once

#include "qa/app_handle.hpp"
#include "qa/result.hpp"
#include "qa/skills/requests.hpp"
#include "qa/skills/responses.hpp"
#include "qa/skills/skills_status.hpp"

namespace qa::app {

// Makes this machine's gateway runtime ready, with the handle's timings and
// clock, for a second read of the skill lists (and for the dashboard
// overview's skills, which read them the same way).
skills::RuntimeReadiness runtime_readiness_for_skills(const AppHandle& app);

// The local skills status command with the runtime preparation above.
Result<skills::LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status(
    const AppHandle& app, const skills::LoadQuorvaneSkillsStatusRequest& request);

}  // namespace qa::app
