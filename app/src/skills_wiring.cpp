#include "skills_wiring.hpp"

#include "qa/lifecycle/runtime.hpp"
#include "qa/skills/skills_status.hpp"

namespace qa::app {

Result<void> prepare_runtime_for_skills(bool ensure_gateway) {
    return lifecycle::ensure_quorvane_runtime_ready(ensure_gateway);
}

Result<skills::LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status(
    const skills::LoadQuorvaneSkillsStatusRequest& request) {
    return skills::load_quorvane_skills_status_impl(request, &prepare_runtime_for_skills);
}

}  // namespace qa::app
