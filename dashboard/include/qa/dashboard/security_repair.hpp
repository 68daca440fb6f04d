// The gateway's security audit run with its fix option, locally or on a
// remote host; the deep audit first, the plain one as the fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/gateway/simple_result.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

using RepairQuorvaneSecurityResponse = gateway::SimpleResultResponse;

// The answer's message when the audit ran but printed no summary to read.
inline constexpr std::string_view security_repair_unread_message =
    "Security repair ran, but the remaining findings could not be read.";

// The counts of findings left, from the audit's JSON summary object (0 where
// a count is absent or not a non-negative integer), in the answer's message;
// without a summary, the message says the counts could not be read.
std::string security_repair_message(std::string_view audit_output);

// The remote command line: both audits in a login shell, the plain one only when the deep one fails.
std::string remote_security_repair_command();

Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config_impl(
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote, const DashboardContext& context);

// The commands, with the production context.
Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config();
Result<RepairQuorvaneSecurityResponse> repair_quorvane_security_config_with_request(
    std::optional<RepairQuorvaneSecurityRequest> request);

}  // namespace qa::dashboard
