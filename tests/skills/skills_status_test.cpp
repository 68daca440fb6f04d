// The skills status commands against the fake gateway tool, locally and on
// the fixture sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/skills/skills_status.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

using testing::HasSubstr;
using Calls = std::vector<std::vector<std::string>>;

// The two reports disagree about weather: ready here, installed but disabled in the inventory. A
// status therefore tells which command supplied it. github appears only here, with one missing
// program.
constexpr const char* check_report =
    R"({"eligible": ["weather"], "missingRequirements": [{"name": "github", "missing": {"bins": ["gh"]}}]})";
constexpr const char* inventory = R"({"skills": [{"name": "weather", "installed": true, "disabled": true}]})";

// The expected argument lists are compared whole and in order, so they also prove that no further
// command was run.
const Calls check_call{{"quorvane", "skills", "check", "--json"}};
const Calls check_then_list{{"quorvane", "skills", "check", "--json"}, {"quorvane", "skills", "list", "--json"}};

// Each argument is a piece of JSON, the members of an object without its braces. It must hold at
// least one member, since the text before it ends in a comma.
std::string rules(const std::string& check_rule, const std::string& list_rule) {
    return R"([{"args": ["skills", "check", "--json"], )" + check_rule + R"(},
               {"args": ["skills", "list", "--json"], )" +
           list_rule + "}]";
}

// dump() quotes and escapes the text, so a report full of quotes fits into the rule as one string.
// For "{}" the result is "stdout": "{}", "exit": 0.
std::string stdout_rule(const std::string& json_text, int exit_code = 0) {
    return R"("stdout": )" + nlohmann::json(json_text).dump() + R"(, "exit": )" + std::to_string(exit_code);
}

LoadQuorvaneSkillsStatusRequest ask_for(std::vector<QuorvaneSkillLookupItem> items) {
    return LoadQuorvaneSkillsStatusRequest{std::move(items)};
}

// The tests read the answers by position, so weather must stay first and github second.
const std::vector<QuorvaneSkillLookupItem> two_skills{{"w", "weather", std::nullopt}, {"g", "github", std::nullopt}};

class LocalSkillsStatus : public testing::Test {
protected:
    LocalSkillsStatus() {
        timings.skills_status_timeout = std::chrono::milliseconds(3000);
        // The lambda refers to the fixture's members and reads readiness_error at each call, so a
        // test can switch preparation to failing between two loads. Being asked without
        // ensure_gateway fails the test.
        readiness = [this](bool ensure_gateway) -> Result<void> {
            ++preparations;
            EXPECT_TRUE(ensure_gateway);
            if (readiness_error) return fail(*readiness_error);
            return {};
        };
    }

    test::FakeEnvironment env;
    Timings timings;
    int preparations = 0;
    std::optional<std::string> readiness_error;
    RuntimeReadiness readiness;
};

TEST_F(LocalSkillsStatus, ReadinessReportAnswersWhenTheCheckSucceeds) {
    // The plugin line on standard error must not get into the JSON that is parsed. The inventory
    // rule is an empty object, so an unwanted fallback would lose both skills.
    env.set_rules("quorvane",
                  rules(R"("stderr": "[plugins] loaded\n", )" + stdout_rule(check_report), stdout_rule("{}")));
    auto response = load_quorvane_skills_status_impl(ask_for(two_skills), readiness, timings);
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->statuses.size(), 2u);
    EXPECT_EQ(response->statuses[0].status, "success");
    EXPECT_EQ(response->statuses[0].message, "Skill is enabled and ready.");
    EXPECT_EQ(response->statuses[1].status, "pending");
    // Built from the report's missing requirements: the key bins and its one entry gh become
    // "bins: gh".
    EXPECT_EQ(response->statuses[1].message, "Missing requirements: bins: gh");
    EXPECT_EQ(env.calls("quorvane"), check_call);
    // A first attempt that answers must not prepare the runtime, which could start a gateway for a
    // mere status query.
    EXPECT_EQ(preparations, 0);
}

TEST_F(LocalSkillsStatus, InventoryAnswersWhenTheCheckFails) {
    // The check gives neither JSON nor exit code 0, so the search moves on to the list.
    env.set_rules("quorvane", rules(R"("stderr": "unknown command", "exit": 1)", stdout_rule(inventory)));
    // The capital W still has to match the inventory's lower-case name.
    auto response = load_quorvane_skills_status_impl(ask_for({{"w", "Weather", std::nullopt}}), readiness, timings);
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->statuses.size(), 1u);
    EXPECT_TRUE(response->statuses[0].installed) << "only the inventory reports installed skills";
    EXPECT_EQ(response->statuses[0].message, "Skill is currently disabled.");
    EXPECT_EQ(env.calls("quorvane"), check_then_list);
    EXPECT_EQ(preparations, 0);
}

TEST_F(LocalSkillsStatus, AllFourAttemptsFailingAnswerTheFourthFailure) {
    // Each command fails in its own way: the check exits normally without JSON, the list exits
    // with 2. The expected error therefore identifies the list as the last to fail.
    env.set_rules("quorvane", rules(R"("stdout": "no json here")", R"("stderr": "boom", "exit": 2)"));
    auto response = load_quorvane_skills_status_impl(ask_for(two_skills), readiness, timings);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "quorvane skills list --json failed (exit code: 2). boom");
    EXPECT_EQ(preparations, 2) << "the runtime is made ready before each of the last two attempts";
    EXPECT_EQ(env.calls("quorvane").size(), 4u);

    // Preparation is skipped for the first two attempts, so they still run the tool and fail. The
    // error of the preparation then replaces the tool's message.
    readiness_error = "failed to start Quorvane gateway. gateway remains unreachable after retries";
    response = load_quorvane_skills_status_impl(ask_for(two_skills), readiness, timings);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), *readiness_error) << "a failing preparation is the attempt's failure";
}

TEST_F(LocalSkillsStatus, EmptyListFromTheFirstAttemptEndsTheSearch) {
    // An empty object is a valid answer without entries, not a failure. weather is in the
    // inventory but still comes back as not found, because the list is never asked.
    env.set_rules("quorvane", rules(stdout_rule("{}"), stdout_rule(inventory)));
    auto response = load_quorvane_skills_status_impl(ask_for(two_skills), readiness, timings);
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->statuses.size(), 2u);
    for (const auto& status : response->statuses) {
        EXPECT_EQ(status.message, "Skill not found in this Quorvane runtime.");
        EXPECT_TRUE(status.disabled);
    }
    EXPECT_EQ(env.calls("quorvane"), check_call);

    // Asking for no skills is a success with no statuses.
    response = load_quorvane_skills_status_impl(ask_for({}), readiness, timings);
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->statuses.empty());
}

TEST_F(LocalSkillsStatus, HungToolIsEndedAndTheNextAttemptAnswers) {
    // One bound for both runs: long enough for the hung fake to record its
    // call and for the next one to answer on a busy machine, far below the hang.
    timings.skills_status_timeout = std::chrono::milliseconds(5000);
    // The first run is cut off at 5 seconds and the second has at most 5 more, so even the slowest
    // pass stays near 10. The limit of 20 leaves room for a busy machine and is still below the
    // 30-second hang.
    env.set_rules("quorvane", rules(R"("delay_ms": 30000, )" + stdout_rule(check_report), stdout_rule(inventory)));
    const auto started = std::chrono::steady_clock::now();
    auto response = load_quorvane_skills_status_impl(ask_for(two_skills), readiness, timings);
    ASSERT_TRUE(response) << response.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(env.calls("quorvane"), check_then_list);

    timings.skills_status_timeout = std::chrono::milliseconds(300);
    // A single load does not fall back to the inventory: the check, still delayed by the rules
    // above, is ended at 300 ms and its own failure is returned. A killed process has no exit
    // code, hence unknown.
    auto hung = load_runtime_skills_status(false, readiness, timings);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error(), "quorvane skills check --json failed (exit code: unknown). timed out after 300 ms");
}

// Runs the same fake tool behind the fixture's SSH server, so the calls are read from server_
// rather than from a local environment.
class RemoteSkillsStatus : public gateway::ssh_test::SshServerTest {
protected:
    // Builds a new request with working credentials each time, so a test can spoil one field
    // without affecting the next request.
    LoadRemoteQuorvaneSkillsStatusRequest request(std::vector<QuorvaneSkillLookupItem> items = two_skills) const {
        return LoadRemoteQuorvaneSkillsStatusRequest{gateway::ssh_test::password_connection(*server_),
                                                     std::move(items)};
    }
    Timings timings;
};

TEST_F(RemoteSkillsStatus, ColouredReportThroughThePseudoTerminal) {
    // The colour codes surround the JSON and have to be removed before parsing. The list rule
    // prints nothing, so falling back to it could not yield these statuses.
    server_->set_rules("quorvane",
                       rules(stdout_rule(std::string("\x1b[32m") + check_report + "\x1b[0m\n"), R"("exit": 0)"));
    auto response = load_quorvane_remote_skills_status_impl(request(), timings);
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->statuses.size(), 2u);
    EXPECT_EQ(response->statuses[0].message, "Skill is enabled and ready.");
    EXPECT_EQ(response->statuses[1].message, "Missing requirements: bins: gh");
    EXPECT_EQ(server_->calls("quorvane"), check_call);
}

TEST_F(RemoteSkillsStatus, StatusRunsGetAPlainTerminal) {
    // The fake tool writes the environment it was started with to this file, which shows what the
    // remote command really received.
    const auto env_file = server_->user_home() / "status-env.json";
    server_->set_rules(
        "quorvane", rules(R"("env_to": ")" + env_file.string() + R"(", )" + stdout_rule(check_report), R"("exit": 0)"));
    ASSERT_TRUE(load_remote_runtime_skills_status(request(), timings));
    // A missing file reads as an empty object, so the expectations below fail with a clear message
    // instead of an exception.
    const auto env = nlohmann::json::parse(server_->read_user_file("status-env.json").value_or("{}"));
    EXPECT_EQ(env.value("TERM", ""), "dumb");
    EXPECT_EQ(env.value("NO_COLOR", ""), "1");
}

TEST_F(RemoteSkillsStatus, FailedCheckWithJsonIsAcceptedAndWithoutFallsBackToTheInventory) {
    // The exit code alone does not reject a report: with code 1 and readable JSON, both skills are
    // returned and the list is not run.
    server_->set_rules("quorvane", rules(stdout_rule(check_report, 1), stdout_rule(inventory)));
    auto entries = load_remote_runtime_skills_status(request(), timings);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_EQ(server_->calls("quorvane"), check_call);

    // Clears the recorded calls, or the first check would still be in the log and the comparison
    // at the end would see three calls. The new rules have to be set after it.
    server_->reset_fakes();
    server_->set_rules("quorvane", rules(R"("stdout": "crashed", "exit": 1)", stdout_rule(inventory)));
    entries = load_remote_runtime_skills_status(request(), timings);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_TRUE((*entries)[0].installed);
    EXPECT_EQ(server_->calls("quorvane"), check_then_list);
}

TEST_F(RemoteSkillsStatus, CheckWithoutJsonOnSuccessFailsAtOnce) {
    // Exit code 0 without JSON is final here, unlike exit code 1 without JSON, which leads to the
    // inventory. The local search differs too: it goes on after a check without JSON.
    server_->set_rules("quorvane", rules(R"("stdout": "all good")", stdout_rule(inventory)));
    auto entries = load_remote_runtime_skills_status(request(), timings);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "failed to parse JSON from Quorvane output");
    EXPECT_EQ(server_->calls("quorvane"), check_call);
}

TEST_F(RemoteSkillsStatus, BothCommandsFailingNameTheInventoryFirst) {
    // The exit codes differ so that the message shows which belongs to which command: 3 for the
    // list, 1 for the check.
    server_->set_rules("quorvane",
                       rules(R"("stderr": "check broke", "exit": 1)", R"("stderr": "list broke", "exit": 3)"));
    auto response = load_quorvane_remote_skills_status_impl(request(), timings);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "remote skills commands failed. skills list exit=3; skills check exit=1");
}

TEST_F(RemoteSkillsStatus, ConnectionErrorsPassThrough) {
    auto bad = request();
    // A host of nothing but spaces counts as missing, so the error is about the input and not
    // about a failed connection.
    bad.connection.host = "  ";
    auto response = load_quorvane_remote_skills_status_impl(bad, timings);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "remote host is required");

    // Starts from a fresh request, since the blank host would otherwise be reported before the
    // wrong password is tried.
    bad = request();
    bad.connection.password = "wrong";
    response = load_quorvane_remote_skills_status_impl(bad, timings);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error(), HasSubstr("auth failed"));
}

}  // namespace
}  // namespace qa::skills
