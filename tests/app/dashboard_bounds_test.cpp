// A hung gateway tool through the real dispatcher and worker pool: every
// dashboard status command ends at its bound, and other commands are answered
// meanwhile. The screens poll every 31 s; without bounds, one tool that never
// answers would pile up workers until the pool starves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/promised_answer.hpp"
#include "command_table.hpp"
#include "qa/app/dispatch.hpp"
#include "qa/dashboard/service_status.hpp"
#include "support/fake_env.hpp"

namespace qa::app {
namespace {

using namespace std::chrono_literals;
using test_support::invoke;

// The service status command as the table runs it, with the production
// values but for a bound short enough for a test.
Result<dashboard::LoadQuorvaneDashboardServiceStatusResponse> service_status_with_short_bound() {
    auto timings = std::make_shared<Timings>();
    timings->gateway_status_timeout = 1000ms;
    dashboard::DashboardContext context;
    context.timings = timings;
    context.release.api_base_url = "https://127.0.0.1:1";
    return dashboard::load_quorvane_dashboard_service_status_impl(context);
}

constexpr std::array bounded_table{
    row<RequestKind::none, void, false, Mode::async, &service_status_with_short_bound>(
        "load_quorvane_dashboard_service_status", "failed to load Quorvane dashboard service status: {}"),
};

TEST(DashboardBounds, TwentyStatusCommandsAgainstAHungToolAllEndAtTheirBound) {
    test::FakeEnvironment sandbox;
    sandbox.set_rules("quorvane", R"([{"args":["gateway","status"],"delay_ms":600000,"stdout":"Runtime: running"}])");

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 20; ++i) answers.push_back(invoke(bounded_table, "load_quorvane_dashboard_service_status"));

    // While all twenty wait on the tool, a fresh command is answered at once.
    auto health = invoke(command_table(), "get_local_system_info");
    ASSERT_EQ(health.wait_for(5s), std::future_status::ready);
    EXPECT_THAT(health.get(), testing::StartsWith("RESOLVE {\"computerName\":"));

    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_until(started + 15s), std::future_status::ready) << "a status command outlived its bound";
        EXPECT_EQ(answer.get(), "REJECT \"failed to probe local gateway status (timed out after 1 s)\"");
    }
}

}  // namespace
}  // namespace qa::app
