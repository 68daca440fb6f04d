// What an operation that takes the application handle may use: the event
// channel to the window, the application's folders, the count of detached
// long jobs (installations, inline logins) that outlive their command, and
// the clock and timings its waits come from.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "qa/clock.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is one serialised JSON value; the sink may be called from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class DetachedJobs {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void end() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

struct AppHandle {
    std::shared_ptr<EventSink> events;
    // Folder of the shipped resources (its `scripts` folder holds the resource scripts).
    std::filesystem::path resource_dir;
    // The application's local data folder.
    std::filesystem::path data_dir;
    std::shared_ptr<DetachedJobs> jobs = std::make_shared<DetachedJobs>();
    std::shared_ptr<const Clock> clock = system_clock();
    std::shared_ptr<const Timings> timings = production_timings();

    void emit(std::string_view event, std::string payload_json) const {
        if (events) events->emit(event, std::move(payload_json));
    }
};

// Starts a thread that nobody joins; it counts as running until `job` returns
// or throws. A job that throws (memory that ran out, say) ends alone, and
// `on_fault` gets the fault's text, so that a job that owes an ending event
// can still send it. Fails with the system's text when no thread can be
// created.
inline Result<void> spawn_detached(const AppHandle& app, std::function<void()> job,
                                   std::function<void(std::string_view cause)> on_fault = {}) {
    auto jobs = app.jobs;
    jobs->begin();
    try {
        std::thread([jobs, job = std::move(job), on_fault = std::move(on_fault)] {
            // An exception leaving a thread would end the whole application
            // (and every other job with it); a fault ends this job alone.
            try {
                job();
            } catch (...) {
                const char* cause = "unexpected fault";
                try {
                    throw;
                } catch (const std::exception& fault) {
                    cause = fault.what();
                } catch (...) {
                }
                std::fprintf(stderr, "quorvane-assistant: a background job failed: %s\n", cause);
                try {
                    if (on_fault) on_fault(cause);
                } catch (...) {
                }
            }
            jobs->end();
        }).detach();
    } catch (const std::exception& e) {
        // No thread could be made, or no memory for one.
        jobs->end();
        return fail(e.what());
    }
    return {};
}

}  // namespace qa
