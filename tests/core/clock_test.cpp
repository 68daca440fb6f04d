#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "qa/clock.hpp"
#include "support/manual_clock.hpp"

namespace qa {
namespace {

TEST(MillisecondIds, IdsAreTheMillisecondOfTheirStartAndNeverRepeat) {
    test::ManualClock clock;  // never moves on its own
    MillisecondIds ids;
    const std::int64_t now = unix_millis(clock);
    EXPECT_EQ(ids.next(clock), now);
    // Within the same millisecond: the next ones free.
    EXPECT_EQ(ids.next(clock), now + 1);
    EXPECT_EQ(ids.next(clock), now + 2);
    // Once the clock has passed them, its own time again.
    clock.advance(std::chrono::seconds{1});
    EXPECT_EQ(ids.next(clock), now + 1000);

    // A clock set back never brings an id back.
    test::ManualClock earlier(clock.now() - std::chrono::hours{1});
    EXPECT_EQ(ids.next(earlier), now + 1001);

    // Each kind of id has its own issuer.
    MillisecondIds others;
    EXPECT_EQ(others.next(clock), now + 1000);
}

TEST(MillisecondIds, ThreadsAskingAtOnceGetDifferentIds) {
    test::ManualClock clock;
    MillisecondIds ids;
    constexpr int threads = 4, each = 500;
    std::vector<std::vector<std::int64_t>> issued(threads);
    {
        std::vector<std::jthread> askers;
        askers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            askers.emplace_back([&, t] {
                issued[t].reserve(each);
                for (int i = 0; i < each; ++i) issued[t].push_back(ids.next(clock));
            });
        }
    }
    std::set<std::int64_t> all;
    for (const auto& some : issued) all.insert(some.begin(), some.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * each));
}

}  // namespace
}  // namespace qa
