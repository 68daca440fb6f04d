// A hung gateway tool through the real dispatcher and worker pool: every
// dashboard status command ends at its bound, and other commands are answered
// meanwhile. The screens poll every 31 s; without bounds, one tool that never
// answers would pile up workers until the pool starves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/promised_answer.hpp"
#include "command_table.hpp"
#include "dashboard/dashboard_test_support.hpp"
#include "qa/app/dispatch.hpp"
#include "qa/dashboard/service_status.hpp"
#include "support/eventually.hpp"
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
    answers.reserve(20);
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

TEST(DashboardBounds, AnOverviewAgainstAToolThatNeverAnswersEndsWithinItsBoundAndAQueuedPreparationGivesUp) {
    test::FakeEnvironment sandbox;
    sandbox.set_env("QUORVANE_ASSISTANT_RELEASE_API_URL", dashboard::test_support::closed_release_url);
    sandbox.set_rules("quorvane", R"([{"delay_ms": 600000}])");
    // Every bound of the overview's reads and of the runtime readiness its
    // skills retry runs cut to a test's length.
    auto timings = dashboard::test_support::short_timings();
    timings->gateway_status_timeout = 500ms;
    timings->usage_cost_timeout = 500ms;
    timings->skills_status_timeout = 500ms;
    timings->runtime_tool_timeout = 8000ms;
    timings->runtime_start_retry_pause = 50ms;
    timings->runtime_ready_bound = 8000ms;
    AppHandle overview_app;
    overview_app.timings = timings;

    const auto started = std::chrono::steady_clock::now();
    auto overview = invoke(command_table(), "load_quorvane_dashboard_overview", "{}", overview_app);
    // The skills retry is in the readiness once the gateway is being started.
    const std::vector<std::string> restart = {"quorvane", "gateway", "restart"};
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto calls = sandbox.calls("quorvane");
            return std::find(calls.begin(), calls.end(), restart) != calls.end();
        },
        60s));

    auto queued_timings = std::make_shared<Timings>(*timings);
    queued_timings->runtime_ready_bound = 1000ms;
    AppHandle queued_app;
    queued_app.timings = queued_timings;
    auto prepared = invoke(command_table(), "prepare_quorvane_runtime", "{}", queued_app);
    ASSERT_EQ(prepared.wait_for(10s), std::future_status::ready) << "the queued preparation waited past its bound";
    EXPECT_EQ(prepared.get(),
              "REJECT \"failed to start Quorvane gateway: waited 1 s for another start of the gateway to finish\"");

    // Three start attempts of a dozen runs each would take minutes; the
    // overview ends with the readiness bound and its reads' own bounds (the
    // margin is for a busy machine).
    ASSERT_EQ(overview.wait_until(started + 90s), std::future_status::ready) << "the overview outlived its bounds";
    EXPECT_THAT(overview.get(), testing::StartsWith("RESOLVE {\"serviceStatus\":\"stopped\","));
}

// A tool that prints without end fills every read's output bound and holds
// each until its own bound: the overview still answers within its one bound,
// skipping what the bound leaves no time for, and what the tool printed
// reaches sourceError cut to the length of an error text.
TEST(DashboardBounds, AnOverviewAgainstAToolThatPrintsWithoutEndAnswersWithinItsOneBound) {
    test::FakeEnvironment sandbox;
    sandbox.set_env("QUORVANE_ASSISTANT_RELEASE_API_URL", dashboard::test_support::closed_release_url);
    sandbox.set_rules("quorvane",
                      R"([{"stdout": "Gateway status: still thinking about it\n", "stdout_repeat": 1000000000000}])");
    // The production bounds of every source (30 s and more each), and a short one for the whole.
    auto timings = std::make_shared<Timings>();
    timings->dashboard_overview_bound = 2000ms;
    AppHandle app;
    app.timings = timings;

    const auto started = std::chrono::steady_clock::now();
    auto answer = invoke(command_table(), "load_quorvane_dashboard_overview", "{}", app);
    // Without the one bound, the probe and the status reads alone would take 90 s.
    ASSERT_EQ(answer.wait_until(started + 45s), std::future_status::ready) << "the overview outlived its bound";
    const std::string line = answer.get();
    ASSERT_THAT(line, testing::StartsWith("RESOLVE "));
    const auto overview = nlohmann::json::parse(line.substr(8));
    ASSERT_TRUE(overview["sourceError"].is_string()) << line;
    const std::string source_error = overview["sourceError"].get<std::string>();
    EXPECT_THAT(source_error, testing::HasSubstr("skipped: the overview's bound of 2 s was used up"));
    EXPECT_LT(source_error.size(), 1200u) << source_error;
    for (std::size_t from = 0; from <= source_error.size();) {
        const auto to = std::min(source_error.find(" | ", from), source_error.size());
        EXPECT_LE(to - from, 200u + std::string_view("\u2026 (4194304 more bytes)").size()) << source_error;
        from = to + 3;
    }
}

}  // namespace
}  // namespace qa::app
