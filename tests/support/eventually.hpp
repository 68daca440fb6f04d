// Waiting, with a bound, for what a detached process or thread does: polls
// `done` until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <thread>

namespace qa::test {

template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds{20},
                std::chrono::milliseconds step = std::chrono::milliseconds{10}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace qa::test
