// The dashboard overview: its record and assembly, the probe and status-text
// merges, and the local loader against the fake gateway tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/overview.hpp"
#include "qa/record_json.hpp"
#include "support/fake_env.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// A skills result holds either a list or an error; these two helpers make one of each, so the
// calls below read alike.
RuntimeSkillsResult skills_of(std::vector<RuntimeSkillEntry> entries) { return entries; }
RuntimeSkillsResult skills_error(std::string text) { return fail(std::move(text)); }

// Fixes the time at 1000 and the processor, memory and disk usage at 10, 20 and 30, so these
// numbers can be recognised in the results. A null document means that the tool gave no status. By
// default no earlier step failed, the skill list is empty and there are no fallback token figures.
LoadQuorvaneDashboardOverviewResponse build(const json* document, std::optional<std::string> failure = std::nullopt,
                                            RuntimeSkillsResult skills = std::vector<RuntimeSkillEntry>{},
                                            std::optional<DashboardTokenStats> fallback = std::nullopt) {
    return build_dashboard_overview_response(1000, 10, 20, 30, document, std::move(failure), std::move(skills),
                                             fallback);
}

// Compares the encoder's raw text, so names, order and nulls of all twenty-two keys are fixed
// together.
TEST(OverviewRecord, TheTwentyTwoKeysInOrder) {
    // Nearly every value needs some treatment: the latency is a number in a string, the address
    // and the version carry blanks, the default model is blank so the recent session's model is
    // used, and the first channel line starts with a dash and is skipped.
    json document = json::parse(R"({
        "gateway":{"reachable":true,"connectLatencyMs":"12","url":" ws://127.0.0.1:7000 "},
        "runtimeVersion":" 2026.2.3 ",
        "sessions":{"defaults":{"model":"  "},"recent":[{"model":"kimi/k2"}]},
        "channelSummary":["- nothing","Telegram: @bot"],
        "usage":{"todayTokens":5},
        "securityAudit":{"ts":7,"findings":[{"checkId":"fs.a","severity":"warn","title":"T","detail":"D"}]}})");
    // Only skills whose first flag is set and whose second is not are listed. Gamma and delta drop
    // out, which gives two installed out of a total of four, and "alpha" comes before "Beta"
    // because case is ignored when sorting.
    auto overview = build(&document, std::nullopt,
                          skills_of({{"Beta", "beta", true, false},
                                     {"alpha", "alpha-key", true, false},
                                     {"gamma", "gamma", true, true},
                                     {"delta", "delta", false, false}}),
                          DashboardTokenStats{1, 2, 3});
    // Token figures mix two sources: today's 5 is from the document, while 2 and 3 come from the
    // fallback, whose own figure for today, 1, is ignored.
    EXPECT_EQ(
        record_json::encode_record(overview),
        R"({"serviceStatus":"running","serviceRunning":true,"serviceDetail":"ws://127.0.0.1:7000",)"
        R"("gatewayReachable":true,"activeModel":"kimi/k2","activeChannel":"Telegram","runtimeVersion":"2026.2.3",)"
        R"("latestRuntimeVersion":null,"updateAvailable":false,"latencyMs":12,"cpuUsage":10,"ramUsage":20,)"
        R"("diskUsage":30,"alerts":[{"id":"fs.a","title":"T","detail":"D","tone":"warning",)"
        R"("autoFixSupported":true,"timestampMs":7}],"installedSkills":[)"
        R"({"id":"alpha-key","name":"alpha","version":"N/A","permissions":["READY"],"lastActiveMs":1000},)"
        R"({"id":"beta","name":"Beta","version":"N/A","permissions":["READY"],"lastActiveMs":1000}],)"
        R"("skillsInstalledCount":2,"skillsTotalCount":4,"tokensToday":5,"tokensYesterday":2,"tokensTotal":3,)"
        R"("lastUpdatedMs":1000,"sourceError":null})");
}

// With no document the record still has to be complete: texts fall back to fixed words, optional
// numbers stay unset, and the usage figures passed in are kept.
TEST(OverviewAssembly, WithoutAStatusDocument) {
    auto overview = build(nullptr);
    EXPECT_EQ(overview.service_status, "stopped");
    EXPECT_EQ(overview.service_detail, "Gateway unavailable");
    EXPECT_EQ(overview.active_model, "N/A");
    EXPECT_EQ(overview.active_channel, "N/A");
    EXPECT_EQ(overview.runtime_version, "N/A");
    EXPECT_FALSE(overview.gateway_reachable || overview.service_running);
    EXPECT_FALSE(overview.latency_ms || overview.tokens_today || overview.tokens_yesterday || overview.tokens_total);
    EXPECT_TRUE(overview.alerts.empty());
    EXPECT_EQ(overview.disk_usage, 30);
    // The fallback figures do not depend on a document being there.
    EXPECT_EQ(build(nullptr, std::nullopt, skills_of({}), DashboardTokenStats{4, {}, 6}).tokens_total, 6u);
}

// Reachable must be the JSON value true; the string "true" does not count. Such a gateway is
// "degraded" if its service is installed and "stopped" if not. The first row also shows that a
// model in the document is not reported while the gateway is unreachable.
TEST(OverviewAssembly, StatusAndDetailRules) {
    struct Case {
        const char* name;
        const char* document;
        const char* status;
        const char* detail;
        const char* model;
    };
    // The detail is the first text that is not blank, with the error ahead of the runtime text. If
    // there is none, the fixed wording follows from whether the gateway is reachable.
    const Case cases[] = {
        {"reachable as a string is not reachable",
         R"({"gateway":{"reachable":"true"},"gatewayService":{"installed":true},"sessions":{"defaults":{"model":"m"}}})",
         "degraded", "Gateway unavailable", "N/A"},
        {"a blank error gives way to the runtime text",
         R"({"gateway":{"reachable":true,"error":"  "},"gatewayService":{"runtimeShort":" pid 4 "}})", "running",
         "pid 4", "N/A"},
        {"reachable without any detail", R"({"gateway":{"reachable":true},"agents":{"agents":[{"model":"a/b"}]}})",
         "running", "Gateway connected", "a/b"},
        {"not reachable and not installed", R"({"gateway":{"error":"refused"}})", "stopped", "refused", "N/A"},
    };
    for (const auto& c : cases) {
        // Kept in a local variable because build receives only a pointer to it.
        json document = json::parse(c.document);
        auto overview = build(&document);
        EXPECT_EQ(overview.service_status, c.status) << c.name;
        EXPECT_EQ(overview.service_detail, c.detail) << c.name;
        EXPECT_EQ(overview.active_model, c.model) << c.name;
        EXPECT_EQ(overview.service_running, overview.gateway_reachable) << c.name;
    }
}

// Goes through the summary lines and takes the first usable one, up to its first colon and
// trimmed. In the first row "-x" is a dash line, 5 is not text and ": nothing" has an empty label,
// so "  Slack : #general: more " gives "Slack". Lines are trimmed before the dash is looked for,
// which rules out "   -Slack".
TEST(OverviewAssembly, ActiveChannelLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"channelSummary":["-x",5,": nothing","  Slack : #general: more "]})", "Slack"},
        {R"({"channelSummary":["  Feishu  "]})", "Feishu"},
        {R"({"channelSummary":"Slack: x"})", "N/A"},
        {R"({"channelSummary":["", "   -Slack"]})", "N/A"},
        {R"({})", "N/A"},
    };
    for (const auto& [document, label] : cases)
        EXPECT_EQ(pick_active_channel_label(json::parse(document)), label) << document;
}

// Zero is a real figure and must not be mistaken for a missing one. The choice is made for each
// figure separately, so the other two still come from the fallback.
TEST(OverviewAssembly, TokenFiguresFromTheDocumentWinOverTheFallback) {
    json document = json::parse(R"({"usage":{"todayTokens":0}})");
    auto overview = build(&document, std::nullopt, skills_of({}), DashboardTokenStats{9, 8, 7});
    EXPECT_EQ(overview.tokens_today, 0u);
    EXPECT_EQ(overview.tokens_yesterday, 8u);
    EXPECT_EQ(overview.tokens_total, 7u);
}

// The record has room for one source error. An earlier failure keeps the place, and the skills
// error is reported only when nothing else went wrong; either way the overview is still built.
TEST(OverviewAssembly, ASkillsErrorOnlyWhenNothingElseFailed) {
    EXPECT_EQ(build(nullptr, std::string("probe failed"), skills_error("skills broke")).source_error, "probe failed");
    auto alone = build(nullptr, std::nullopt, skills_error("skills broke"));
    EXPECT_EQ(alone.source_error, "skills broke");
    EXPECT_EQ(alone.skills_total_count, 0u);
    EXPECT_TRUE(alone.installed_skills.empty());
}

// Names are lower-cased by Unicode rules and then compared byte by byte, without regard to
// language. In UTF-8 "é" and "ö" start with a byte above every ASCII letter, so "Éclair" and "ÖDE"
// come after "Zeta".
TEST(SkillOrder, FullLowerCaseKeysComparedAsBytes) {
    std::vector<DashboardOverviewSkillItem> items;
    for (const char* name : {"Zeta", "beta", "alpha", "Éclair", "eclair", "Beta", "İstanbul", "ÖDE", "i"}) {
        DashboardOverviewSkillItem item;
        item.name = name;
        items.push_back(item);
    }
    sort_skill_items_by_name(items);
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items) names.push_back(item.name);
    // "beta" before "Beta": equal keys keep their order; "i" is a prefix of "i̇stanbul".
    EXPECT_EQ(names,
              (std::vector<std::string>{"alpha", "beta", "Beta", "eclair", "i", "İstanbul", "Zeta", "Éclair", "ÖDE"}));
    // A sigma at the end of a word has its own lower-case form, while one standing alone takes the
    // ordinary form, so lower-casing cannot work on single characters without their surroundings.
    EXPECT_EQ(unicode_lower("ΟΔΟΣ Σ"), "οδος σ");
    // One capital letter becomes two code points, an i and a combining dot, so the result may be
    // longer than a mapping of one character to one would give.
    EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");
}

// The three parts show how far a probe may change a record that already holds something: it can
// raise it to running, mark it degraded, or leave it alone.
TEST(ProbeMerge, CorrectsReachabilityStatusAndDetail) {
    json document = json::parse(R"({"sessions":{"defaults":{"model":"m/1"}},"channelSummary":["Slack: on"]})");
    // A working RPC probe is enough for "running". The old detail is recognised as the placeholder
    // in spite of its capitals and is replaced, and the model and channel can now be taken from
    // the document.
    LoadQuorvaneDashboardOverviewResponse overview;
    overview.service_detail = "GATEWAY UNAVAILABLE";
    merge_gateway_probe_into_dashboard_response(overview, &document,
                                                RemoteGatewayStatusProbe{{}, {}, false, false, true});
    EXPECT_EQ(overview.service_status, "running");
    EXPECT_TRUE(overview.gateway_reachable && overview.service_running);
    EXPECT_EQ(overview.service_detail, "Gateway connected");
    EXPECT_EQ(overview.active_model, "m/1");
    EXPECT_EQ(overview.active_channel, "Slack");

    // Only the service is installed, so the status rises from stopped to degraded. A detail that
    // is not the placeholder survives, and the model stays "N/A", although the same document names
    // one, because the gateway is not reachable.
    LoadQuorvaneDashboardOverviewResponse down;
    down.service_detail = "custom detail";
    merge_gateway_probe_into_dashboard_response(down, &document, RemoteGatewayStatusProbe{{}, {}, true, false, false});
    EXPECT_EQ(down.service_status, "degraded");
    EXPECT_FALSE(down.gateway_reachable);
    EXPECT_EQ(down.service_detail, "custom detail");
    EXPECT_EQ(down.active_model, "N/A");

    // A probe that found nothing must not push a degraded record down to stopped; a null document
    // is accepted as well.
    LoadQuorvaneDashboardOverviewResponse kept_degraded;
    kept_degraded.service_status = "degraded";
    merge_gateway_probe_into_dashboard_response(kept_degraded, nullptr, RemoteGatewayStatusProbe{});
    EXPECT_EQ(kept_degraded.service_status, "degraded");
}

// Contains the awkward cases on purpose: border lines, a label in capitals, a line ending in CRLF,
// a label that is the beginning of another ("Gateway" and "Gateway service"), and a row without a
// value cell.
constexpr const char* table_text =
    "Quorvane status\n"
    "┌─────────────────┬──────────────────────────┐\n"
    "│ VERSION         │ 2026.1.9                 │\r\n"
    "│ Dashboard       │ http://127.0.0.1:7001    │\n"
    "│ Gateway         │ ws://127.0.0.1 (unreachable) │\n"
    "│ Gateway service │ systemd: running (pid 12) │\n"
    "│ Lonely │\n"
    "└─────────────────┴──────────────────────────┘\n";

// Labels match whole cells whatever their case, so "Gateway" must not pick up the service row. The
// health value stands outside the table: it is the next line with text after the heading, here
// "OK" behind an empty line.
TEST(StatusText, TableRowsAndGatewayHealth) {
    auto summary = parse_quorvane_status_text_summary(std::string(table_text) + "Gateway health:\n\n  OK \n");
    EXPECT_EQ(summary.version, "2026.1.9");
    EXPECT_EQ(summary.dashboard, "http://127.0.0.1:7001");
    EXPECT_EQ(summary.gateway, "ws://127.0.0.1 (unreachable)");
    EXPECT_EQ(summary.gateway_service, "systemd: running (pid 12)");
    EXPECT_EQ(summary.gateway_health, "OK");
    // A row with a label but no value does not end the search; the second row of the same name
    // supplies it.
    EXPECT_EQ(extract_status_table_value("│ Lonely │\n│ Lonely │ found │", "lonely"), "found");
    // Text without table bars is not a row, even if it begins with the wanted label.
    EXPECT_EQ(extract_status_table_value("Version 1.0", "Version"), std::nullopt);
    EXPECT_EQ(parse_quorvane_status_text_summary("gateway health: \n \n").gateway_health, std::nullopt);
}

// Each case starts from a new record, whose status is "stopped". The service row has to say
// running for the status to change; after that a health line or an unreachable gateway decides
// between running and degraded.
TEST(StatusText, MergeOnARecordLeftStopped) {
    struct Case {
        const char* name;
        std::string text;
        const char* status;
        bool reachable;
        const char* detail;
    };
    // Describes a gateway that is up, so in the rows that add a health line it is this line alone
    // that changes the outcome. The text of that line then also becomes the detail, ahead of the
    // gateway's address.
    const std::string healthy_table = "│ Gateway service │ running │\n│ Gateway │ ws://ok │\n";
    const Case cases[] = {
        {"unreachable gateway without a health line", table_text, "degraded", false, "ws://127.0.0.1 (unreachable)"},
        {"health ok in capitals", healthy_table + "GATEWAY HEALTH:\n\nOK\n", "running", true, "OK"},
        {"health says something else", healthy_table + "gateway health:\ndegraded\n", "degraded", false, "degraded"},
        {"service not running", "│ Gateway service │ stopped │\n", "stopped", false, "Gateway unavailable"},
    };
    for (const auto& c : cases) {
        LoadQuorvaneDashboardOverviewResponse overview;
        merge_status_text_summary_into_dashboard_response(overview, parse_quorvane_status_text_summary(c.text));
        EXPECT_EQ(overview.service_status, c.status) << c.name;
        EXPECT_EQ(overview.gateway_reachable, c.reachable) << c.name;
        EXPECT_EQ(overview.service_running, c.reachable) << c.name;
        EXPECT_EQ(overview.service_detail, c.detail) << c.name;
    }
    // The version from the table replaces the missing one; the loop above does not look at it.
    LoadQuorvaneDashboardOverviewResponse versioned;
    merge_status_text_summary_into_dashboard_response(versioned, parse_quorvane_status_text_summary(table_text));
    EXPECT_EQ(versioned.runtime_version, "2026.1.9");
}

// The local loader against the fake tool; node runs the real scan over an
// empty HOME, so the session logs give three absent figures.
class LocalOverview : public testing::Test {
protected:
    test::FakeEnvironment sandbox;
    test_support::TestContext test_context;
    // Records the flag of each skills read in order, so a test can check how often and in which
    // way the list was asked for.
    std::vector<bool> skill_reads;
    // The read without ensure_runtime fails and the one with it succeeds, so the loader obtains a
    // skill only if it tries a second time. The lambda writes to skill_reads through this, which
    // is therefore declared first.
    SkillsStatusSource skills{[this](bool ensure_runtime, const Timings&) -> RuntimeSkillsResult {
                                  skill_reads.push_back(ensure_runtime);
                                  if (!ensure_runtime) return fail("first read failed");
                                  return std::vector<RuntimeSkillEntry>{{"web", "web", true, false}};
                              },
                              {}};

    // Replaces the tool's answers, so one test can load twice under different conditions.
    void rules(const json& list) { sandbox.set_rules("quorvane", list.dump()); }
    LoadQuorvaneDashboardOverviewResponse load() {
        return load_quorvane_dashboard_overview_impl(skills, test_context.context);
    }
};

// The loader's exact argument lists, shared by the rules below. Lists made only of strings become
// JSON arrays, including those with two elements.
const json status_json_args = {"status", "--all", "--usage", "--json"};
const json status_text_args = {"status", "--all"};
const json probe_args = {"gateway", "status"};

// Two things go wrong without costing the data: the probe fails, and the status command exits with
// 1 but prints a usable document. Both messages are kept, joined by " | " in the order in which
// they occurred.
TEST_F(LocalOverview, ADocumentPrintedByAFailingRunIsUsedAndAppendedAfterTheProbeFailure) {
    rules({{{"args", probe_args}, {"exit", 1}},
           {{"args", status_json_args},
            {"stdout", R"({"gateway":{"reachable":false},"runtimeVersion":"N/A","usage":{"totalTokens":9}})"},
            {"exit", 1}}});
    auto overview = load();
    EXPECT_EQ(overview.source_error,
              "failed to probe local gateway runtime state: failed to probe local gateway status (exit code: 1) | "
              "quorvane status returned non-zero output; using parsed payload");
    EXPECT_EQ(overview.tokens_total, 9u);
    EXPECT_EQ(overview.skills_total_count, 1u);
    // The failed first read is followed by one that makes sure of the runtime, and the first one's
    // error does not appear in source_error.
    EXPECT_EQ(skill_reads, (std::vector<bool>{false, true}));
}

// The error names the first status command with its exit code and what it wrote to stderr; the
// failure of the plain-text command adds nothing. The probe still worked, so the installed but
// stopped service makes the record "degraded" rather than "stopped".
TEST_F(LocalOverview, BothStatusCommandsFailing) {
    rules({{{"args", probe_args}, {"stdout", "Service: installed\nRuntime: stopped"}},
           {{"args", status_json_args}, {"stderr", "boom"}, {"exit", 2}},
           {{"args", status_text_args}, {"exit", 2}}});
    auto overview = load();
    EXPECT_EQ(overview.source_error, "quorvane status --all --usage --json failed (exit code: 2). boom");
    EXPECT_EQ(overview.service_status, "degraded");
    EXPECT_EQ(overview.service_detail, "Gateway unavailable");
}

// A status command that succeeds without printing JSON is not an error. The loader turns to the
// plain-text table, which supplies the version, status and detail, and source_error stays empty.
// The probe recognises nothing here, so it cannot be the source of "running".
TEST_F(LocalOverview, TheTableDecidesWhenNoJsonWasPrinted) {
    rules({{{"args", probe_args}, {"stdout", "nothing known"}},
           {{"args", status_json_args}, {"stdout", "no json here"}},
           {{"args", status_text_args},
            {"stdout", "│ Version │ 2026.1.2 │\n│ Gateway service │ running │\n│ Gateway │ ws://x │\n"}}});
    auto overview = load();
    EXPECT_EQ(overview.source_error, std::nullopt);
    EXPECT_EQ(overview.runtime_version, "2026.1.2");
    EXPECT_EQ(overview.service_status, "running");
    EXPECT_EQ(overview.service_detail, "ws://x");
}

// Loads twice: first with a stopped gateway, where the extra call would be pointless, then with a
// running one.
TEST_F(LocalOverview, UsageCostIsAskedOnlyForAGatewayThatIsUp) {
    rules({{{"args", probe_args}, {"stdout", "Runtime: stopped"}},
           {{"args", status_json_args}, {"stdout", R"({"gateway":{"reachable":false}})"}}});
    load();
    const auto calls = sandbox.calls("quorvane");
    // Without this check an empty list of calls would let the loop below pass without having
    // tested anything.
    ASSERT_FALSE(calls.empty()) << "the tool was never run, so nothing says usage.cost was left out";
    // Element 0 is the program's name, so the subcommand after "gateway" is element 2; the size is
    // tested first so that short calls are not read past their end.
    for (const auto& call : calls) EXPECT_FALSE(call.size() > 2 && call[2] == "call") << "usage.cost was asked";

    // The document still says unreachable, so it is the probe's finding that permits the usage
    // call. The "prefix" rule answers it whatever arguments follow "gateway call", and the total
    // arrives as a string that has to be read as a number.
    rules({{{"args", probe_args}, {"stdout", "Runtime: running"}},
           {{"args", status_json_args}, {"stdout", R"({"gateway":{"reachable":false},"usage":{"yesterdayTokens":3}})"}},
           {{"prefix", {"gateway", "call"}}, {"stdout", R"({"result":{"totals":{"totalTokens":"1234"}}})"}}});
    auto overview = load();
    EXPECT_EQ(overview.tokens_today, 1234u);   // usage.cost, the logs gave nothing
    EXPECT_EQ(overview.tokens_yesterday, 3u);  // the document wins
    // The figure from usage.cost counts for today only, although the reply calls it totalTokens,
    // so the overall total stays unset.
    EXPECT_EQ(overview.tokens_total, std::nullopt);
    EXPECT_EQ(overview.source_error, std::nullopt);
}

// Each command has its own bound, so a tool that hangs every time costs the sum of a few short
// waits. 30 s leaves room for a slow machine and is still less than a single 60 s delay.
TEST_F(LocalOverview, AHungToolCostsOnlyItsBounds) {
    test_context.timings->gateway_status_timeout = 300ms;
    test_context.timings->usage_cost_timeout = 300ms;
    // A rule without arguments applies to whatever command the loader runs.
    rules({{{"delay_ms", 60000}}});
    const auto started = std::chrono::steady_clock::now();
    auto overview = load();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(overview.source_error);
    // Both timeouts must appear in the order in which they happened; anything that follows them is
    // left open.
    EXPECT_THAT(
        *overview.source_error,
        StartsWith("failed to probe local gateway runtime state: failed to probe local gateway status (timed out "
                   "after 300 ms) | quorvane status --all --usage --json failed (timed out after 300 ms)"));
}

}  // namespace
}  // namespace qa::dashboard
