/*
 * Runs one gateway method, locally or over a fresh SSH session, under a single time bound computed
 * from its parameters.
 */
#include "login_support.hpp"

#include <nlohmann/json.hpp>

#include "qa/gateway/remote_rpc.hpp"
#include "qa/gateway/rpc.hpp"
#include "qa/gateway/ssh_session.hpp"

namespace qa::providers::login_support {

Result<nlohmann::json> call_gateway(const Timings& timings,
                                    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote,
                                    std::string_view method, const nlohmann::json& params) {
    // With a call time-out of 10000 ms and a margin of 5000 ms the bound is 15000 ms. Opening the
    // session has its own time-out and is not counted in it.
    const std::chrono::milliseconds bound =
        std::chrono::milliseconds(gateway::gateway_call_timeout_ms(params)) + timings.login_gateway_call_margin;
    if (!remote) return gateway::run_gateway_call_local(method, params, bound);
    auto session = gateway::open_ssh_session(*remote, gateway::default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    return gateway::run_gateway_call_remote(*session, method, params, bound);
}

}  // namespace qa::providers::login_support
