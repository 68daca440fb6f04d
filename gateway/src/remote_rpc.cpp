#include "qa/gateway/remote_rpc.hpp"

#include <nlohmann/json.hpp>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/rpc.hpp"
#include "qa/gateway/runner.hpp"

namespace qa::gateway {

Result<nlohmann::json> run_gateway_call_remote(SshSession& session, std::string_view method,
                                               const nlohmann::json& params) {
    auto params_text = compact_params_json(params);
    if (!params_text) return fail("failed to serialize remote gateway params: " + params_text.error());
    auto capture =
        ssh_exec_capture(session, gateway_call_shell_line(method, *params_text, gateway_call_timeout_ms(params)));
    if (!capture) return std::move(capture).take_error();
    const std::string output = joined_tool_output(capture->stdout_text, capture->stderr_text);
    if (capture->exit_status != 0) {
        std::string reason = simplify_gateway_error_text(output);
        if (!trim_white_space(reason).empty()) return fail(std::move(reason));
        return fail("remote gateway call failed (exit code: " + std::to_string(capture->exit_status) + ")");
    }
    return gateway_call_payload_from_output(output);
}

}  // namespace qa::gateway
