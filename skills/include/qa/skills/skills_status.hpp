// Whether the skills the front end asks about are ready in the gateway, on
// this machine or on a remote host; and the loaders of the runtime's skill
// list that applying a skill and the dashboard overview share.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "qa/result.hpp"
#include "qa/skills/requests.hpp"
#include "qa/skills/responses.hpp"
#include "qa/skills/runtime_skills.hpp"
#include "qa/timings.hpp"

namespace qa::skills {

// Makes this machine's gateway runtime ready (its data folder, configuration
// and a running gateway) when the flag is set; the installation subsystem
// provides it and the command layer hands it in. Its error text is passed on
// unchanged.
using RuntimeReadiness = std::function<Result<void>(bool ensure_gateway)>;

// `quorvane skills check --json` on this machine (after the runtime is made
// ready, when `ensure_runtime` is set), read by parse_runtime_skills_from_check.
// Each run of the tool is ended after timings.skills_status_timeout.
Result<std::vector<RuntimeSkillEntry>> load_runtime_skills_status(bool ensure_runtime,
                                                                  const RuntimeReadiness& ensure_ready,
                                                                  const Timings& timings = *production_timings());
// The same from `quorvane skills list --json` and parse_runtime_skills.
Result<std::vector<RuntimeSkillEntry>> load_runtime_skills_status_from_list(
    bool ensure_runtime, const RuntimeReadiness& ensure_ready, const Timings& timings = *production_timings());

// On the host of the request's connection fields (its `skills` play no part):
// "timeout 45 quorvane skills check --json" under a pseudo-terminal, falling
// back to the inventory; fails with "remote skills commands failed.
// skills list exit=N; skills check exit=M" when neither printed JSON.
Result<std::vector<RuntimeSkillEntry>> load_remote_runtime_skills_status(
    const LoadRemoteQuorvaneSkillsStatusRequest& request, const Timings& timings = *production_timings());

// One lookup item against the runtime's list; none for an item whose trimmed
// id or name is blank.
std::optional<QuorvaneSkillStatusItem> build_skill_status_item(const QuorvaneSkillLookupItem& item,
                                                               const std::vector<RuntimeSkillEntry>& entries);

// The local command's work: the readiness report, the inventory, then both
// again after making the runtime ready; the first list read answers, and when
// all four fail the fourth failure does.
Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status_impl(
    const LoadQuorvaneSkillsStatusRequest& request, const RuntimeReadiness& ensure_ready,
    const Timings& timings = *production_timings());

Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_remote_skills_status_impl(
    const LoadRemoteQuorvaneSkillsStatusRequest& request, const Timings& timings = *production_timings());

// The remote command as the command table runs it.
Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_remote_skills_status(
    const LoadRemoteQuorvaneSkillsStatusRequest& request);

}  // namespace qa::skills
