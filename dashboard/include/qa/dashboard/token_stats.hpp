// The dashboard's token card: several sources asked in a fixed order, each
// later one filling only the figures the earlier ones left open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

struct LoadQuorvaneDashboardTokenStatsResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneDashboardTokenStatsResponse";

    std::optional<std::uint64_t> tokens_today;
    std::optional<std::uint64_t> tokens_yesterday;
    std::optional<std::uint64_t> tokens_total;
    std::uint64_t last_updated_ms = 0;
    std::optional<std::string> source_error;

    template <class V>
    void visit(V& v) {
        v("tokensToday", tokens_today);
        v("tokensYesterday", tokens_yesterday);
        v("tokensTotal", tokens_total);
        v("lastUpdatedMs", last_updated_ms);
        v("sourceError", source_error);
    }
};

Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_dashboard_token_stats_impl(
    const DashboardContext& context);
Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_remote_dashboard_token_stats_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context);

// The commands, with the production context.
Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_dashboard_token_stats();
Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_remote_dashboard_token_stats(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request);

}  // namespace qa::dashboard
