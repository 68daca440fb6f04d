#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "qa/app_handle.hpp"

namespace qa {
namespace {

using namespace std::chrono_literals;

// Waits for the handle's jobs on a thread of its own, so a count that never
// drops fails the test instead of hanging it (the waiter is then left behind).
bool jobs_end_within(const AppHandle& app, std::chrono::seconds limit) {
    auto idle = std::make_shared<std::promise<void>>();
    auto ended = idle->get_future();
    std::thread([jobs = app.jobs, idle] {
        jobs->wait_idle();
        idle->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

TEST(DetachedJobs, AJobThatEndsIsNoLongerCounted) {
    AppHandle app;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(spawn_detached(app, [&] { ran = true; }));
    EXPECT_TRUE(jobs_end_within(app, 10s));
    EXPECT_TRUE(ran);
}

TEST(DetachedJobs, AJobThatThrowsEndsAloneAndIsNoLongerCounted) {
    AppHandle app;
    ASSERT_TRUE(spawn_detached(app, [] { throw std::runtime_error("installer step exploded"); }));
    ASSERT_TRUE(spawn_detached(app, [] { throw 42; }));
    EXPECT_TRUE(jobs_end_within(app, 10s)) << "a job that threw still counts as running";

    // The process is still here and starts the next job.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(spawn_detached(app, [&] { ran = true; }));
    EXPECT_TRUE(jobs_end_within(app, 10s));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qa
