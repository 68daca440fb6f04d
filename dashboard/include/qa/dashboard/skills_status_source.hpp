// The overview's view of the skills subsystem: the runtime skill entries of
// the local or a remote gateway. The dashboard cannot include the skills
// subsystem (a neighbour on its floor), so the application hands its loaders
// these two functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {

// The fields the overview reads of one skill as the gateway runtime reports it.
struct RuntimeSkillEntry {
    std::string name;
    std::string skill_key;  // the name where the runtime gives none
    bool eligible = false;
    bool disabled = false;
};

// The entries, or the read's error text.
using RuntimeSkillsResult = Result<std::vector<RuntimeSkillEntry>>;

// Each read runs within the bounds of the timings it is given (the overview
// cuts them to its own share).
struct SkillsStatusSource {
    // load_runtime_skills_status: with `ensure_runtime` set, makes the local
    // gateway runtime ready first.
    std::function<RuntimeSkillsResult(bool ensure_runtime, const Timings& timings)> local;
    // load_remote_runtime_skills_status for the host (an empty skill list),
    // over an SSH session of its own.
    std::function<RuntimeSkillsResult(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                      const Timings& timings)>
        remote;
};

}  // namespace qa::dashboard
