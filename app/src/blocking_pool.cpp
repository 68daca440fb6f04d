/*
 * Queues tasks under one mutex and drains them with detached workers. A submitted task wakes a
 * waiting worker, starts a thread or stays queued for a busy one, and workers take tasks in order
 * with the lock released while they run. Both thread counts change under that mutex only, and
 * shutdown waits for the count to reach zero because detached threads cannot be joined.
 */
#include "blocking_pool.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "qa/record_json.hpp"

namespace qa::app {

std::string JoinFailure::text() const {
    const auto id = std::to_string(task_id);
    switch (cause) {
        case Cause::panic_with_message:
            return "task " + id + " panicked with message " + record_json::debug_quoted(message);
        case Cause::panic: return "task " + id + " panicked";
        case Cause::cancelled: return "task " + id + " was cancelled";
    }
    return "task " + id + " panicked";
}

// The fault must not be null. A null char pointer gives an empty message, which still counts as a
// message; other types give none.
std::optional<std::string> panic_message(std::exception_ptr fault) {
    try {
        std::rethrow_exception(std::move(fault));
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return std::string(text ? text : "");
    } catch (...) {
        return std::nullopt;
    }
}

// A limit of 0 becomes 1, or a task would stay queued with no worker to take it.
BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

BlockingPool& BlockingPool::shared() {
    static auto* pool = new BlockingPool();
    return *pool;
}

std::uint64_t BlockingPool::next_task_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void BlockingPool::submit(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        task.cancel(task.id);
        return;
    }
    queue_.push_back(std::move(task));
    // The queue already holds the new task, and a notified worker counts as idle until it gets the
    // lock. So with 1 idle and 2 queued, 1 > 1 fails and a thread is made for the second task.
    if (idle_ > queue_.size() - 1) {
        work_ready_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        try {
            std::thread([this] { worker_loop(); }).detach();
        } catch (const std::exception&) {
            // No thread could be made, or no memory for one.
            --threads_;
            // A queued task still runs on an existing worker; with none left it is cancelled.
            if (threads_ == 0) {
                // The lock was held since the push, so the last task is the one just submitted.
                auto orphan = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                orphan.cancel(orphan.id);
            }
        }
    }
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            const bool woke = work_ready_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
        }
        if (queue_.empty()) break;  // stopping with nothing queued
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // `run` turns the work's faults into answers; only delivering the
        // answer can still throw (memory that ran out), and that must not
        // end the application.
        try {
            task.run();
        } catch (...) {
        }
        lock.lock();
    }
    if (--threads_ == 0) all_gone_.notify_all();
}

// Must not run on a worker of this pool, which would wait for itself. The queue is emptied under
// the lock but cancelled outside it, as a callback may call the pool again.
void BlockingPool::shutdown() {
    std::deque<Task> cancelled;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cancelled.swap(queue_);
        work_ready_.notify_all();
    }
    for (auto& task : cancelled) task.cancel(task.id);
    std::unique_lock lock(mutex_);
    all_gone_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

}  // namespace qa::app
