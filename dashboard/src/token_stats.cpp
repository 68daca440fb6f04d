/*
 * Builds the dashboard's token answer by merging several sources into one set of figures. The
 * status document comes first, then the session logs, and usage.cost is asked only if both left
 * the figures empty. A source that fails adds its message to a shared error text and the next one
 * is still tried, so an answer can carry figures and errors together. The local and remote loaders
 * follow the same order, but the remote one first needs an SSH session and fails outright without
 * it.
 */
#include "qa/dashboard/token_stats.hpp"

#include <nlohmann/json.hpp>

#include "bounded_runs.hpp"
#include "qa/dashboard/gateway_probe.hpp"
#include "qa/dashboard/status_document.hpp"
#include "qa/dashboard/token_figures.hpp"
#include "qa/dashboard/token_sources.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/ssh_session.hpp"

namespace qa::dashboard {
namespace {

// Joins the merged figures with the time the load began and the collected source errors, if there
// were any.
LoadQuorvaneDashboardTokenStatsResponse answer(const DashboardTokenStats& figures, std::uint64_t started_ms,
                                               std::optional<std::string> source_error) {
    return LoadQuorvaneDashboardTokenStatsResponse{figures.today, figures.yesterday, figures.total, started_ms,
                                                   std::move(source_error)};
}

// Merges two parts of one status document, usage before sessions. The clock is read again here, so
// the sessions are judged against the time after the status command ran, not the start of the
// load.
void fill_from_document(DashboardTokenStats& figures, const nlohmann::json& document, const Clock& clock) {
    figures.fill_from(extract_token_stats_from_status_usage(document));
    figures.fill_from(extract_token_stats_from_status_sessions(document, unix_millis(clock)));
}

}  // namespace

Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_dashboard_token_stats_impl(
    const DashboardContext& context) {
    // The context must carry both timings and a clock, as they are dereferenced without a test.
    const Timings& timings = *context.timings;
    // Taken before any source is asked, so the reported time does not move with slow commands.
    const std::uint64_t started_ms = unix_millis(*context.clock);
    DashboardTokenStats figures;
    std::optional<std::string> source_error;

    auto output = run_quorvane_bounded(gateway::status_all_usage_json_arguments(), timings.gateway_status_timeout);
    // A command that failed and output that could not be parsed get different messages; either way
    // the load goes on to the session logs.
    if (!output) {
        gateway::append_source_error(source_error, "failed to load Quorvane usage status snapshot: " + output.error());
    } else if (auto document = gateway::parse_json_prefix_from_output(*output); !document) {
        gateway::append_source_error(source_error,
                                     "failed to load Quorvane usage status snapshot: failed to parse "
                                     "local Quorvane status JSON: " +
                                         document.error());
    } else {
        fill_from_document(figures, *document, *context.clock);
    }

    // Asked even when the status document already gave figures, since it may hold counts that the
    // document lacks.
    if (auto logs = load_token_stats_from_local_session_logs(timings)) {
        figures.fill_from(*logs);
    } else {
        gateway::append_source_error(source_error, "failed to summarize Quorvane session logs: " + logs.error());
    }

    // Always asked, as the last resort below depends on it; its failure is no
    // failure of the token figures and is not reported.
    auto probe = probe_local_gateway_status(timings);
    // Either sign of life is enough: with runtime_running false and rpc_ok true the call is still
    // made. If the probe itself failed, usage.cost is skipped and the figures stay empty.
    if (figures.empty() && probe && (probe->runtime_running || probe->rpc_ok)) {
        if (auto cost = load_token_stats_from_local_quorvane_usage_cost(timings)) {
            figures.fill_from(*cost);
        } else {
            gateway::append_source_error(source_error, "failed to query Quorvane usage.cost summary: " + cost.error());
        }
    }
    return answer(figures, started_ms, std::move(source_error));
}

Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_remote_dashboard_token_stats_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context) {
    const std::uint64_t started_ms = unix_millis(*context.clock);
    // Every remote source needs this session, so failing to open it is an error of the whole load
    // and not a note in the answer.
    auto session = gateway::open_ssh_session(request.connection, gateway::dashboard_ssh_timeout);
    if (!session) return std::move(session).take_error();
    DashboardTokenStats figures;
    std::optional<std::string> source_error;

    if (auto payload = load_remote_status_usage_payload(*session)) {
        // A payload can bring a note along with a usable document; the note is reported and the
        // document is still merged.
        if (payload->note) gateway::append_source_error(source_error, *payload->note);
        fill_from_document(figures, payload->document, *context.clock);
    } else {
        gateway::append_source_error(source_error,
                                     "failed to load remote Quorvane usage status snapshot: " + payload.error());
    }

    if (auto logs = load_token_stats_from_remote_session_logs(*session)) {
        figures.fill_from(*logs);
    } else {
        gateway::append_source_error(source_error, "failed to summarize remote Quorvane session logs: " + logs.error());
    }

    // Unlike the local loader, this one does not probe the gateway first, so a gateway that cannot
    // answer shows up as a usage.cost error in the answer.
    if (figures.empty()) {
        if (auto cost = load_token_stats_from_remote_quorvane_usage_cost(*session)) {
            figures.fill_from(*cost);
        } else {
            gateway::append_source_error(source_error,
                                         "failed to query remote Quorvane usage.cost summary: " + cost.error());
        }
    }
    return answer(figures, started_ms, std::move(source_error));
}

// Runs the local load with a default context; the form above takes the clock and timings from its
// caller.
Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_dashboard_token_stats() {
    return load_quorvane_dashboard_token_stats_impl(DashboardContext{});
}

Result<LoadQuorvaneDashboardTokenStatsResponse> load_quorvane_remote_dashboard_token_stats(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request) {
    return load_quorvane_remote_dashboard_token_stats_impl(request, DashboardContext{});
}

}  // namespace qa::dashboard
