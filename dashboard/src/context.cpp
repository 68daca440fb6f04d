/*
 * Builds the release check's settings and hands out the one process-wide cache they point to.
 */
#include "qa/dashboard/context.hpp"

#include <cstdlib>

namespace qa::dashboard {

LatestReleaseCache& quorvane_latest_release_cache() {
    static LatestReleaseCache cache;
    return cache;
}

ReleaseCheckSettings production_release_check_settings() {
    // Read once per process: later changes to the variable have no effect, and an empty value
    // counts as unset.
    static const std::string base_url = [] {
        const char* configured = std::getenv(release_api_base_url_variable);
        return configured && *configured ? std::string(configured) : std::string(default_release_api_base_url);
    }();
    return ReleaseCheckSettings{base_url, {}, &quorvane_latest_release_cache()};
}

}  // namespace qa::dashboard
