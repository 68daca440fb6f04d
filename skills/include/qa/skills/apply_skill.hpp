// One user action on one skill: "install" makes it usable where it can (an
// installer, or the missing programs) and switches it on in the gateway's
// configuration document; "remove" switches it off. Nothing is uninstalled.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/skills/requests.hpp"
#include "qa/skills/responses.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::skills {

// skills.entries.<key>.enabled = `enabled` in an object document; a member on
// the way that is missing or not an object becomes an empty object, every
// other member stays. The key is one member name, dots and all.
void set_skill_enabled(nlohmann::json& document, std::string_view skill_key, bool enabled);

// The switch in ~/.quorvane/quorvane.json: under the process-wide lock of the
// local document, written in one rename (a failed write leaves the old file
// whole), without a backup copy. A document whose root is not an object is
// refused ("Quorvane config root must be an object") and left as it is.
Result<void> update_quorvane_skill_enabled(const AppHandle& app, std::string_view skill_key, bool enabled);

// The same in the host's document, read and written on one SSH session; the
// remote write keeps its timestamped backup copy.
Result<void> update_remote_quorvane_skill_enabled(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                                  std::string_view skill_key, bool enabled);

// The command's work, on this machine or on the request's `remote` host; the
// skill's state read again after the action answers, with a message for the user.
Result<ApplyQuorvaneSkillResponse> apply_quorvane_skill_impl(const AppHandle& app,
                                                             const ApplyQuorvaneSkillRequest& request);

// The command as the command table runs it.
Result<ApplyQuorvaneSkillResponse> apply_quorvane_skill(const AppHandle& app, const ApplyQuorvaneSkillRequest& request);

}  // namespace qa::skills
