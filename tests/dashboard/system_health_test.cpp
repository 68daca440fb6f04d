// System health: the percentage rules, the disk choice, the remote script's
// line reader, and the local figures of this machine.
#include <gtest/gtest.h>

#include <chrono>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/system_health.hpp"
#include "qa/platform/process.hpp"
#include "support/manual_clock.hpp"
#include "support/remote_script_here.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
// The ULL suffix makes the product 64-bit, so 16 * gib, about 1.7e10, is never computed in int.
constexpr std::uint64_t gib = 1024ULL * 1024 * 1024;

TEST(HealthPercentages, RoundHalfAwayFromZeroWithinZeroToHundred) {
    // Usage is what is not available: (16 - 4) / 16 is 75 percent.
    EXPECT_EQ(memory_usage_percent(16 * gib, 4 * gib), 75);
    EXPECT_EQ(memory_usage_percent(8, 3), 63);  // 62.5 rounds up
    // A total of zero gives 0 instead of a division by zero.
    EXPECT_EQ(memory_usage_percent(0, 5), 0);
    EXPECT_EQ(memory_usage_percent(10, 20), 0);  // more available than total
    EXPECT_EQ(percent_clamped(99.5), 100);
    EXPECT_EQ(percent_clamped(140.0), 100);
    EXPECT_EQ(percent_clamped(-3.0), 0);
    // NaN compares false with every bound, so a plain clamp would let it through to the integer
    // conversion; it needs its own answer.
    EXPECT_EQ(percent_clamped(std::nan("")), 0);
}

TEST(HealthDisk, RootDiskElseTheFirst) {
    using platform::DiskInfo;
    EXPECT_EQ(resolve_storage_usage_percent({}), 0);
    // "//" counts as the root although /boot comes first: 100 - 25 is 75, where /boot would have
    // given 10.
    EXPECT_EQ(resolve_storage_usage_percent({{"/boot", "ext4", 100, 90}, {"//", "ext4", 100, 25}}), 75);
    // With no root in the list the first disk decides: 60, not the 100 of /home.
    EXPECT_EQ(resolve_storage_usage_percent({{"/data", "ext4", 100, 40}, {"/home", "ext4", 100, 0}}), 60);
    EXPECT_EQ(resolve_storage_usage_percent({{"/", "ext4", 0, 0}}), 0);
    EXPECT_EQ(resolve_storage_usage_percent({{"/", "ext4", 100, 200}}), 0);
}

TEST(RemoteHealthLine, FirstReadableLineOfItsKey) {
    // Keys match by exact case, so "ram=50" is no RAM line. An unreadable line such as "CPU=abc"
    // is passed over, but "DISK=-3" is readable, clamps to 0 and hides the later "DISK=5".
    const std::string output = "CPU=abc\r\n  CPU= 7 \nRAM=110\nDISK=-3\nram=50\nSWAP=9\nDISK=5\n";
    EXPECT_EQ(parse_remote_health_line(output, "CPU"), 7);
    EXPECT_EQ(parse_remote_health_line(output, "RAM"), 100);
    EXPECT_EQ(parse_remote_health_line(output, "DISK"), 0);
    EXPECT_EQ(parse_remote_health_line("CPU=12%\n", "CPU"), std::nullopt);
    EXPECT_EQ(parse_remote_health_line("cpu=12\n", "CPU"), std::nullopt);
    EXPECT_EQ(parse_remote_health_line("CPU=+12\nRAM=+-1\nDISK=\n", "CPU"), 12);
    EXPECT_EQ(parse_remote_health_line("RAM=+-1\nDISK=\n", "RAM"), std::nullopt);
    EXPECT_EQ(parse_remote_health_line("DISK=\n", "DISK"), std::nullopt);
    // A number too large to read makes the line unreadable; it is not clamped to 100 as 110 is.
    EXPECT_EQ(parse_remote_health_line("CPU=99999999999999999999\n", "CPU"), std::nullopt);
}

TEST(RemoteHealthScript, PrintsThreeFiguresOnThisMachine) {
    auto outcome = test::run_remote_script_here(remote_health_script(), 10s);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << outcome->stderr_text;
    for (const char* key : {"CPU", "RAM", "DISK"}) {
        auto value = parse_remote_health_line(outcome->stdout_text, key);
        ASSERT_TRUE(value) << key << " in " << outcome->stdout_text;
        EXPECT_LE(*value, 100);
    }
}

TEST(LocalHealth, SamplesTheProcessorOverTheIntervalAndStaysInRange) {
    test_support::TestContext test_context;
    auto clock = std::make_shared<test::ManualClock>();
    test_context.context.clock = clock;
    test_context.timings->cpu_sample_interval = 200ms;
    auto response = load_quorvane_system_health_impl(test_context.context);
    // The manual clock records the pause it is asked for, so this proves that one interval lies
    // between the two processor samples.
    EXPECT_EQ(clock->pauses(), (std::vector<std::chrono::milliseconds>{200ms}));
    EXPECT_LE(response.cpu_usage, 100);
    EXPECT_GT(response.ram_usage, 0);
    EXPECT_LE(response.ram_usage, 100);
    EXPECT_GT(response.disk_usage, 0) << "the root file system holds this very test";
    EXPECT_LE(response.disk_usage, 100);
    EXPECT_EQ(response.source_error, std::nullopt);
}

}  // namespace
}  // namespace qa::dashboard
