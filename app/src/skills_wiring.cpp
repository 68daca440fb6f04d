#include "skills_wiring.hpp"

#include "qa/skills/skills_status.hpp"

namespace qa::app {

// The installation subsystem's runtime preparation is not part of this build
// yet; the status command's last two attempts report this as their failure.
Result<void> prepare_runtime_for_skills(bool ensure_gateway) {
    if (!ensure_gateway) return {};
    return fail("runtime preparation is not available in this build yet");
}

Result<skills::LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status(
    const skills::LoadQuorvaneSkillsStatusRequest& request) {
    return skills::load_quorvane_skills_status_impl(request, &prepare_runtime_for_skills);
}

}  // namespace qa::app
