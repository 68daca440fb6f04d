#include "worker_threads.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qa::platform::window {

struct WorkerThreads::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::chrono::milliseconds idle_lifetime{};
    int threads = 0;
    int idle = 0;
    bool stopping = false;
};

namespace {

void work(std::shared_ptr<WorkerThreads::State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->queue.empty()) {
            ++state->idle;
            const bool woken = state->wake.wait_for(lock, state->idle_lifetime,
                                                    [&] { return !state->queue.empty() || state->stopping; });
            --state->idle;
            if (!woken || (state->stopping && state->queue.empty())) break;
        }
        auto job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own call; a fault that escapes it must not take the process down.
        }
        job = nullptr;
        lock.lock();
    }
    --state->threads;
}

}  // namespace

WorkerThreads::WorkerThreads(std::chrono::milliseconds idle_lifetime) : state_(std::make_shared<State>()) {
    state_->idle_lifetime = idle_lifetime;
}

WorkerThreads::~WorkerThreads() {
    // Busy threads keep the shared state alive and finish their job; idle ones leave now.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
}

bool WorkerThreads::submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    // Jobs already queued take idle threads first; start one more when they are all spoken for.
    if (state_->idle >= static_cast<int>(state_->queue.size())) {
        // Woken after the lock is let go, the thread finds the mutex free instead of waiting on it at once.
        lock.unlock();
        state_->wake.notify_one();
        return true;
    }
    try {
        std::thread(work, state_).detach();
        ++state_->threads;
    } catch (const std::system_error&) {
        if (state_->threads == 0) {
            state_->queue.pop_back();
            return false;
        }
        // Running threads will reach the job once their current one is done.
    }
    return true;
}

int WorkerThreads::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace qa::platform::window
