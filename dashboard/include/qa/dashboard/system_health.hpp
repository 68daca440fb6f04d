// Processor, memory and root-disk use of this machine or of a remote host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/requests.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/platform/system_info.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::dashboard {

struct LoadQuorvaneSystemHealthResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneSystemHealthResponse";

    std::uint8_t cpu_usage = 0;
    std::uint8_t ram_usage = 0;
    std::uint8_t disk_usage = 0;
    std::optional<std::string> source_error;

    template <class V>
    void visit(V& v) {
        v("cpuUsage", cpu_usage);
        v("ramUsage", ram_usage);
        v("diskUsage", disk_usage);
        v("sourceError", source_error);
    }
};

// Percentages 0 to 100 (a figure that cannot be read is 0).
struct HostUsage {
    std::uint8_t cpu = 0;
    std::uint8_t ram = 0;
    std::uint8_t disk = 0;
};

// `part` of `whole` in percent, rounded half away from zero, held within 0..100; 0 when `whole` is 0.
std::uint8_t percent_clamped(double part, double whole);
std::uint8_t percent_clamped(double percent);

// Used share of total memory (total minus available, not below 0).
std::uint8_t memory_usage_percent(std::uint64_t total, std::uint64_t available);

// The disk mounted at "/" (else the first disk listed); 0 without disks.
std::uint8_t resolve_storage_usage_percent(const std::vector<platform::DiskInfo>& disks);

// Reads this machine: processor use between two readings `timings.cpu_sample_interval` apart.
HostUsage local_host_usage(const Timings& timings, const Clock& clock);

// scripts/remote/system_health.sh, which samples /proc and df on a remote host.
gateway::RemoteScript remote_health_script();
// The value of "KEY=<integer>" (first line that reads), held within 0..100.
std::optional<std::uint8_t> parse_remote_health_line(std::string_view output, std::string_view key);
// Runs the script over the caller's session; failures go to `source_error` and give 0, 0, 0.
HostUsage load_remote_system_health_via_ssh(gateway::SshSession& session, std::optional<std::string>& source_error);

LoadQuorvaneSystemHealthResponse load_quorvane_system_health_impl(const DashboardContext& context);
Result<LoadQuorvaneSystemHealthResponse> load_quorvane_remote_system_health_impl(
    const LoadRemoteQuorvaneSystemHealthRequest& request);

// The commands, with the production context.
LoadQuorvaneSystemHealthResponse load_quorvane_system_health();
Result<LoadQuorvaneSystemHealthResponse> load_quorvane_remote_system_health(
    const LoadRemoteQuorvaneSystemHealthRequest& request);

}  // namespace qa::dashboard
