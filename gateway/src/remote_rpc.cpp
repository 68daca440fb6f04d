/*
 * Runs one gateway method over an SSH session and returns the JSON payload found in its output.
 * The parameters are serialized first, so a failure there ends the call before anything is sent.
 * Both public overloads go through call_remote and differ only in whether a read limit is passed.
 */
#include "qa/gateway/remote_rpc.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/rpc.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/text.hpp"

namespace qa::gateway {

namespace {

Result<nlohmann::json> call_remote(SshSession& session, std::string_view method, const nlohmann::json& params,
                                   std::optional<std::chrono::milliseconds> read_limit) {
    auto params_text = compact_params_json(params);
    if (!params_text) return fail("failed to serialize remote gateway params: " + params_text.error());
    const std::string line = gateway_call_shell_line(method, *params_text, gateway_call_timeout_ms(params));
    // Streaming is chosen just to carry silence_limit; the handlers stay empty because the output
    // is read from the capture afterwards.
    auto capture = read_limit ? ssh_exec_streamed(session, line, {}, RemoteStreamOptions{.silence_limit = read_limit})
                              : ssh_exec_capture(session, line);
    if (!capture) return std::move(capture).take_error();
    // Both streams are joined before the status check, since the error text and the payload are
    // each drawn from the combined output.
    const std::string output = joined_tool_output(capture->stdout_text, capture->stderr_text);
    if (capture->exit_status != 0) {
        std::string reason = simplify_gateway_error_text(output);
        // A blank reason would hide the failure, so the exit status is reported instead.
        if (!trim_white_space(reason).empty()) return fail(std::move(reason));
        return fail(ended_command_failure("remote gateway call failed", capture->exit_status));
    }
    return gateway_call_payload_from_output(output);
}

}  // namespace

Result<nlohmann::json> run_gateway_call_remote(SshSession& session, std::string_view method,
                                               const nlohmann::json& params) {
    return call_remote(session, method, params, std::nullopt);
}

Result<nlohmann::json> run_gateway_call_remote(SshSession& session, std::string_view method,
                                               const nlohmann::json& params, std::chrono::milliseconds read_limit) {
    return call_remote(session, method, params, read_limit);
}

}  // namespace qa::gateway
