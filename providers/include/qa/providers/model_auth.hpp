// A model provider's interactive login through the gateway's tool, and the
// check whether the provider then has a usable authentication profile. The
// login's credentials are the tool's business: nothing here reads or writes
// the configuration document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/simple_result.hpp"
#include "qa/providers/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

using RunModelAuthLoginResponse = gateway::SimpleResultResponse;

struct CheckModelAuthStatusResponse {
    static constexpr std::string_view record_name = "CheckModelAuthStatusResponse";

    bool verified = false;
    std::string message;
    std::optional<std::string> status;
    std::uint64_t profile_count = 0;

    bool operator==(const CheckModelAuthStatusResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("verified", verified);
        v("message", message);
        v("status", status);
        v("profileCount", profile_count);
    }
};

// The tool's arguments for the request's login mode ("provider", the default,
// or "github-copilot", exactly), with the provider and method ids checked in
// the provider form. The ids keep to plain word characters, so the arguments
// joined by blanks are a safe shell line.
Result<std::vector<std::string>> model_auth_login_arguments(const RunModelAuthLoginRequest& request);

// Runs the login on this machine (a terminal window when the tool cannot run
// without one), on the remote host in a terminal window with `ssh -tt` and a
// forwarded port (remoteTunnelPort), or on the remote host over SSH. Runs on
// this machine and on the host without a tunnel end after
// `model_auth_login_timeout`.
Result<RunModelAuthLoginResponse> run_model_auth_login(const AppHandle& app, const RunModelAuthLoginRequest& request);

// The expected mode trimmed and lower-cased ("oauth" when blank), refused
// unless it is oauth, token or any.
Result<std::string> expected_auth_mode(const std::optional<std::string>& requested);

// The decision over `quorvane models status --json`'s report for provider
// `provider_id` (trimmed) in `mode` (oauth, token or any).
CheckModelAuthStatusResponse evaluate_model_auth_status(const nlohmann::json& report, std::string_view provider_id,
                                                        std::string_view mode);

// Runs the tool's status report here (ended after `model_auth_status_timeout`)
// or on the remote host, and decides.
Result<CheckModelAuthStatusResponse> check_model_auth_status(const AppHandle& app,
                                                             const CheckModelAuthStatusRequest& request);

}  // namespace qa::providers
