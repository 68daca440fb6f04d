/*
 * Reports whether the gateway runs, on this machine or over SSH, as a flat service status. Each
 * loader notes the time, probes the gateway and gives the probe to answer_from_probe, which builds
 * an overview, has the latest version filled in and copies the result into the response. A failed
 * connection or probe is returned as an error, without a response.
 */
#include "qa/dashboard/service_status.hpp"

#include "qa/dashboard/latest_release.hpp"
#include "qa/gateway/ssh_session.hpp"

namespace qa::dashboard {

LoadQuorvaneDashboardOverviewResponse overview_from_gateway_probe(const RemoteGatewayStatusProbe& probe,
                                                                  std::uint64_t now_ms) {
    LoadQuorvaneDashboardOverviewResponse overview;
    // Either sign is enough, and both flags below take this one value.
    const bool reachable = probe.rpc_ok || probe.runtime_running;
    overview.gateway_reachable = reachable;
    overview.service_running = reachable;
    // The installed flag matters only when the gateway is not reachable: an installed service then
    // reads "degraded", an absent one "stopped".
    overview.service_status = reachable ? "running" : probe.service_installed ? "degraded" : "stopped";
    // The probe's own detail wins in either state; the fixed texts only fill in for a missing one.
    overview.service_detail = probe.service_detail ? *probe.service_detail
                              : reachable          ? "Gateway connected"
                                                   : "Gateway unavailable";
    overview.runtime_version = probe.runtime_version ? *probe.runtime_version : "N/A";
    overview.last_updated_ms = now_ms;
    return overview;
}

LoadQuorvaneDashboardServiceStatusResponse map_overview_to_service_status_response(
    const LoadQuorvaneDashboardOverviewResponse& overview) {
    // The values are matched to the members by position, so their order has to follow the
    // declaration of the response. Two swapped values of the same type would still compile.
    return LoadQuorvaneDashboardServiceStatusResponse{
        overview.service_status,    overview.service_running, overview.service_detail,
        overview.gateway_reachable, overview.runtime_version, overview.latest_runtime_version,
        overview.update_available,  overview.latency_ms,      overview.last_updated_ms,
        overview.source_error,
    };
}

namespace {

LoadQuorvaneDashboardServiceStatusResponse answer_from_probe(const RemoteGatewayStatusProbe& probe,
                                                             std::uint64_t started_ms,
                                                             const DashboardContext& context) {
    auto overview = overview_from_gateway_probe(probe, started_ms);
    // This has to come before the mapping, which copies the version fields; anything filled in
    // later would not reach the response.
    enrich_dashboard_response_with_latest_version(overview, context);
    return map_overview_to_service_status_response(overview);
}

}  // namespace

Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_dashboard_service_status_impl(
    const DashboardContext& context) {
    // Read before the probe, so last_updated_ms leaves out the time the probe takes.
    const std::uint64_t started_ms = unix_millis(*context.clock);
    auto probe = probe_local_gateway_status(*context.timings);
    if (!probe) return std::move(probe).take_error();
    return answer_from_probe(*probe, started_ms, context);
}

Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_remote_dashboard_service_status_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context) {
    // Here the time spent on connecting is left out of the stamp as well.
    const std::uint64_t started_ms = unix_millis(*context.clock);
    auto session = gateway::open_ssh_session(request.connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto probe = probe_remote_gateway_status(*session);
    if (!probe) return std::move(probe).take_error();
    return answer_from_probe(*probe, started_ms, context);
}

Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_dashboard_service_status() {
    return load_quorvane_dashboard_service_status_impl(DashboardContext{});
}

Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_remote_dashboard_service_status(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request) {
    return load_quorvane_remote_dashboard_service_status_impl(request, DashboardContext{});
}

}  // namespace qa::dashboard
