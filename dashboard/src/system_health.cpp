/*
 * Measures processor, memory and disk use as whole percentages from 0 to 100. The local path works
 * from a platform snapshot and two readings of the processor times; the remote path runs a script
 * over SSH and reads its CPU=, RAM= and DISK= lines. A remote figure that cannot be read becomes
 * 0, and a script that fails to run or ends with an error also leaves its reason in source_error.
 */
#include "qa/dashboard/system_health.hpp"

#include <charconv>
#include <cmath>

#include "qa/dashboard/local_system_info.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

// Takes a whole decimal number with at most one sign: "+5" and "-5" pass, while "", "12.5" and
// "+-5" give nothing.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is removed by hand. The check for a
    // second sign is needed because the rest of "+-5" would otherwise be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code covers missing digits and numbers too large for 64 bits; the end position
    // covers trailing text, as in "42%".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::uint8_t percent_clamped(double percent) {
    // NaN and infinity have to be caught before the cast, as converting a value that does not fit
    // the integer type is undefined.
    if (!std::isfinite(percent) || percent <= 0.0) return 0;
    const double rounded = std::round(percent);
    // The limit is tested after rounding, so 99.5 gives 100 and 0.4 gives 0.
    return rounded >= 100.0 ? 100 : static_cast<std::uint8_t>(rounded);
}

std::uint8_t percent_clamped(double part, double whole) {
    if (whole <= 0.0) return 0;
    return percent_clamped(part / whole * 100.0);
}

std::uint8_t memory_usage_percent(std::uint64_t total, std::uint64_t available) {
    if (total == 0) return 0;
    // An available figure above the total would wrap around in unsigned arithmetic, so it counts
    // as nothing used. A total of 16 with 4 available gives 12 used, which is 75 percent.
    const std::uint64_t used = available >= total ? 0 : total - available;
    return percent_clamped(static_cast<double>(used), static_cast<double>(total));
}

// Only the disk picked by system_disk counts, not the sum of all disks. Without such a disk the
// result is 0.
std::uint8_t resolve_storage_usage_percent(const std::vector<platform::DiskInfo>& disks) {
    const platform::DiskInfo* disk = system_disk(disks);
    if (disk == nullptr) return 0;
    return memory_usage_percent(disk->total_bytes, disk->available_bytes);
}

HostUsage local_host_usage(const Timings& timings, const Clock& clock) {
    // Two readings of the processor times at least this far apart: two
    // readings in a row often fall within one clock tick and say nothing.
    const auto before = platform::read_cpu_times();
    clock.sleep_for(timings.cpu_sample_interval);
    // Taking the snapshot between the two readings adds its own duration to the span they cover.
    const auto snapshot = platform::read_system_info();
    const auto after = platform::read_cpu_times();

    HostUsage usage;
    // If either reading is missing, the snapshot's own figure is used, provided it has one.
    if (before && after) {
        usage.cpu = percent_clamped(platform::cpu_usage_percent(*before, *after));
    } else if (snapshot.cpu_usage_percent) {
        usage.cpu = percent_clamped(*snapshot.cpu_usage_percent);
    }
    usage.ram = memory_usage_percent(snapshot.total_memory_bytes, snapshot.available_memory_bytes);
    // The snapshot has measured every disk already; a second pass would
    // stat each mount again, network ones included.
    usage.disk = resolve_storage_usage_percent(snapshot.disks);
    return usage;
}

gateway::RemoteScript remote_health_script() {
    return gateway::embedded_remote_script("health", "system_health.sh", gateway::remote_scripts::system_health());
}

// The first line that has the key and a readable number wins. With "CPU=abc" followed by "CPU=42"
// the first is passed over and the result is 42.
std::optional<std::uint8_t> parse_remote_health_line(std::string_view output, std::string_view key) {
    const std::string prefix = std::string(key) + "=";
    for (const std::string& whole : output_lines(output)) {
        const std::string_view line = trim_white_space(whole);
        if (!line.starts_with(prefix)) continue;
        auto value = signed_decimal(trim_white_space(line.substr(prefix.size())));
        if (!value) continue;
        // Clamping before the cast keeps the value within eight bits: 130 becomes 100 and -3
        // becomes 0.
        return static_cast<std::uint8_t>(*value < 0 ? 0 : *value > 100 ? 100 : *value);
    }
    return std::nullopt;
}

HostUsage load_remote_system_health_via_ssh(gateway::SshSession& session, std::optional<std::string>& source_error) {
    auto capture = gateway::run_remote_script(session, remote_health_script());
    if (!capture) {
        gateway::append_source_error(source_error, "failed to read remote system health: " + capture.error());
        return {};
    }
    if (capture->exit_status != 0) {
        gateway::append_source_error(source_error,
                                     ended_command_failure("failed to read remote system health", capture->exit_status,
                                                           capture->stderr_text, ". "));
        return {};
    }
    const auto& out = capture->stdout_text;
    // Each key is looked up separately, so a missing line sets only its own figure to 0.
    return HostUsage{parse_remote_health_line(out, "CPU").value_or(0), parse_remote_health_line(out, "RAM").value_or(0),
                     parse_remote_health_line(out, "DISK").value_or(0)};
}

LoadQuorvaneSystemHealthResponse load_quorvane_system_health_impl(const DashboardContext& context) {
    const HostUsage usage = local_host_usage(*context.timings, *context.clock);
    return LoadQuorvaneSystemHealthResponse{usage.cpu, usage.ram, usage.disk, std::nullopt};
}

Result<LoadQuorvaneSystemHealthResponse> load_quorvane_remote_system_health_impl(
    const LoadRemoteQuorvaneSystemHealthRequest& request) {
    auto session = gateway::open_ssh_session(request.connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    LoadQuorvaneSystemHealthResponse response;
    // Failures after the connection stands go into the response through this reference, and the
    // call still succeeds with zeros.
    const HostUsage usage = load_remote_system_health_via_ssh(*session, response.source_error);
    response.cpu_usage = usage.cpu;
    response.ram_usage = usage.ram;
    response.disk_usage = usage.disk;
    return response;
}

LoadQuorvaneSystemHealthResponse load_quorvane_system_health() {
    return load_quorvane_system_health_impl(DashboardContext{});
}

Result<LoadQuorvaneSystemHealthResponse> load_quorvane_remote_system_health(
    const LoadRemoteQuorvaneSystemHealthRequest& request) {
    return load_quorvane_remote_system_health_impl(request);
}

}  // namespace qa::dashboard
