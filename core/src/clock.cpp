/*
 * Provides one shared Clock backed by the system's clocks, turns a Clock's wall time into whole
 * Unix milliseconds or seconds, and issues increasing ids from it.
 */
#include "qa/clock.hpp"

#include <algorithm>
#include <thread>

namespace qa {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds pause) const override {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

std::uint64_t unix_millis(const Clock& clock) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    // A time before 1970 gives 0; cast to unsigned, a negative count would wrap to a huge number.
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

std::uint64_t unix_seconds(const Clock& clock) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::int64_t MillisecondIds::next(const Clock& clock) {
    const auto now = static_cast<std::int64_t>(unix_millis(clock));
    std::int64_t previous = last_issued_.load();
    std::int64_t issued = 0;
    do {
        // Ids rise even when the clock stands still or steps back: with 1000 issued last and now
        // at 998, this gives 1001. A failed exchange reloads previous, so the next round builds on
        // the other thread's id.
        issued = std::max(now, previous + 1);
    } while (!last_issued_.compare_exchange_weak(previous, issued));
    return issued;
}

}  // namespace qa
