// Small pieces the login commands share.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"
#include "qa/utf8.hpp"

namespace qa::providers::login_support {

// "600 s", or "250 ms" for a bound that is not whole seconds.
inline std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Both texts read as UTF-8 (invalid sequences replaced) and trimmed, the
// non-empty ones joined by a line feed, `first` first. Not otherwise cleaned.
inline std::string joined_trimmed(std::string_view first, std::string_view second) {
    const std::string a(trim_white_space(utf8::with_replacements(first)));
    const std::string b(trim_white_space(utf8::with_replacements(second)));
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\n" + b;
}

// Calls the gateway method here, or on `remote` over a session opened with
// the connection time-out. Either way the call may take the tool's own
// `--timeout` plus `login_gateway_call_margin`: longer, and the tool is ended
// here, or given up on the host.
Result<nlohmann::json> call_gateway(const Timings& timings,
                                    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote,
                                    std::string_view method, const nlohmann::json& params);

}  // namespace qa::providers::login_support
