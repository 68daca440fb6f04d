// The two token sources besides the status document: the session-log scan
// (a node script shipped inside the application) and the gateway's
// `usage.cost` method asked for the host's today and yesterday.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qa/dashboard/token_figures.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {

// The scan script's text, as compiled into the executable.
std::string_view session_log_token_scan_script();

Result<DashboardTokenStats> parse_token_stats_from_session_log_output(std::string_view text);

// Runs the scan with the local `node`, ended after `timings.session_log_scan_timeout`.
Result<DashboardTokenStats> load_token_stats_from_local_session_logs(const Timings& timings);
Result<DashboardTokenStats> load_token_stats_from_remote_session_logs(gateway::SshSession& session);

struct HostDates {
    std::string today;      // YYYY-MM-DD, the host's local date
    std::string yesterday;  // the calendar day before
};

Result<HostDates> parse_today_yesterday_from_date_output(std::string_view text);
Result<HostDates> resolve_local_dates(const Timings& timings);
Result<HostDates> resolve_remote_dates(gateway::SshSession& session);

// {"endDate":D,"mode":"gateway","startDate":D}
std::string usage_cost_params_json(std::string_view date);
Result<std::optional<std::uint64_t>> parse_usage_cost_total_tokens(std::string_view text);
Result<std::optional<std::uint64_t>> run_quorvane_usage_cost_for_date(std::string_view date, const Timings& timings);
Result<std::optional<std::uint64_t>> run_remote_quorvane_usage_cost_for_date(gateway::SshSession& session,
                                                                             std::string_view date);

// Today and yesterday (total always absent); the first failing step is the result.
Result<DashboardTokenStats> load_token_stats_from_local_quorvane_usage_cost(const Timings& timings);
Result<DashboardTokenStats> load_token_stats_from_remote_quorvane_usage_cost(gateway::SshSession& session);

}  // namespace qa::dashboard
