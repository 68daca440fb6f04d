// The dashboard's service card: the gateway probe and the latest-release
// check, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/gateway_probe.hpp"
#include "qa/dashboard/overview_record.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

// The service part of the overview record. Every field has the name and type it has there, so the
// mapping can copy them one by one. The texts have no defaults here: a default-constructed
// response has an empty status, not "stopped".
struct LoadQuorvaneDashboardServiceStatusResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneDashboardServiceStatusResponse";

    std::string service_status;
    bool service_running = false;
    std::string service_detail;
    bool gateway_reachable = false;
    std::string runtime_version;
    std::optional<std::string> latest_runtime_version;
    bool update_available = false;
    std::optional<std::uint64_t> latency_ms;
    std::uint64_t last_updated_ms = 0;
    std::optional<std::string> source_error;

    // The keys equal the overview's keys for the same figures, so a reader of one record can read
    // these from the other. Rename them in both places.
    template <class V>
    void visit(V& v) {
        v("serviceStatus", service_status);
        v("serviceRunning", service_running);
        v("serviceDetail", service_detail);
        v("gatewayReachable", gateway_reachable);
        v("runtimeVersion", runtime_version);
        v("latestRuntimeVersion", latest_runtime_version);
        v("updateAvailable", update_available);
        v("latencyMs", latency_ms);
        v("lastUpdatedMs", last_updated_ms);
        v("sourceError", source_error);
    }
};

// The overview record filled from the probe alone (everything else empty).
LoadQuorvaneDashboardOverviewResponse overview_from_gateway_probe(const RemoteGatewayStatusProbe& probe,
                                                                  std::uint64_t now_ms);

// Reads the overview without changing it, so the release check must have completed that record
// before this call for its version and update flag to reach the card.
LoadQuorvaneDashboardServiceStatusResponse map_overview_to_service_status_response(
    const LoadQuorvaneDashboardOverviewResponse& overview);

// Callers have two places to look for trouble: the error of the Result, and the source error
// inside a response that did arrive.
Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_dashboard_service_status_impl(
    const DashboardContext& context);
// The request holds nothing but the connection.
Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_remote_dashboard_service_status_impl(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request, const DashboardContext& context);

// The commands, with the production context.
Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_dashboard_service_status();
Result<LoadQuorvaneDashboardServiceStatusResponse> load_quorvane_remote_dashboard_service_status(
    const LoadRemoteQuorvaneDashboardOverviewRequest& request);

}  // namespace qa::dashboard
