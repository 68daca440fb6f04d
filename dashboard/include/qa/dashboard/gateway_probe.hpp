// The gateway's human-readable status (`quorvane gateway status`) reduced to
// what the dashboard shows: installed, running, answering, version, detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {

struct RemoteGatewayStatusProbe {
    std::optional<std::string> runtime_version;  // without leading "v"/"V"; may be empty
    std::optional<std::string> service_detail;
    bool service_installed = false;
    bool runtime_running = false;
    bool rpc_ok = false;

    bool operator==(const RemoteGatewayStatusProbe&) const = default;
};

// Never fails: a text without any marker gives all flags false.
RemoteGatewayStatusProbe parse_gateway_status_probe_output(std::string_view text);

// Runs the tool directly, ended (with everything it started) after
// `timings.gateway_status_timeout`. A failing run that printed something is
// parsed all the same.
Result<RemoteGatewayStatusProbe> probe_local_gateway_status(const Timings& timings);

// Runs the tool in a login shell on the caller's session.
Result<RemoteGatewayStatusProbe> probe_remote_gateway_status(gateway::SshSession& session);

}  // namespace qa::dashboard
