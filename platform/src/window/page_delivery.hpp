// Everything the host sends the page, in the order the native side produced
// it: the answers of calls and the events. Events that are pending at once
// travel together as one batch of bounded size, handed to the page as data,
// and the next batch goes only once the page has taken the one before (the
// bridge script gives each batch to the listeners in a task of its own, so
// the page gets its turn between two: timers, input, drawing). A page that
// falls behind gets full batches rather than a growing queue of calls; one
// that stops taking them (a notice box it waits on, a hung script) makes the
// threads that emit wait once the pending events pass a bound. The window's
// thread never waits.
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

// Hands a batch of events (event_batch_json) to the page's bridge script;
// called on the window's thread. `finished` is called once, on the window's
// thread, when the page has taken the batch and has room for the next (or
// when it never will: a page that has gone does nothing and calls it at once).
class EventPage {
public:
    virtual ~EventPage() = default;
    virtual void deliver(std::string batch_json, std::function<void()> finished) = 0;
};

struct PageDeliveryLimits {
    // The most event bytes one batch carries (one event more when a single
    // event is larger): the page spends a bounded time on one.
    std::size_t batch_bytes = 256 * 1024;
    // Event bytes waiting for the page beyond which an emitting thread waits.
    std::size_t pending_bytes = 16 * 1024 * 1024;
};

class PageDelivery : public EventSink, public std::enable_shared_from_this<PageDelivery> {
public:
    PageDelivery(std::shared_ptr<MainThread> main, std::shared_ptr<EventPage> page, PageDeliveryLimits limits = {});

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
    void batch_finished();

    std::shared_ptr<MainThread> main_;
    std::shared_ptr<EventPage> page_;
    PageDeliveryLimits limits_;

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Item> queue_;
    std::size_t pending_bytes_ = 0;
    bool flush_posted_ = false;
    // A batch handed to the page that it has not taken yet. Only one is out
    // at a time: with more, their calls would wait in the page's queue and run
    // back to back, ahead of its timers and frames.
    bool batch_running_ = false;
    bool closed_ = false;
};

}  // namespace qa::platform::window
