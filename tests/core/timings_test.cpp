#include <gtest/gtest.h>

#include <chrono>

#include "qa/timings.hpp"

namespace qa {
namespace {

using std::chrono::milliseconds;

// Every bound in every message reads this way, whole minutes too (a backup
// script's bound of 10 minutes reads "600 s").
TEST(DurationText, WholeSecondsReadInSecondsAndTheRestInMilliseconds) {
    const struct {
        milliseconds duration;
        const char* text;
    } cases[] = {
        {std::chrono::minutes{10}, "600 s"}, {milliseconds{1000}, "1 s"}, {milliseconds{1500}, "1500 ms"},
        {milliseconds{999}, "999 ms"},       {milliseconds{0}, "0 s"},    {std::chrono::minutes{1}, "60 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
}

}  // namespace
}  // namespace qa
