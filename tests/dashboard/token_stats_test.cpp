// Token sources (the session-log scan run by the real `node`, the dates and
// the `usage.cost` calls through the fake tool) and the local loader's order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/token_sources.hpp"
#include "qa/dashboard/token_stats.hpp"
#include "support/fake_env.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

TEST(TokenSourceReaders, ScanOutput) {
    // The dereference is the check for success: these readers return either a value or an error
    // text. A null member becomes an absent figure.
    EXPECT_EQ(*parse_token_stats_from_session_log_output(R"({"today":1,"yesterday":null,"total":3})"),
              (DashboardTokenStats{1, {}, 3}));
    // The JSON is found between lines of other output, and 2.5 rounds to 3.
    EXPECT_EQ(*parse_token_stats_from_session_log_output("warning: x\n{\"today\":2.5}\nmore noise"),
              (DashboardTokenStats{3, {}, {}}));
    // Blank output and output without JSON fail with different texts, so a silent command can be
    // told from a chatty one.
    EXPECT_EQ(parse_token_stats_from_session_log_output("  ").error(), "Quorvane command returned empty output");
    EXPECT_EQ(parse_token_stats_from_session_log_output("nothing").error(),
              "failed to parse JSON from Quorvane output");
}

TEST(TokenSourceReaders, DateLines) {
    auto dates =
        parse_today_yesterday_from_date_output("TODAY=\r\nnoise\nYESTERDAY= 2026-03-14 \r\nTODAY=2026-03-15\nTODAY=");
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->today, "2026-03-15");
    EXPECT_EQ(dates->yesterday, "2026-03-14");
    // Both dates are needed: one alone is an error, not half a result.
    EXPECT_EQ(parse_today_yesterday_from_date_output("TODAY=2026-03-15\n").error(),
              "failed to resolve host-local today/yesterday dates");
}

TEST(TokenSourceReaders, UsageCostParamsAndAnswer) {
    // Start and end are the same date, so the answer covers a single day. The keys come out in
    // alphabetical order, which lets the text be compared as a whole.
    EXPECT_EQ(usage_cost_params_json("2026-03-15"),
              R"({"endDate":"2026-03-15","mode":"gateway","startDate":"2026-03-15"})");
    // A quote in the date is escaped, so it can't end the JSON string early.
    EXPECT_EQ(usage_cost_params_json("a\"b"), R"({"endDate":"a\"b","mode":"gateway","startDate":"a\"b"})");
    EXPECT_EQ(*parse_usage_cost_total_tokens(R"({"result":{"totals":{"totalTokens":"1234"}}})"), 1234u);
    // Valid JSON without the figure is a success that holds nothing; only text without JSON is an
    // error. That is why the result is an optional inside an expected value.
    EXPECT_EQ(*parse_usage_cost_total_tokens(R"({"totals":{}})"), std::nullopt);
    EXPECT_EQ(*parse_usage_cost_total_tokens(R"(log {"totals":{"totalTokens":5}})"), 5u);
    EXPECT_FALSE(parse_usage_cost_total_tokens("no json"));
}

TEST(TokenScanScript, IsEmbeddedWhole) {
    // The remote run quotes it twice; these characters are what quoting must survive.
    const auto script = session_log_token_scan_script();
    EXPECT_THAT(std::string(script), StartsWith("'use strict';"));
    EXPECT_NE(script.find('\''), std::string_view::npos);
    EXPECT_NE(script.find('$'), std::string_view::npos);
    EXPECT_NE(script.find('\\'), std::string_view::npos);
    EXPECT_GT(script.size(), 4000u);
}

// The calendar day of a time in this machine's zone, as YYYY-MM-DD. Ten characters and the
// terminator fit the buffer, and two such texts compare in date order.
std::string local_day(std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%F", &local);
    return text;
}

// One session-log record from the assistant with its token count. The timestamp is in
// milliseconds, hence the factor 1000 on the seconds passed in.
std::string log_line(std::uint64_t tokens, std::time_t at) {
    return json{{"message", {{"role", "assistant"}, {"usage", {{"totalTokens", tokens}}}}}, {"timestamp", at * 1000}}
        .dump();
}

// Each test gets a sandboxed environment with its own home and fake tools. The sandbox is declared
// before the context, so it is in place when the context is built and outlives it.
class LocalTokens : public testing::Test {
protected:
    void SetUp() override {
        // These variables can redirect the scan to another state folder. Values from the machine
        // running the tests would make it read real logs.
        for (const char* name : {"QUORVANE_HOME", "QUORVANE_STATE_DIR", "TARQUELL_STATE_DIR"})
            sandbox.set_env(name, std::nullopt);
    }
    void write_log(const std::filesystem::path& state, const std::string& text) {
        test::write_file(state / "agents" / "main" / "sessions" / "s1.jsonl", text);
    }
    // Sets how the fake `quorvane` answers: a rule with "args" names the whole argument list, one
    // with "prefix" only its beginning.
    void rules(const json& list) { sandbox.set_rules("quorvane", list.dump()); }

    test::FakeEnvironment sandbox;
    test_support::TestContext test_context;
};

TEST_F(LocalTokens, ScanSumsTheSessionLogsByLocalDay) {
    const std::time_t now = std::time(nullptr);
    // Noon of the previous calendar day, whatever the time zone.
    std::tm noon{};
    localtime_r(&now, &noon);
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before.
    noon.tm_mday -= 1;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    // Leaves mktime to find out whether summer time applied on that day; the flag copied from
    // today could be wrong and shift the hour.
    noon.tm_isdst = -1;
    const std::time_t yesterday_noon = std::mktime(&noon);
    ASSERT_EQ(local_day(yesterday_noon) < local_day(now), true);
    // The record of 40 days ago counts for the total only: 7 + 11 + 100 is 118. The broken line is
    // skipped and doesn't fail the scan.
    write_log(sandbox.home() / ".pemfrey", log_line(7, now) + "\n" + log_line(11, yesterday_noon) + "\n" +
                                               log_line(100, now - 40 * 86400) + "\n{broken\n");
    auto stats = load_token_stats_from_local_session_logs(*test_context.timings);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(*stats, (DashboardTokenStats{7, 11, 118}));

    // A blank variable counts as not set, so the next one is used, and its tilde stands for the
    // sandbox home. The first log is no longer read: the total is 1, and yesterday is 0, not
    // absent, because a log was found.
    sandbox.set_env("QUORVANE_STATE_DIR", "  ");
    sandbox.set_env("TARQUELL_STATE_DIR", "~/elsewhere");
    write_log(sandbox.home() / "elsewhere", log_line(1, now));
    EXPECT_EQ(*load_token_stats_from_local_session_logs(*test_context.timings), (DashboardTokenStats{1, 0, 1}));
}

TEST_F(LocalTokens, ScanWithoutLogsGivesThreeAbsentFigures) {
    auto stats = load_token_stats_from_local_session_logs(*test_context.timings);
    ASSERT_TRUE(stats) << stats.error();
    // Without any log the figures are absent instead of 0, which leaves them open for another
    // source to fill.
    EXPECT_TRUE(stats->empty());
}

TEST_F(LocalTokens, ScanFailures) {
    // A fake `node` takes the place of the real one. Its error output is appended to the message
    // after the exit code.
    sandbox.add_program("node", "#!/bin/sh\necho 'TypeError: boom' >&2\nexit 1\n");
    EXPECT_EQ(load_token_stats_from_local_session_logs(*test_context.timings).error(),
              "node script failed (exit code: 1). TypeError: boom");
    sandbox.add_program("node", "#!/bin/sh\nsleep 60\n");
    // Far below the 60 seconds of the sleep, so the run ends by the time limit and the message
    // names that limit.
    test_context.timings->session_log_scan_timeout = 300ms;
    EXPECT_EQ(load_token_stats_from_local_session_logs(*test_context.timings).error(),
              "node script failed (timed out after 300 ms)");
    // With no `node` on the search path the process can't start at all, a third kind of failure
    // with its own opening words.
    sandbox.set_env("PATH", sandbox.tmp().string());
    EXPECT_THAT(load_token_stats_from_local_session_logs(*test_context.timings).error(),
                StartsWith("failed to run node script: "));
}

TEST_F(LocalTokens, UsageCostAsksTodayThenYesterday) {
    // One rule answers both calls, so both days get 500. The total stays absent, as the two calls
    // ask for single days only.
    rules({{{"prefix", {"gateway", "call"}}, {"stdout", R"({"result":{"totals":{"totalTokens":500}}})"}}});
    auto stats = load_token_stats_from_local_quorvane_usage_cost(*test_context.timings);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(*stats, (DashboardTokenStats{500, 500, {}}));
    const auto calls = sandbox.calls("quorvane");
    ASSERT_EQ(calls.size(), 2u);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"quorvane", "gateway", "call", "--json", "--params",
                                                  usage_cost_params_json(local_day(now)), "usage.cost"}));
    // Index 5 is the JSON after --params. It must differ between the calls, or the same day would
    // have been asked twice.
    EXPECT_THAT(calls[1][5], HasSubstr("\"mode\":\"gateway\""));
    EXPECT_NE(calls[0][5], calls[1][5]);
}

TEST_F(LocalTokens, UsageCostStopsAtTheFirstFailure) {
    rules({{{"prefix", {"gateway", "call"}}, {"stderr", "gateway closed"}, {"exit", 1}}});
    auto stats = load_token_stats_from_local_quorvane_usage_cost(*test_context.timings);
    ASSERT_FALSE(stats);
    EXPECT_THAT(stats.error(), StartsWith("quorvane gateway call --json --params {"));
    EXPECT_THAT(stats.error(), HasSubstr("usage.cost failed (exit code: 1). gateway closed"));
    // A single call: after today's failure yesterday is not asked any more.
    EXPECT_EQ(sandbox.calls("quorvane").size(), 1u);
}

// The argument lists of the two tool runs the loader makes before any usage.cost call. The rules
// below match them whole.
const json status_json_args = {"status", "--all", "--usage", "--json"};
const json probe_args = {"gateway", "status"};

TEST_F(LocalTokens, LoaderFillsSourceBySource) {
    const std::time_t now = std::time(nullptr);
    write_log(sandbox.home() / ".quorvane", log_line(5, now) + "\n" + log_line(6, now - 40 * 86400));
    // The document gives today and the total but not yesterday. The scan would give 5, 0 and 11,
    // and only its 0 is taken. All three figures are then present, so usage.cost is not needed
    // even though the probe says the gateway is up.
    rules({{{"args", status_json_args}, {"stdout", R"({"usage":{"todayTokens":100,"totalTokens":1000}})"}},
           {{"args", probe_args}, {"stdout", "RPC probe: ok"}}});
    auto response = load_quorvane_dashboard_token_stats_impl(test_context.context);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->tokens_today, 100u);    // the document
    EXPECT_EQ(response->tokens_yesterday, 0u);  // the scan: logs exist, none from yesterday
    EXPECT_EQ(response->tokens_total, 1000u);   // the document
    EXPECT_EQ(response->source_error, std::nullopt);
    const auto calls = sandbox.calls("quorvane");
    ASSERT_FALSE(calls.empty()) << "the tool was never run, so nothing says usage.cost was left out";
    // Element 0 is the tool's name, so "call" in "quorvane gateway call" is element 2; the probe
    // has "status" there.
    for (const auto& call : calls) EXPECT_FALSE(call.size() > 2 && call[2] == "call") << "usage.cost was asked";
}

TEST_F(LocalTokens, LoaderReportsEachFailedSourceInOrder) {
    // The output is a valid document, but exit status 1 makes it unusable. With no error output,
    // the message quotes this standard output instead.
    rules({{{"args", status_json_args}, {"stdout", R"({"usage":{"todayTokens":1}})"}, {"exit", 1}},
           {{"args", probe_args}, {"stdout", "Runtime: running"}},
           {{"prefix", {"gateway", "call"}}, {"exit", 9}}});
    sandbox.add_program("node", "#!/bin/sh\nexit 3\n");
    auto response = load_quorvane_dashboard_token_stats_impl(test_context.context);
    // Failed sources don't fail the response: it comes back with absent figures and the reasons in
    // source_error, joined by " | " in the order the sources were tried.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->tokens_today, std::nullopt);  // a failing status run gives no document
    ASSERT_TRUE(response->source_error);
    EXPECT_THAT(
        *response->source_error,
        StartsWith("failed to load Quorvane usage status snapshot: quorvane status --all --usage --json failed "
                   "(exit code: 1). {\"usage\":{\"todayTokens\":1}} | failed to summarize Quorvane session logs: "
                   "node script failed (exit code: 3) | failed to query Quorvane usage.cost summary: quorvane "
                   "gateway call"));
}

TEST_F(LocalTokens, NoUsageCostForAGatewayThatIsDownOrUnknown) {
    // One probe says the gateway is stopped, the other fails and says nothing. Both must keep the
    // loader from calling usage.cost.
    for (const json& probe :
         {json{{"args", probe_args}, {"stdout", "Runtime: stopped"}}, json{{"args", probe_args}, {"exit", 2}}}) {
        rules({{{"args", status_json_args}, {"stdout", "not json"}}, probe});
        auto response = load_quorvane_dashboard_token_stats_impl(test_context.context);
        ASSERT_TRUE(response);
        // Compared as a whole to show that nothing follows: neither the scan that found no logs
        // nor the skipped usage.cost adds a message.
        EXPECT_EQ(
            response->source_error,
            "failed to load Quorvane usage status snapshot: failed to parse local Quorvane status JSON: failed to "
            "parse JSON from Quorvane output");
        EXPECT_EQ(response->tokens_today, std::nullopt);
    }
}

}  // namespace
}  // namespace qa::dashboard
