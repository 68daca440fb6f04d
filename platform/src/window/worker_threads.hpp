// Threads on which bridge calls run, so the window's thread never waits for
// a command. A synchronous command may block for minutes (an SSH session, an
// installer script), so there is no upper bound: a call that finds no idle
// thread gets a new one, and a thread left idle for a while ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qa::platform::window {

class WorkerThreads {
public:
    explicit WorkerThreads(std::chrono::milliseconds idle_lifetime = std::chrono::seconds(30));
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `job` on some worker thread. Fails only when no thread can be
    // created and none is idle; the job is then not run.
    bool submit(std::function<void()> job);

    // Threads alive right now, busy or idle (for tests).
    int thread_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qa::platform::window
