// A clock that tests move by hand. A pause an operation makes (sleep_for)
// passes at once and moves both clocks by its length, so step pauses, retry
// waits and cache ages are checked without waiting; the pauses are recorded
// for tests that check them.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qa/clock.hpp"

namespace qa::test {

class ManualClock final : public Clock {
public:
    // 2026-01-02 03:04:05 UTC, a wall time that no test depends on by accident.
    explicit ManualClock(std::chrono::system_clock::time_point start =
                             std::chrono::system_clock::time_point{std::chrono::seconds{1767323045}})
        : wall_(start) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    void sleep_for(std::chrono::milliseconds pause) const override {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(pause);
            wall_ += pause;
            steady_ += pause;
        }
        // Lets other threads run, as a real pause would.
        std::this_thread::yield();
    }

    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        wall_ += by;
        steady_ += by;
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::chrono::system_clock::time_point wall_;
    mutable std::chrono::steady_clock::time_point steady_{};
    mutable std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace qa::test
