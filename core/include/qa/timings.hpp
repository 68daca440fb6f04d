// Every pause and bound an operation waits on, in one record whose defaults
// are the production values. Operations read them from the application handle
// (or take the record as a parameter); tests pass shorter ones, so nothing in
// a test waits for seconds and no bound is hidden in a function body.
//
// A subsystem that needs a new wait adds its field here, with its production
// value and a line on what waits on it.
#pragma once

#include <chrono>
#include <memory>

namespace qa {

struct Timings {
    using ms = std::chrono::milliseconds;

    // Dashboard reads of the local gateway tool (`gateway status`, `status --all ...`).
    ms gateway_status_timeout{std::chrono::seconds{30}};
    // The session-log token scan run by `node`.
    ms session_log_scan_timeout{std::chrono::seconds{60}};
    // Each step of the `usage.cost` token source (local dates, one call per day).
    ms usage_cost_timeout{std::chrono::seconds{20}};
    // Each attempt of the local security repair (`security audit ... --fix`).
    ms security_repair_timeout{std::chrono::minutes{2}};
    // The whole request of the latest-release check.
    ms release_request_timeout{std::chrono::seconds{4}};
    // Between the two processor readings of the local system health.
    ms cpu_sample_interval{std::chrono::milliseconds{200}};
    // How long the latest gateway release found stays the answer.
    ms release_cache_ttl{std::chrono::minutes{30}};
    // How long a channel registration (`quorvane channels add`) may run before it is ended.
    ms channel_registration_timeout{std::chrono::minutes{2}};
};

// The production values; one shared instance.
std::shared_ptr<const Timings> production_timings();

}  // namespace qa
