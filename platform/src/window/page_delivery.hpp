// Everything the host sends the page, in the order the native side produced
// it: the answers of calls and the events. Events that are pending at once
// travel in one script of bounded size, and only a few scripts the page has
// not run yet are out at a time, so a page that falls behind gets full
// batches rather than a growing queue of scripts. A page that stops running
// them (a notice box it waits on, a hung script) makes the threads that emit
// wait once the pending events pass a bound; the window's thread never waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "bridge_protocol.hpp"
#include "qa/app_handle.hpp"

namespace qa::platform::window {

// Runs tasks on the thread that owns the window, in the order posted; may be
// called from any thread.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> task) = 0;
    // Whether the caller is the thread that runs the posted tasks.
    virtual bool is_current() const = 0;
};

// Runs a script in the page; called on the window's thread. `finished` is
// called once, on the window's thread, when the page has run the script (or
// when it never will: a runner whose page has gone does nothing and calls it
// at once).
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual void run_script(std::string script, std::function<void()> finished) = 0;
};

struct PageDeliveryLimits {
    // The most event bytes one script carries (one event more when a single
    // event is larger), so that the page gets its turns between two scripts:
    // timers, input, drawing.
    std::size_t batch_bytes = 256 * 1024;
    // Scripts handed to the page that it has not finished yet. With more than
    // one the page finds the next batch waiting when it finishes one.
    std::size_t scripts_in_flight = 2;
    // Event bytes waiting for the page beyond which an emitting thread waits.
    std::size_t pending_bytes = 16 * 1024 * 1024;
};

class PageDelivery : public EventSink, public std::enable_shared_from_this<PageDelivery> {
public:
    PageDelivery(std::shared_ptr<MainThread> main, std::shared_ptr<ScriptRunner> page, PageDeliveryLimits limits = {});

    // Any thread. Waits while too much is pending, unless called on the window's thread.
    void emit(std::string_view event, std::string payload_json) override;

    // Runs `task` on the window's thread once everything emitted or posted
    // before it has been handed to the page.
    void post(std::function<void()> task);

    // The page is gone for good: what is pending is dropped, waiting threads
    // go on, and later events are dropped too. Called on the window's thread.
    void close();

private:
    using Task = std::function<void()>;
    using Item = std::variant<PageEvent, Task>;

    void schedule_locked();
    void flush();
    void script_finished();

    std::shared_ptr<MainThread> main_;
    std::shared_ptr<ScriptRunner> page_;
    PageDeliveryLimits limits_;

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Item> queue_;
    std::size_t pending_bytes_ = 0;
    bool flush_posted_ = false;
    std::size_t scripts_running_ = 0;
    bool closed_ = false;
};

}  // namespace qa::platform::window
