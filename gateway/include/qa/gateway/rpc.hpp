// Gateway RPC methods, reached through `quorvane gateway call`. The pieces a
// remote call shares with the local one (time-out, params text, reply
// reading, error reduction) are exposed so both read the tool alike.
// Callers include <nlohmann/json.hpp> themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/result.hpp"

namespace qa::gateway {

// The tool's `--timeout`: the params' `timeoutMs` (a JSON integer of 0 or
// more; otherwise 10000) plus 15000, at most 300000 milliseconds.
std::uint64_t gateway_call_timeout_ms(const nlohmann::json& params);

// Params as compact JSON with members in ascending key order, or the
// serializer's complaint (text that is not valid UTF-8).
Result<std::string> compact_params_json(const nlohmann::json& params);

// The reply's `result` member when it is an object that has one (whatever its
// type, null included), otherwise the reply itself.
nlohmann::json unwrap_gateway_result_payload(const nlohmann::json& reply);

// The payload of a successful call's output: its first JSON value, unwrapped.
Result<nlohmann::json> gateway_call_payload_from_output(std::string_view output);

// The lines of a failed call's output that a user can act on: noise (plugin
// registration logs, the tool's own command line) dropped unless nothing else
// is left, and of the rest only those naming a known failure when there are
// any. Empty for empty output.
std::string simplify_gateway_error_text(std::string_view raw);

// Calls `method` on the local gateway.
Result<nlohmann::json> run_gateway_call_local(std::string_view method, const nlohmann::json& params);

// The same, with the tool's whole process group ended when it runs longer
// than `timeout` (give it more than the tool's own `--timeout`): then
// "quorvane gateway call METHOD did not finish within N s and was stopped".
Result<nlohmann::json> run_gateway_call_local(std::string_view method, const nlohmann::json& params,
                                              std::chrono::milliseconds timeout);

}  // namespace qa::gateway
