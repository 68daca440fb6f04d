// Request records of the remote dashboard, health and security-repair commands.
#pragma once

#include <optional>
#include <string_view>

#include "qa/gateway/remote_connection.hpp"
#include "qa/record.hpp"

namespace qa::dashboard {

// Shared by the remote overview, service status, token statistics and security alerts commands.
struct LoadRemoteQuorvaneDashboardOverviewRequest {
    static constexpr std::string_view record_name = "LoadRemoteQuorvaneDashboardOverviewRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;

    template <class V>
    void visit(V& v) {
        connection.visit(v);
    }
};

struct LoadRemoteQuorvaneSystemHealthRequest {
    static constexpr std::string_view record_name = "LoadRemoteQuorvaneSystemHealthRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;

    template <class V>
    void visit(V& v) {
        connection.visit(v);
    }
};

struct RepairQuorvaneSecurityRequest {
    static constexpr std::string_view record_name = "RepairQuorvaneSecurityRequest";

    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("remote", remote);
    }
};

}  // namespace qa::dashboard
