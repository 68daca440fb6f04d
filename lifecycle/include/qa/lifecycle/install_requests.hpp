/*
 * Carries the arguments and the answer of the local and remote install commands. Each record hands
 * its keys and fields to a visitor in a fixed order. The answer names the run, whose progress then
 * arrives as install events.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/gateway/remote_connection.hpp"
#include "qa/record.hpp"

namespace qa::lifecycle {

struct StartInstallRequest {
    static constexpr std::string_view record_name = "StartInstallRequest";

    std::optional<std::string> target_os;
    // Only text that lower-cases to exactly "mock" gives a simulated run: "MOCK" does, while "
    // mock" or no value means a real one.
    std::optional<std::string> mode;
    // Accepted for compatibility and ignored.
    std::optional<std::string> script_id;

    template <class V>
    void visit(V& v) {
        v("targetOs", target_os);
        v("mode", mode);
        v("scriptId", script_id);
    }
};

// The connection fields lie flat beside `targetOs`, in this order.
struct StartRemoteInstallRequest {
    static constexpr std::string_view record_name = "StartRemoteInstallRequest";

    std::optional<std::string> target_os;
    gateway::RemoteQuorvaneConnectionRequest connection;

    template <class V>
    void visit(V& v) {
        v("targetOs", target_os);
        // Visited directly, not under a key, which keeps the fields flat.
        connection.visit(v);
    }
};

struct StartInstallResponse {
    static constexpr std::string_view record_name = "StartInstallResponse";

    std::string run_id;
    std::string target_os;
    std::string mode;
    std::string script_path;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("targetOs", target_os);
        v("mode", mode);
        v("scriptPath", script_path);
    }
};

}  // namespace qa::lifecycle
