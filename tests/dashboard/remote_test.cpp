// The remote forms against a real sshd whose user runs the fake gateway tool
// (and the real node, bash, df and /proc of this machine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "gateway/ssh_test_support.hpp"
#include "qa/dashboard/overview.hpp"
#include "qa/dashboard/security_alerts.hpp"
#include "qa/dashboard/security_repair.hpp"
#include "qa/dashboard/service_status.hpp"
#include "qa/dashboard/system_health.hpp"
#include "qa/dashboard/token_stats.hpp"

namespace qa::dashboard {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Drives the remote loaders and the remote repair through one SSH connection and compares what
// comes back with scripted output. A test usually installs rules saying what the tool prints and
// how it exits, calls a loader with the fixture's request, then checks the values and
// `source_error`. Two kinds of trouble are kept apart: a probe or repair that fails outright
// returns an error, while a status run that is only partly usable returns a value whose
// `source_error` says why. Token and health figures also come from the host itself, so those tests
// write a log file there or check ranges only.
const json status_json_args = {"status", "--all", "--usage", "--json"};

class RemoteDashboard : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        // The base has to start the server first, because the connection below is built from it.
        SshServerTest::SetUp();
        // A skip raised in the base's SetUp ends only that function, so without this check the
        // next line would dereference a server that may not be there.
        if (IsSkipped()) return;
        request_.connection = gateway::ssh_test::password_connection(*server_);
    }

    // Takes a JSON array with one object per rule. Tests that call it twice count on the later
    // list replacing the earlier one. An ASSERT here leaves only this helper, so a failed write is
    // reported while the test body carries on.
    void rules(const json& list) { ASSERT_TRUE(server_->set_rules("quorvane", list.dump())); }

    LoadRemoteQuorvaneDashboardOverviewRequest request_;
    test_support::TestContext test_context;
};

TEST_F(RemoteDashboard, ServiceStatusOfARunningGateway) {
    // The version is expected without its leading "v", so "v2026.2.3" becomes "2026.2.3".
    rules({{{"args", {"gateway", "status"}}, {"stdout", "Quorvane v2026.2.3\nRuntime: running\nRPC probe: ok\n"}}});
    auto response = load_quorvane_remote_dashboard_service_status_impl(request_, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->service_status, "running");
    EXPECT_EQ(response->service_detail, "Gateway connected");
    EXPECT_EQ(response->runtime_version, "2026.2.3");
    EXPECT_EQ(response->source_error, std::nullopt);
}

TEST_F(RemoteDashboard, ServiceStatusFailures) {
    // With no output on either stream, the error consists of the exit code alone.
    rules({{{"args", {"gateway", "status"}}, {"exit", 5}}});
    auto silent = load_quorvane_remote_dashboard_service_status_impl(request_, test_context.context);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "failed to probe remote gateway status (exit code: 5)");

    LoadRemoteQuorvaneDashboardOverviewRequest unknown_host;
    // Taking over the working credentials leaves the host as the only difference, so the failure
    // can come from nothing else.
    unknown_host.connection = request_.connection;
    // A name the resolver refuses by itself: no query leaves this machine.
    unknown_host.connection.host = "no-such-host!invalid";
    auto unreachable = load_quorvane_remote_dashboard_service_status_impl(unknown_host, test_context.context);
    ASSERT_FALSE(unreachable);
    EXPECT_THAT(unreachable.error(), HasSubstr("no-such-host!invalid"));
}

TEST_F(RemoteDashboard, AlertsOfAFailingStatusThatPrintedADocument) {
    // The run exits 1 but printed a readable document. The alerts are still taken from it, and the
    // exit code survives only as a note in `source_error`.
    rules({{{"args", status_json_args},
            {"stdout", R"({"securityAudit":{"ts":9,"findings":[{"checkId":"fs.perm","severity":"critical"}]}})"},
            {"exit", 1}}});
    auto response = load_quorvane_remote_dashboard_security_alerts_impl(request_, test_context.context);
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->alerts.size(), 1u);
    EXPECT_EQ(response->alerts[0].id, "fs.perm");
    EXPECT_TRUE(response->alerts[0].auto_fix_supported);
    EXPECT_EQ(response->source_error, "remote quorvane status exited with 1; parsed available payload");
}

TEST_F(RemoteDashboard, AStatusThatPrintedNothingFailsOneWithoutAnAuditDoesNot) {
    // A rule with no stdout and no exit code stands for a tool that succeeds silently. The loader
    // still returns a value, and the parse failure goes into `source_error`.
    rules({{{"args", status_json_args}}});
    auto silent = load_quorvane_remote_dashboard_security_alerts_impl(request_, test_context.context);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->source_error,
              "failed to parse remote Quorvane status JSON: Quorvane command returned empty output");
    // A valid document without `securityAudit` is a normal answer: no alerts and no error either.
    rules({{{"args", status_json_args}, {"stdout", R"({"gateway":{"reachable":true}})"}}});
    auto no_audit = load_quorvane_remote_dashboard_security_alerts_impl(request_, test_context.context);
    ASSERT_TRUE(no_audit);
    EXPECT_TRUE(no_audit->alerts.empty());
    EXPECT_EQ(no_audit->source_error, std::nullopt);
}

TEST_F(RemoteDashboard, TokensFromTheDocumentThenTheScanOfTheHostsLogs) {
    // The log entry is stamped with the current time in seconds so that the scan counts it under
    // today.
    const std::time_t now = std::time(nullptr);
    const std::string line =
        json{{"message", {{"role", "user"}, {"usage", {{"input", 30}, {"output", 12}}}}}, {"ts", now}}.dump();
    ASSERT_TRUE(server_->write_user_file(".quorvane/agents/main/sessions/a.jsonl", line + "\n"));
    // The document knows only yesterday's figure, so today and the total must come from the log:
    // 30 input plus 12 output gives 42. The 4 from the document is not added to the total, which
    // stays 42 rather than 46.
    rules({{{"args", status_json_args}, {"stdout", R"({"usage":{"yesterdayTokens":4}})"}, {"exit", 2}}});
    auto response = load_quorvane_remote_dashboard_token_stats_impl(request_, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->tokens_today, 42u);  // the scan ran on the host, through both quoting layers
    EXPECT_EQ(response->tokens_yesterday, 4u);
    EXPECT_EQ(response->tokens_total, 42u);
    EXPECT_EQ(response->source_error, "remote quorvane status exited with 2; parsed available payload");
    const auto calls = server_->calls("quorvane");
    ASSERT_FALSE(calls.empty()) << "the tool was never run, so nothing says usage.cost was left out";
    // Index 0 of a recorded call is the tool's own name, so "gateway call" puts "call" at index 2.
    // The size check keeps shorter calls from being read past their end.
    for (const auto& call : calls) EXPECT_FALSE(call.size() > 2 && call[2] == "call") << "usage.cost was asked";
}

TEST_F(RemoteDashboard, UsageCostWhenNothingElseHasFigures) {
    // An empty document and no session log leave the loader without figures, which is what makes
    // it ask the gateway. The prefix rule ignores the remaining arguments, so both days get the
    // same reply of 77.
    rules({{{"args", status_json_args}, {"stdout", "{}"}},
           {{"prefix", {"gateway", "call"}}, {"stdout", R"({"result":{"totals":{"totalTokens":77}}})"}}});
    auto response = load_quorvane_remote_dashboard_token_stats_impl(request_, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->tokens_today, 77u);
    EXPECT_EQ(response->tokens_yesterday, 77u);
    // The two daily answers are not summed into a total; 77 and 77 leave it unset instead of 154.
    EXPECT_EQ(response->tokens_total, std::nullopt);
    EXPECT_EQ(response->source_error, std::nullopt);
    const auto calls = server_->calls("quorvane");
    ASSERT_EQ(calls.size(), 3u);  // status, today, yesterday
    EXPECT_EQ(calls[1][2], "call");
    // Index 5 carries the JSON parameters. Since both replies are identical, only this comparison
    // shows that two different days were requested.
    EXPECT_NE(calls[1][5], calls[2][5]);
    EXPECT_EQ(json::parse(calls[1][5])["mode"], "gateway");
}

TEST_F(RemoteDashboard, HealthOfTheHostWithinRange) {
    // These are live readings of the machine, so only ranges can be checked. An idle processor may
    // report 0, hence no lower bound on it, while memory and disk in use must be above 0.
    LoadRemoteQuorvaneSystemHealthRequest request{request_.connection};
    auto response = load_quorvane_remote_system_health_impl(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->source_error, std::nullopt);
    EXPECT_LE(response->cpu_usage, 100);
    EXPECT_GT(response->ram_usage, 0);
    EXPECT_LE(response->ram_usage, 100);
    EXPECT_GT(response->disk_usage, 0);
    EXPECT_LE(response->disk_usage, 100);
}

TEST_F(RemoteDashboard, RepairFallsBackToThePlainAuditInALoginShell) {
    // Only a login shell reads the profile: the marker shows which shell ran the tool.
    const auto profile = server_->read_user_file(".profile").value_or("");
    ASSERT_TRUE(server_->write_user_file(".profile", profile + "QA_LOGIN_SHELL=yes; export QA_LOGIN_SHELL\n", 0644));
    const std::string env_file = (server_->user_home() / "repair-env.json").string();
    // The deep audit fails, so the second rule answers. Its `env_to` makes the fake tool write its
    // environment to a file, where the marker can be looked up.
    rules(
        {{{"args", {"security", "audit", "--deep", "--fix", "--json"}}, {"stderr", "no deep audit"}, {"exit", 1}},
         {{"args", {"security", "audit", "--fix", "--json"}}, {"stdout", "{\"summary\":{}}\n"}, {"env_to", env_file}}});
    auto response = repair_quorvane_security_config_impl(request_.connection, test_context.context);
    // Restored before the first ASSERT on the response, since a failing ASSERT leaves the test and
    // the marker would stay in the profile.
    server_->write_user_file(".profile", profile, 0644);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->message, "Remote security repair applied.");
    // Only the fallback's stdout is returned, with its newline kept; the deep audit's "no deep
    // audit" does not show up in it.
    EXPECT_EQ(response->output, "{\"summary\":{}}\n");
    // A missing file becomes an empty object, so the check below fails with a plain mismatch
    // instead of a parse exception.
    const auto env = json::parse(server_->read_user_file("repair-env.json").value_or("{}"));
    EXPECT_EQ(env.value("QA_LOGIN_SHELL", ""), "yes");

    // The prefix matches both the deep and the plain audit, so each prints "audit broke" and the
    // error holds it twice. The last newline is trimmed, the one between them stays.
    rules({{{"prefix", {"security"}}, {"stderr", "audit broke\n"}, {"exit", 2}}});
    auto failed = repair_quorvane_security_config_impl(request_.connection, test_context.context);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to run remote Quorvane security repair (exit code: 2). audit broke\naudit broke");
    // Success without any output leaves `output` unset, which differs from an empty string.
    rules({{{"prefix", {"security"}}}});
    auto silent = repair_quorvane_security_config_impl(request_.connection, test_context.context);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->output, std::nullopt);
}

TEST_F(RemoteDashboard, OverviewCollectsTheFailuresOfItsSources) {
    // The two sources overlap on purpose. The gateway text gives the state "stopped" but no
    // version, so "2026.1.1" has to come from the document, which is used although its run exited
    // with 3.
    rules({{{"args", {"gateway", "status"}}, {"stdout", "Runtime: stopped"}},
           {{"args", status_json_args},
            {"stdout", R"({"gateway":{"reachable":false},"runtimeVersion":"2026.1.1"})"},
            {"exit", 3}}});
    SkillsStatusSource skills{
        {}, [](const gateway::RemoteQuorvaneConnectionRequest& connection, const Timings&) -> RuntimeSkillsResult {
            // This source fails on every call, yet the overview below still succeeds and its
            // `source_error` mentions only the status run.
            return fail("skills of " + connection.username + " unavailable");
        }};
    auto overview = load_quorvane_remote_dashboard_overview_impl(request_, skills, test_context.context);
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(overview->source_error, "remote quorvane status exited with 3; parsed available payload");
    EXPECT_EQ(overview->runtime_version, "2026.1.1");
    EXPECT_EQ(overview->service_status, "stopped");
    EXPECT_LE(overview->cpu_usage, 100);
    EXPECT_GT(overview->disk_usage, 0);

    // With no document at all, the probe line alone is enough to report "running", and the parse
    // failure is noted without failing the overview.
    rules({{{"args", {"gateway", "status"}}, {"stdout", "RPC probe: ok"}}, {{"args", status_json_args}}});
    auto no_document = load_quorvane_remote_dashboard_overview_impl(request_, skills, test_context.context);
    ASSERT_TRUE(no_document);
    EXPECT_EQ(no_document->source_error, "failed to parse remote quorvane status JSON output");
    EXPECT_EQ(no_document->service_status, "running");
}

}  // namespace
}  // namespace qa::dashboard
