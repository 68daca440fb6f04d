// What the dashboard's operations wait on and take time from, and where the
// latest-release check asks. The commands run with the production values;
// tests shorten the bounds, move the clock and point the release check at a
// server of their own. Nothing a request carries can change any of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qa/clock.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {

struct LatestReleaseCacheEntry {
    std::optional<std::string> latest_version;  // absent when the reply named none
    std::chrono::system_clock::time_point fetched_at;
};

// The latest release found, shared by every dashboard command. The lock is
// held only to read or replace the entry, never while a request runs.
class LatestReleaseCache {
public:
    std::optional<LatestReleaseCacheEntry> read() const {
        std::lock_guard lock(mutex_);
        return entry_;
    }
    void store(LatestReleaseCacheEntry entry) {
        std::lock_guard lock(mutex_);
        entry_ = std::move(entry);
    }

private:
    mutable std::mutex mutex_;
    std::optional<LatestReleaseCacheEntry> entry_;
};

// The process-wide cache: empty at start, never cleared.
LatestReleaseCache& quorvane_latest_release_cache();

struct ReleaseCheckSettings {
    // Scheme and host of the code-hosting service's API, without a final slash.
    std::string api_base_url;
    // Certificates to trust instead of the system's roots (tests only); empty: the system's.
    std::string ca_file;
    LatestReleaseCache* cache = nullptr;
};

inline constexpr std::string_view default_release_api_base_url = "https://api.github.com";
// Read once, at the first check: lets the headless checks point the release
// check at a closed local port so they never reach the network.
inline constexpr const char* release_api_base_url_variable = "QUORVANE_ASSISTANT_RELEASE_API_URL";

// The compiled-in API host (or the variable above) and the process-wide cache.
ReleaseCheckSettings production_release_check_settings();

struct DashboardContext {
    std::shared_ptr<const Timings> timings = production_timings();
    std::shared_ptr<const Clock> clock = system_clock();
    ReleaseCheckSettings release = production_release_check_settings();
};

}  // namespace qa::dashboard
