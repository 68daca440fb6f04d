#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
    const auto now = static_cast<std::int64_t>(unix_millis(clock));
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

TEST(UnixTime, AClockBefore1970ReadsAsTheEpoch) {
    using std::chrono::system_clock;
    struct Case {
        const char* what_goes_wrong;
        system_clock::time_point now;
        std::uint64_t millis;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {"the time is not read", system_clock::time_point{std::chrono::milliseconds{1767323045123}}, 1767323045123,
         1767323045},
        {"the epoch itself is off", system_clock::time_point{}, 0, 0},
        {"half a second before 1970 wraps", system_clock::time_point{std::chrono::milliseconds{-500}}, 0, 0},
        {"a clock set years back wraps", system_clock::time_point{std::chrono::hours{-24 * 365 * 10}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        const test::ManualClock clock(c.now);
        EXPECT_EQ(unix_millis(clock), c.millis);
        EXPECT_EQ(unix_seconds(clock), c.seconds);
    }
    // Ids issued before 1970 start from the epoch, never below it.
    const test::ManualClock early(system_clock::time_point{std::chrono::hours{-1}});
    MillisecondIds ids;
    EXPECT_EQ(ids.next(early), 0);
    EXPECT_EQ(ids.next(early), 1);
}

}  // namespace
}  // namespace qa
