// Gateway RPC calls on a remote host: the same `quorvane gateway call` as the
// local form (qa/gateway/rpc.hpp), sent as one shell line over an SSH session
// that the caller opened and drops afterwards. Callers include
// <nlohmann/json.hpp> themselves.
#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// The reply's payload. Failures: "failed to serialize remote gateway params: ...";
// the errors of ssh_exec_capture; on a non-zero exit status the telling lines
// of the cleaned output (simplify_gateway_error_text), or
// "remote gateway call failed (exit code: N)" when none are left; the texts
// of the JSON reader when the output holds no reply.
Result<nlohmann::json> run_gateway_call_remote(SshSession& session, std::string_view method,
                                               const nlohmann::json& params);

// The same, waiting up to `read_limit` of silence for the reply instead of
// the session's time-out: a call whose `--timeout` is longer than the
// connection's (a QR login that waits for a scan) is not cut off early. A
// reply that does not come in time fails with the silence text of
// ssh_exec_streamed.
Result<nlohmann::json> run_gateway_call_remote(SshSession& session, std::string_view method,
                                               const nlohmann::json& params, std::chrono::milliseconds read_limit);

}  // namespace qa::gateway
