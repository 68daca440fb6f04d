// Reading the gateway's status document (`quorvane status --all --usage
// --json`). This header brings in nlohmann/json; the command table never
// includes it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

struct RemoteStatusPayload {
    nlohmann::json document;
    // Set when the command exited with another status but still printed a document.
    std::optional<std::string> note;
};

// Runs the status command on the host in a login shell and reads the first
// JSON value of its output; a document printed by a failing command is used,
// with a note that says so.
Result<RemoteStatusPayload> load_remote_status_usage_payload(gateway::SshSession& session);

}  // namespace qa::dashboard
