// Small pieces the login commands share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::providers::login_support {

// Calls the gateway method here, or on `remote` over a session opened with
// the connection time-out. Either way the call may take the tool's own
// `--timeout` plus `login_gateway_call_margin`: longer, and the tool is ended
// here, or given up on the host.
Result<nlohmann::json> call_gateway(const Timings& timings,
                                    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote,
                                    std::string_view method, const nlohmann::json& params);

}  // namespace qa::providers::login_support
