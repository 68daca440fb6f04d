#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "blocking_pool.hpp"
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

TEST(DetachedJobs, AFaultIsHandedToTheJobsOwnHandlerWithItsText) {
    AppHandle app;
    auto cause = std::make_shared<std::promise<std::string>>();
    ASSERT_TRUE(spawn_detached(
        app, [] { throw std::bad_alloc(); }, [cause](std::string_view text) { cause->set_value(std::string(text)); }));
    auto told = cause->get_future();
    ASSERT_EQ(told.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(told.get(), "std::bad_alloc");
    EXPECT_TRUE(jobs_end_within(app, 10s));
}

// An answer that cannot be delivered (memory that ran out while it was
// encoded) is lost alone: the worker, the pool and the application go on.
TEST(BlockingPoolFaults, AnAnswerThatCannotBeDeliveredEndsThatTaskAlone) {
    app::BlockingPool pool(1);
    pool.spawn<int>([] { return 1; }, [](const std::variant<int, app::JoinFailure>&) { throw std::bad_alloc(); });
    auto next = std::make_shared<std::promise<int>>();
    pool.spawn<int>([] { return 2; },
                    [next](std::variant<int, app::JoinFailure> result) {
                        next->set_value(std::holds_alternative<int>(result) ? std::get<int>(result) : -1);
                    });
    auto answered = next->get_future();
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answered.get(), 2);
}

}  // namespace
}  // namespace qa
