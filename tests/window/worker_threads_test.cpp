#include "worker_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qa::platform::window {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreads, RunsAsManyBlockingJobsAtOnceAsThereAre) {
    // Every job waits until all of them run: with any limit below 40 this never ends.
    WorkerThreads workers;
    constexpr int jobs = 40;
    std::mutex mutex;
    std::condition_variable all_running;
    int running = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(workers.submit([&] {
            std::unique_lock lock(mutex);
            ++running;
            all_running.notify_all();
            all_running.wait_for(lock, 10s, [&] { return running == jobs; });
            ++finished;
        }));
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(all_running.wait_for(lock, 10s, [&] { return running == jobs; })) << running << " of " << jobs;
    lock.unlock();
    while (finished < jobs) std::this_thread::sleep_for(1ms);
}

TEST(WorkerThreads, ReusesIdleThreadsAndLetsThemGo) {
    WorkerThreads workers(200ms);
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(workers.submit([&] { ++done; }));
        while (done <= i) std::this_thread::sleep_for(100us);
        // Gives the thread time to turn idle again before the next job arrives.
        std::this_thread::sleep_for(2ms);
    }
    // A new thread per job would leave dozens alive (each idles for 200 ms).
    EXPECT_LE(workers.thread_count(), 5) << "sequential jobs did not reuse idle threads";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (workers.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(workers.thread_count(), 0) << "idle threads never ended";
}

TEST(WorkerThreads, SurvivesAJobThatThrows) {
    WorkerThreads workers;
    std::atomic<bool> after{false};
    ASSERT_TRUE(workers.submit([] { throw std::runtime_error("x"); }));
    ASSERT_TRUE(workers.submit([&] { after = true; }));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!after && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace qa::platform::window
