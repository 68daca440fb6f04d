/*
 * Collects events and tasks from several threads in one queue and drains it on the window's
 * thread. emit and post append and schedule a flush; flush runs tasks singly and joins
 * neighbouring events into a batch, stopping at an event while an earlier batch is out, until
 * batch_finished schedules it again. mutex_ guards the queue, byte count and flags, and is
 * released before a task or the page is called.
 */
#include "page_delivery.hpp"

#include <utility>
#include <vector>

namespace qa::platform::window {

namespace {

std::size_t event_bytes(const PageEvent& event) { return event.event.size() + event.payload_json.size(); }

}  // namespace

PageDelivery::PageDelivery(std::shared_ptr<MainThread> main, std::shared_ptr<EventPage> page, PageDeliveryLimits limits)
    : main_(std::move(main)), page_(std::move(page)), limits_(limits) {}

void PageDelivery::emit(std::string_view event, std::string payload_json) {
    PageEvent item{std::string(event), std::move(payload_json)};
    const std::size_t bytes = event_bytes(item);
    std::unique_lock lock(mutex_);
    // The window's thread is the one that makes room: it must never wait for it.
    if (!main_->is_current()) {
        // The bound is tested before this event is added, so the pending bytes may pass it by one
        // event.
        room_.wait(lock, [this] { return closed_ || pending_bytes_ < limits_.pending_bytes; });
    }
    if (closed_) return;
    queue_.emplace_back(std::move(item));
    pending_bytes_ += bytes;
    schedule_locked();
}

void PageDelivery::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        // Still released on the window's thread, as every task is.
        main_->post(std::move(task));
        return;
    }
    queue_.emplace_back(std::move(task));
    schedule_locked();
}

void PageDelivery::close() {
    // Swapped out under the lock but destroyed after it is released, since destroying a task may
    // run code of its captures.
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        pending_bytes_ = 0;
    }
    room_.notify_all();
}

void PageDelivery::schedule_locked() {
    if (flush_posted_) return;
    flush_posted_ = true;
    main_->post([self = shared_from_this()] { self->flush(); });
}

void PageDelivery::flush() {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (closed_ || queue_.empty()) {
            flush_posted_ = false;
            return;
        }
        if (auto* task = std::get_if<Task>(&queue_.front())) {
            Task run = std::move(*task);
            queue_.pop_front();
            lock.unlock();
            run();
            continue;
        }
        // The next events wait for the page to finish a batch before them;
        // its end flushes again.
        if (batch_running_) {
            flush_posted_ = false;
            return;
        }
        std::vector<PageEvent> batch;
        std::size_t bytes = 0;
        while (!queue_.empty()) {
            auto* event = std::get_if<PageEvent>(&queue_.front());
            // The first event is taken whatever its size, so an oversized one cannot block the
            // queue. With a limit of 100 bytes, events of 60, 30 and 20 go as 90, then 20.
            if (event == nullptr || (!batch.empty() && bytes + event_bytes(*event) > limits_.batch_bytes)) break;
            bytes += event_bytes(*event);
            batch.push_back(std::move(*event));
            queue_.pop_front();
        }
        pending_bytes_ -= bytes;
        batch_running_ = true;
        lock.unlock();
        room_.notify_all();
        // flush_posted_ is still true here, so a page that finishes at once posts no second flush;
        // this loop goes on.
        page_->deliver(event_batch_json(batch), [self = shared_from_this()] { self->batch_finished(); });
    }
}

void PageDelivery::batch_finished() {
    std::lock_guard lock(mutex_);
    batch_running_ = false;
    if (!queue_.empty()) schedule_locked();
}

}  // namespace qa::platform::window
