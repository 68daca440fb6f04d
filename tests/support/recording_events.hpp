// An event sink that keeps every event it gets, for tests of operations that
// report through events (installations). Safe to call from any thread; a test
// can wait, with a bound, for an event that a detached thread will send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"

namespace qa::test {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
    std::string payload_text;
    std::chrono::steady_clock::time_point received;
};

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        RecordedEvent recorded{std::string(event), nlohmann::ordered_json::parse(payload_json), std::move(payload_json),
                               std::chrono::steady_clock::now()};
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(recorded));
        changed_.notify_all();
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until an event satisfies `wanted`; false when `limit` passes first.
    bool wait_for(const std::function<bool(const RecordedEvent&)>& wanted,
                  std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& event : events_)
                if (wanted(event)) return true;
            return false;
        });
    }

    bool wait_for_event(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
        return wait_for([&](const RecordedEvent& event) { return event.name == name; }, limit);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace qa::test
