// The pool of blocking workers that asynchronous commands run their
// operations on. Threads are made on demand, up to a large limit, because
// single operations may hold their thread for minutes (SSH work with long
// time-outs) while a dashboard starts several reads at once; idle threads
// leave after a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qa::app {

// Why a worker gave no result: its operation escaped with an exception (a
// "panic": an unexpected fault, not an error text), or it never ran because
// the pool was shutting down.
struct JoinFailure {
    enum class Cause { panic_with_message, panic, cancelled };
    std::uint64_t task_id = 0;
    Cause cause = Cause::panic;
    std::string message;

    std::string text() const;
};

// What an escaped exception says, if it carries text.
std::optional<std::string> panic_message(std::exception_ptr fault);

class BlockingPool {
public:
    struct Task {
        std::uint64_t id;
        std::function<void()> run;
        std::function<void(std::uint64_t)> cancel;
    };

    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // The process-wide pool, made on first use and never destroyed: detached
    // commands may still be running when the process ends.
    static BlockingPool& shared();

    // Runs `work` on a worker and hands its result, or the join failure, to
    // `done` on that worker. After shutdown, `done` gets a cancellation at once.
    template <class R>
    void spawn(std::function<R()> work, std::function<void(std::variant<R, JoinFailure>)> done) {
        const auto id = next_task_id();
        submit(Task{
            id,
            [id, work = std::move(work), done]() mutable {
                std::optional<R> result;
                std::exception_ptr fault;
                try {
                    result.emplace(work());
                } catch (...) {
                    fault = std::current_exception();
                }
                work = nullptr;  // captured arguments are released before the answer
                if (result) {
                    done(std::move(*result));
                } else {
                    auto message = panic_message(fault);
                    done(JoinFailure{id, message ? JoinFailure::Cause::panic_with_message : JoinFailure::Cause::panic,
                                     message.value_or("")});
                }
            },
            [done](std::uint64_t task) {
                done(JoinFailure{task, JoinFailure::Cause::cancelled, {}});
            },
        });
    }

    // Refuses new work, cancels queued work and waits for running workers.
    void shutdown();

    std::size_t thread_count() const;

private:
    static std::uint64_t next_task_id();
    void submit(Task task);
    void worker_loop();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_gone_;
    std::deque<Task> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace qa::app
