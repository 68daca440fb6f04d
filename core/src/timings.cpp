/*
 * Shares one Timings object process-wide and words durations: 2000 ms becomes "2 s", 1500 stays
 * "1500 ms", 0 gives "0 s".
 */
#include "qa/timings.hpp"

namespace qa {

std::shared_ptr<const Timings> production_timings() {
    static const auto timings = std::make_shared<const Timings>();
    return timings;
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace qa
