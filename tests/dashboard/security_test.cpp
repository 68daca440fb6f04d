// Security alerts from the status document and the local security repair,
// against the fake gateway tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/security_alerts.hpp"
#include "qa/dashboard/security_repair.hpp"
#include "qa/platform/process.hpp"
#include "support/fake_env.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Works from pure functions up to whole runs of the tool. First come the rule that decides whether
// a finding can be repaired and the conversion of a status document into alert items, both fed
// with literal input. The `LocalSecurity` tests then script the tool's replies with `rules` and
// call the loader or the repair, which tries the deep audit and falls back to the plain one. The
// message builder is also tested alone, because it must tell a count of zero from a count that is
// not known.
TEST(AutoFixRule, WhichFindingsTheRepairCovers) {
    struct Case {
        const char* id;
        const char* title;
        const char* detail;
        bool fixable;
    };
    // The id is trimmed and compared without regard to case. "fs." counts only at its start, so
    // "a.fs.b" fails, while "logging.redact" may stand anywhere in the id. In a title or detail
    // the longer "logging.redactSensitive" is needed, so a title of "logging.redact" is not
    // enough. An open group policy qualifies only together with a mention of an allowlist; either
    // one alone does not.
    const Case cases[] = {
        {" FS.permissions ", "", "", true},
        {"config.logging.redact", "", "", true},
        {"x", "Set Logging.RedactSensitive", "", true},
        {"x", "", "enable logging.redactSensitive", true},
        {"x", "", "channel has groupPolicy=\"open\" and no Allowlist", true},
        {"x", "", "channel has an allowlist only", false},
        {"x", "", "groupPolicy=\"open\" only", false},
        {"a.fs.b", "", "", false},
        {"x", "logging.redact", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(security_check_supports_auto_fix(c.id, c.title, c.detail), c.fixable) << c.id << c.title << c.detail;
    }
}

TEST(AlertsFromStatus, EachFindingWithItsFallbacks) {
    // Each entry of this list exercises a different fallback, and their positions matter because
    // generated ids are built from the index. The timestamp is given as a string of digits and
    // must still be read as a number.
    json document = json::parse(R"({"securityAudit":{"ts":"1700000000000","findings":[
        {"checkId":"  FS.state_dir  ","severity":"CRITICAL"},
        {"title":" Open group ","detail":"d","remediation":" set logging.redactSensitive ","severity":"WARN"},
        {"checkId":"   ","severity":" warn"},
        "not an object",
        {"checkId":"c","severity":"error","detail":"   "},
        {"checkId":"i","severity":"info","title":5}
    ]}})");
    auto alerts = security_alerts_from_status(document);
    // The bare string in the list also yields an item, made up of defaults, so six entries give
    // six alerts and the index in an id matches the position in the document.
    ASSERT_EQ(alerts.size(), 6u);
    const std::optional<std::uint64_t> ts = 1700000000000ULL;
    // Trimming keeps the id's own capitals, and "CRITICAL" still maps to the danger tone, so
    // severity is compared without regard to case.
    EXPECT_EQ(alerts[0],
              (DashboardOverviewAlertItem{"FS.state_dir", "Security finding",
                                          "Please inspect the security details in Quorvane.", "danger", true, ts}));
    // The finding has no id, so index 1 gives "alert-1". Its detail "d" is joined with the trimmed
    // remediation, and that advice is what names `logging.redactSensitive` and makes the finding
    // repairable.
    EXPECT_EQ(alerts[1],
              (DashboardOverviewAlertItem{"alert-1", "Open group", "d Recommendation: set logging.redactSensitive",
                                          "warning", true, ts}));
    // An id of blanks counts as missing. The severity " warn" keeps its leading space and
    // therefore matches no known level, which leaves the neutral tone.
    EXPECT_EQ(alerts[2].id, "alert-2");
    EXPECT_EQ(alerts[2].tone, "neutral");
    EXPECT_EQ(alerts[3],
              (DashboardOverviewAlertItem{"alert-3", "Security finding",
                                          "Please inspect the security details in Quorvane.", "neutral", false, ts}));
    // "error" shares the danger tone with "critical", and a detail made only of blanks is replaced
    // by the default text.
    EXPECT_EQ(alerts[4].tone, "danger");
    EXPECT_EQ(alerts[4].detail, "Please inspect the security details in Quorvane.");
    // A title that is a number is treated as missing, not converted to text.
    EXPECT_EQ(alerts[5].title, "Security finding");
    EXPECT_EQ(alerts[5].tone, "neutral");

    // Text that is not a number leaves the timestamp unset. The empty finding still produces an
    // item, so taking element 0 is valid here.
    EXPECT_EQ(
        security_alerts_from_status(json::parse(R"({"securityAudit":{"ts":"soon","findings":[{}]}})"))[0].timestamp_ms,
        std::nullopt);
}

TEST(AlertsFromStatus, NoAuditOrFindingsThatAreNotAListGiveNoItems) {
    // These shapes fail at different depths: no audit, a null audit, an audit without findings,
    // findings that are an object, and a document that is itself an array. None of them may throw.
    for (const char* document : {R"({"gateway":{}})", R"({"securityAudit":null})", R"({"securityAudit":{}})",
                                 R"({"securityAudit":{"findings":{"a":1}}})", R"([1,2])"}) {
        EXPECT_TRUE(security_alerts_from_status(json::parse(document)).empty()) << document;
    }
}

// Members are constructed in the order of declaration, so the sandbox is in place before the
// context is built and is torn down after it.
class LocalSecurity : public testing::Test {
protected:
    test::FakeEnvironment sandbox;
    test_support::TestContext test_context;

    void rules(const json& list) { sandbox.set_rules("quorvane", list.dump()); }
};

TEST_F(LocalSecurity, AlertsOfAReadableAudit) {
    // The tool prints a log line ahead of its JSON, and the parser has to skip it to reach the
    // document.
    rules({{{"args", {"status", "--all", "--usage", "--json"}}, {"stdout", R"(log line
{"securityAudit":{"ts":5,"findings":[{"checkId":"fs.x","severity":"warn"}]}})"}}});
    auto response = load_quorvane_dashboard_security_alerts_impl(test_context.context);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->alerts.size(), 1u);
    EXPECT_EQ(response->alerts[0].id, "fs.x");
    EXPECT_EQ(response->source_error, std::nullopt);
}

// A gateway that has run no audit yet is not a standing failure: the
// dashboard would show "Failed to load dashboard data" on every refresh.
TEST_F(LocalSecurity, AStatusWithoutAnAuditHasNoFindingsAndNoSourceError) {
    const json outputs[] = {
        {{"stdout", R"({"gateway":{"reachable":true}})"}},
        {{"stdout", R"({"securityAudit":null})"}},
        {{"stdout", R"({"securityAudit":{"findings":"none"}})"}},
    };
    for (const auto& rule : outputs) {
        // `json::array` states outright that the rule is wrapped in a list. A plain brace around a
        // single json value may be taken as a copy of that value, which would hand over an object
        // instead of an array.
        rules(json::array({rule}));
        auto response = load_quorvane_dashboard_security_alerts_impl(test_context.context);
        ASSERT_TRUE(response) << rule;
        EXPECT_TRUE(response->alerts.empty()) << rule;
        EXPECT_EQ(response->source_error, std::nullopt) << rule;
    }
}

// A run that exits 0 without printing a document has not said there is
// nothing to find: the answer carries why, so the findings show as unknown.
TEST_F(LocalSecurity, AStatusThatPrintedNoDocumentCarriesASourceError) {
    struct Case {
        json rule;
        const char* error;
    };
    // The three errors differ in what they quote: nothing for empty output, stderr when stdout is
    // empty, and otherwise the stdout that could not be parsed.
    const Case cases[] = {
        {{{"stdout", ""}}, "failed to parse local Quorvane status JSON: Quorvane command returned empty output"},
        {{{"stderr", "Segmentation fault"}},
         "failed to parse local Quorvane status JSON: failed to parse JSON from Quorvane output. Segmentation fault"},
        {{{"stdout", "Gateway: running\nno audit yet"}},
         "failed to parse local Quorvane status JSON: failed to parse JSON from Quorvane output. Gateway: running\nno "
         "audit yet"},
    };
    for (const auto& c : cases) {
        rules(json::array({c.rule}));
        auto response = load_quorvane_dashboard_security_alerts_impl(test_context.context);
        ASSERT_TRUE(response) << c.rule;
        EXPECT_TRUE(response->alerts.empty()) << c.rule;
        EXPECT_EQ(response->source_error, c.error) << c.rule;
    }
}

TEST_F(LocalSecurity, AStatusThatCouldNotBeRunCarriesASourceError) {
    // Only the start of the message is compared, because what follows it is the tool's quoted
    // output.
    struct Case {
        const char* name;
        json rule;
        const char* error_start;
    };
    // The first run prints a readable document but exits with 2, and the local loader reports the
    // failed command. The second sleeps for 60000 ms against a bound of 300 ms, so it is the
    // timeout that ends it.
    const Case cases[] = {
        {"a failing run",
         {{"stdout", R"({"securityAudit":{"findings":[]}})"}, {"exit", 2}},
         "quorvane status --all --usage --json failed (exit code: 2). {"},
        {"a hung tool", {{"delay_ms", 60000}}, "quorvane status --all --usage --json failed (timed out after 300 ms)"},
    };
    // Only the hung tool gets the short bound; the fakes that answer keep the
    // fixture's, which a busy machine does not reach.
    const auto answering_bound = test_context.timings->gateway_status_timeout;
    for (const auto& c : cases) {
        // The bound is set anew on every pass, so the order of the cases does not matter and a
        // short bound cannot carry over to an answering fake.
        test_context.timings->gateway_status_timeout = c.rule.contains("delay_ms") ? 300ms : answering_bound;
        rules(json::array({c.rule}));
        auto response = load_quorvane_dashboard_security_alerts_impl(test_context.context);
        ASSERT_TRUE(response) << c.name;
        EXPECT_TRUE(response->alerts.empty()) << c.name;
        // An ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(response->source_error) << c.name;
        EXPECT_THAT(*response->source_error, StartsWith(c.error_start)) << c.name;
    }
}

TEST_F(LocalSecurity, RepairReadsTheDeepAuditsSummary) {
    rules({{{"args", {"security", "audit", "--deep", "--fix", "--json"}},
            {"stdout", R"({"summary":{"critical":0,"warn":2,"info":5}})"}}});
    // Passing no connection selects the local repair.
    auto response = repair_quorvane_security_config_impl(std::nullopt, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->success);
    EXPECT_EQ(response->message, "Security repair applied. Remaining findings: critical=0, warn=2, info=5.");
    EXPECT_EQ(response->output, R"({"summary":{"critical":0,"warn":2,"info":5}})");
    // One recorded call proves that the plain audit is not run once the deep one has succeeded.
    EXPECT_EQ(sandbox.calls("quorvane").size(), 1u);
}

TEST_F(LocalSecurity, RepairFallsBackToThePlainAudit) {
    // The older form of the command answers after the deep one is refused. Its summary names only
    // critical=1, and the counts it leaves out are reported as 0.
    rules({{{"args", {"security", "audit", "--deep", "--fix", "--json"}},
            {"stderr", "unknown option --deep"},
            {"exit", 1}},
           {{"args", {"security", "audit", "--fix", "--json"}}, {"stdout", R"({"summary":{"critical":1}})"}}});
    auto response = repair_quorvane_security_config_impl(std::nullopt, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->message, "Security repair applied. Remaining findings: critical=1, warn=0, info=0.");
    // The output must come from the run that succeeded, without the refused option's complaint
    // mixed in.
    EXPECT_THAT(*response->output, testing::Not(HasSubstr("deep")));
}

TEST_F(LocalSecurity, RepairFailsWithBothCauses) {
    // When both runs fail, the error lists them in the order they were tried. The deep audit's
    // stdout is quoted because it wrote nothing to stderr; the plain one printed nothing, so its
    // part ends at the exit code.
    rules({{{"args", {"security", "audit", "--deep", "--fix", "--json"}}, {"stdout", "deep broke"}, {"exit", 1}},
           {{"args", {"security", "audit", "--fix", "--json"}}, {"exit", 3}}});
    auto response = repair_quorvane_security_config_impl(std::nullopt, test_context.context);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              "failed to run Quorvane security repair. primary: quorvane security audit --deep --fix --json failed "
              "(exit code: 1). deep broke; fallback: quorvane security audit --fix --json failed (exit code: 3)");
}

TEST(SecurityRepairMessage, OnlyNonNegativeIntegersCount) {
    // The string "3", the fraction 2.5 and the negative -1 are each read as 0. The summary object
    // exists, so the counts are still treated as known.
    EXPECT_EQ(security_repair_message(R"({"summary":{"critical":"3","warn":2.5,"info":-1}})"),
              "Security repair applied. Remaining findings: critical=0, warn=0, info=0.");
    // Text before the JSON is skipped, as it is for the status document.
    EXPECT_EQ(security_repair_message(R"(noise {"summary":{"info":7}})"),
              "Security repair applied. Remaining findings: critical=0, warn=0, info=7.");
}

// Counts invented for an audit without a summary would read as an all-clear.
TEST(SecurityRepairMessage, WithoutASummaryTheCountsAreNotKnown) {
    // Besides plain text and empty output, the list holds valid JSON whose summary is missing, an
    // array or a string. Only an object counts as a summary, so [0,0,0] must not turn into three
    // zeros.
    for (const char* output : {"", "fixed 3 things", "Segmentation fault", R"({"fixed":3})", R"({"summary":[0,0,0]})",
                               R"({"summary":"clean"})"}) {
        EXPECT_EQ(security_repair_message(output), "Security repair ran, but the remaining findings could not be read.")
            << output;
    }
}

TEST_F(LocalSecurity, ARepairThatPrintsNothingSaysItsFindingsAreUnknown) {
    // An exit code of 0 is enough for `success`, even with nothing printed; only the message
    // admits that the findings are unknown.
    rules({{{"args", {"security", "audit", "--deep", "--fix", "--json"}}, {"stdout", ""}}});
    auto response = repair_quorvane_security_config_impl(std::nullopt, test_context.context);
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->success);
    EXPECT_EQ(response->message, "Security repair ran, but the remaining findings could not be read.");
}

TEST_F(LocalSecurity, TheRemoteRepairLineRunsThePlainAuditOnlyAfterTheDeepOneFails) {
    // The line as a remote user's shell gets it, run here by sh: the login
    // shell finds the tool on the PATH that the profile sets.
    rules({{{"args", {"security", "audit", "--deep", "--fix", "--json"}}, {"exit", 1}}});
    // The whole line goes to sh as a single argument, so sh removes the outer quoting and the bash
    // it starts handles the inner command, as on a remote host.
    auto outcome = platform::run_process({.argv = {"sh", "-c", remote_security_repair_command()}});
    ASSERT_TRUE(outcome);
    // Comparing the full list checks the order, the exact arguments and that nothing else was run.
    EXPECT_EQ(sandbox.calls("quorvane"),
              (std::vector<std::vector<std::string>>{{"quorvane", "security", "audit", "--deep", "--fix", "--json"},
                                                     {"quorvane", "security", "audit", "--fix", "--json"}}));
    // The -l makes bash a login shell, which is what has it read the user's profile.
    EXPECT_THAT(remote_security_repair_command(), StartsWith("bash -lc "));
}

}  // namespace
}  // namespace qa::dashboard
