/*
 * Joins the skills status command to the lifecycle subsystem by wrapping the runtime preparation
 * in a function that the skills code can call.
 */
#include "skills_wiring.hpp"

#include "qa/lifecycle/runtime.hpp"

namespace qa::app {

skills::RuntimeReadiness runtime_readiness_for_skills(const AppHandle& app) {
    // The options are worked out once, here, and reused by each later call.
    return [options = lifecycle::runtime_readiness_options(app)](bool ensure_gateway) {
        return lifecycle::ensure_quorvane_runtime_ready(ensure_gateway, options);
    };
}

Result<skills::LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status(
    const AppHandle& app, const skills::LoadQuorvaneSkillsStatusRequest& request) {
    return skills::load_quorvane_skills_status_impl(request, runtime_readiness_for_skills(app), *app.timings);
}

}  // namespace qa::app
