// Runtime readiness against the stateful fake gateway tool: the calls it
// logged are the sequence the routine really made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lifecycle/install_test_support.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/platform/process.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;

// The gateway tool's forms as short words, so a sequence reads at a glance.
std::string call_word(const std::vector<std::string>& call) {
    // The whole argument vector is the key, so a form matches only when its arguments are all
    // equal: `doctor --repair` gives "remote-doctor", while the same command with
    // `--non-interactive --yes` gives "doctor". A new form of the tool needs its own entry here
    // before a test can name it by a short word.
    static const std::map<std::vector<std::string>, std::string> words = {
        {{"quorvane", "gateway", "restart"}, "restart"},
        {{"quorvane", "gateway", "start"}, "gateway-start"},
        {{"quorvane", "start"}, "start"},
        {{"quorvane", "doctor", "--repair", "--non-interactive", "--yes"}, "doctor"},
        {{"quorvane", "status", "--all", "--json"}, "status-json"},
        {{"quorvane", "gateway", "status"}, "gateway-status"},
        {{"quorvane", "doctor", "--repair"}, "remote-doctor"},
        {{"quorvane", "status"}, "remote-status"},
        {{"quorvane", "gateway", "install", "--force"}, "gateway-install"},
    };
    auto found = words.find(call);
    if (found != words.end()) return found->second;
    // A call without an entry is spelled out, a space after each part: {"quorvane", "gateway",
    // "stop"} gives "quorvane gateway stop ". A failed comparison then shows the command that was
    // run.
    std::string text;
    for (const auto& part : call) text += part + " ";
    return text;
}

// The options hold the sandbox's own timings and clock, so a test that changes `sandbox.timings`
// in its body also changes what the readiness routine sees through `options`.
class RuntimeTest : public testing::Test {
protected:
    install_test::InstallSandbox sandbox;
    RuntimeReadinessOptions options;

    RuntimeTest() {
        options.timings = sandbox.timings;
        options.clock = sandbox.clock;
        // An accepting port counts as readiness by itself, so the default is a port where nothing
        // listens. Otherwise the port could decide cases that are meant to turn on the fake tool's
        // answers.
        options.gateway_port = install_test::closed_loopback_port();
        options.scripts_root = gateway::scripts_root_from(gateway::development_tree_dir(), {});
    }

    // Keeps the order of the tool's log, which the sequence comparisons depend on.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& call : sandbox.env.calls("quorvane")) out.push_back(call_word(call));
        return out;
    }
    fs::path config() const { return sandbox.env.home() / ".quorvane/quorvane.json"; }
};

// The rule constants are bare JSON objects without brackets, so that a test can join several into
// one array. Their stdout is JSON inside a JSON string, hence the escaped quotes. Order in the
// array matters: a rule limited by `times` or `when` has to stand before a general one for the
// same call.
const std::string not_reachable =
    R"({"args":["status","--all","--json"],"stdout":"{\"gateway\":{\"reachable\":false}}\n"})";
const std::string reachable = R"({"args":["status","--all","--json"],"stdout":"{\"gateway\":{\"reachable\":true}}\n"})";
const std::string restart_fails = R"({"prefix":["gateway","restart"],"exit":1,"stderr":"no service\n"})";

// One row of the table: the rules given to the fake tool, then the exact calls, answer and number
// of pauses they must lead to.
struct Sequence {
    std::string name;
    std::string rules;
    std::vector<std::string> calls;
    std::string error;  // empty: ready
    int pauses;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Sequence`. Failures then show the case name instead of a dump of the object.
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }

class ReadinessSequenceTest : public RuntimeTest, public testing::WithParamInterface<Sequence> {};

TEST_P(ReadinessSequenceTest, MakesTheseCallsAndAnswers) {
    const Sequence& c = GetParam();
    sandbox.env.set_rules("quorvane", c.rules);
    auto ready = ensure_quorvane_runtime_ready(true, options);
    // Success is turned into an empty string, so one comparison covers both outcomes and prints
    // the error text when they differ.
    EXPECT_EQ(ready ? std::string() : ready.error(), c.error);
    EXPECT_EQ(calls(), c.calls);
    // Builds a list of `c.pauses` equal entries, so 3 stands for {700ms, 700ms, 700ms} and 0 for
    // an empty list. Both the number of pauses and their length are checked.
    EXPECT_EQ(sandbox.clock->pauses(), std::vector<std::chrono::milliseconds>(c.pauses, 700ms));
}

// In the fallback case the first two `gateway-start` calls use up the `times: 2` failures; the
// third, after the plain `start`, sets "running", and `status-json` then answers reachable. In the
// never-serving case "Runtime: running" is not enough beside "is not listening", so three attempts
// fail and three pauses are recorded. In the capitals case `status-json` exits 1 and the text of
// `gateway-status` decides instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadinessSequenceTest,
    testing::Values(
        Sequence{"ReadyAtTheFirstTest", "[" + reachable + "]", {"restart", "doctor", "restart", "status-json"}, "", 0},
        // The service's restart never works; its start fails twice, then
        // works, and the status turns reachable once it has.
        Sequence{"StartsThroughTheFallbacks",
                 "[" + restart_fails + R"(,
                   {"prefix":["gateway","start"],"times":2,"exit":1,"stderr":"start refused\n"},
                   {"prefix":["gateway","start"],"sets":"running"},
                   {"args":["status","--all","--json"],"when":"running","stdout":"{\"gateway\":{\"reachable\":true}}"},
                   )" +
                     not_reachable + "]",
                 {"restart", "gateway-start", "restart", "gateway-start", "start", "restart", "gateway-start", "doctor",
                  "restart", "gateway-start", "status-json"},
                 "",
                 0},
        // Later attempts start fine but the gateway never serves: the
        // answer is the start error recorded in attempt 1.
        Sequence{"NeverServesAnswersTheLastStartError",
                 "[" + restart_fails + R"(,
                   {"prefix":["gateway","start"],"times":2,"exit":1,"stderr":"start refused\n"},
                   {"args":["gateway","status"],"stdout":"Runtime: running\nPort 18789 is not listening\n"},
                   )" +
                     not_reachable + "]",
                 {"restart", "gateway-start", "restart", "gateway-start", "start", "restart", "gateway-start", "doctor",
                  "restart", "gateway-start", "status-json", "gateway-status",
                  // attempts 2 and 3
                  "restart", "gateway-start", "doctor", "restart", "gateway-start", "status-json", "gateway-status",
                  "restart", "gateway-start", "doctor", "restart", "gateway-start", "status-json", "gateway-status"},
                 "gateway start attempt 1 retry failed: quorvane gateway start failed (exit code: 1). start refused",
                 3},
        Sequence{"StatusTextInCapitalsCounts",
                 R"([{"args":["status","--all","--json"],"exit":1},
                     {"args":["gateway","status"],"stdout":"RUNTIME: RUNNING\n"}])",
                 {"restart", "doctor", "restart", "status-json", "gateway-status"},
                 "",
                 0},
        // "true" as text is not the boolean; nothing else says it runs.
        Sequence{"ReachableAsTextDoesNotCount",
                 R"([{"args":["status","--all","--json"],"stdout":"{\"gateway\":{\"reachable\":\"true\"}}"}])",
                 {"restart", "doctor", "restart", "status-json", "gateway-status", "restart", "doctor", "restart",
                  "status-json", "gateway-status", "restart", "doctor", "restart", "status-json", "gateway-status"},
                 "failed to start Quorvane gateway. gateway remains unreachable after retries",
                 3}),
    [](const auto& info) { return info.param.name; });

// The status JSON denies that the gateway is reachable, so the listening socket is what makes this
// pass. The log ends at `status-json`: once the port accepts, `gateway-status` is not asked.
TEST_F(RuntimeTest, APortThatAcceptsCountsAsReady) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port. `getsockname` then writes the chosen one into the
    // same structure, which is why it has to follow `bind`.
    sockaddr_in address = test::loopback_address(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog by itself, so the probe succeeds without
    // this test ever calling `accept`.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    options.gateway_port = ntohs(address.sin_port);
    sandbox.env.set_rules("quorvane", "[" + not_reachable + "]");

    auto ready = ensure_quorvane_runtime_ready(true, options);
    ::close(listener);
    // The streamed message is evaluated only when the check fails, so `error()` is not read from a
    // successful result.
    EXPECT_TRUE(ready) << ready.error();
    EXPECT_THAT(calls(), ElementsAre("restart", "doctor", "restart", "status-json"));
}

TEST_F(RuntimeTest, WithoutTheGatewayNothingIsTouched) {
    PrepareQuorvaneRuntimeRequest request;
    request.ensure_gateway = false;
    auto answer = prepare_quorvane_runtime_with(request, options);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->gateway_ready);
    EXPECT_TRUE(answer->runtime_ready);
    EXPECT_EQ(answer->message, "Quorvane runtime is ready.");
    EXPECT_TRUE(calls().empty());
    // The data folder must not even be created, so file preparation is skipped along with the tool
    // calls.
    EXPECT_FALSE(fs::exists(sandbox.env.home() / ".quorvane"));
}

TEST_F(RuntimeTest, WithTheGatewayTheFilesAreMadePrivateAndTheGatewayStarted) {
    sandbox.env.set_rules("quorvane", "[" + reachable + "]");
    // A default request includes the gateway, in contrast to the test above, which has to turn it
    // off.
    auto answer = prepare_quorvane_runtime_with(PrepareQuorvaneRuntimeRequest{}, options);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->gateway_ready);
    EXPECT_EQ(answer->message, "Quorvane runtime and gateway are ready.");

    EXPECT_EQ(test::mode_of(config().parent_path()), 0700u);
    EXPECT_EQ(test::mode_of(config()), 0600u);
    // Created as "{}", then given the gateway's runtime defaults at once.
    auto document = nlohmann::json::parse(test::read_file(config()));
    EXPECT_EQ(document["gateway"]["mode"], "local");
    // The port written to the file is 18789, not the closed port that `options.gateway_port` gives
    // the probe.
    EXPECT_EQ(document["gateway"]["port"], 18789);
}

TEST_F(RuntimeTest, ExistingFilesLoseTheOnboardingFlagsAndTheirLooseModes) {
    fs::create_directories(config().parent_path());
    test::write_file(config(), R"({"accept_tos": true, "skip_onboarding": true, "agents": {"x": 1}})");
    // The modes are set explicitly after the files exist, because modes given at creation would be
    // subject to the umask. The folder starts at 0777 and the file at 0644, and they must end at
    // 0700 and 0600.
    fs::permissions(config().parent_path(), fs::perms::all);
    fs::permissions(config(), static_cast<fs::perms>(0644));
    sandbox.env.set_rules("quorvane", "[" + reachable + "]");

    ASSERT_TRUE(ensure_quorvane_runtime_ready(true, options));
    EXPECT_EQ(test::mode_of(config().parent_path()), 0700u);
    EXPECT_EQ(test::mode_of(config()), 0600u);
    auto document = nlohmann::json::parse(test::read_file(config()));
    EXPECT_FALSE(document.contains("accept_tos"));
    EXPECT_FALSE(document.contains("skip_onboarding"));
    // Removing the flags must leave unrelated settings in the document untouched.
    EXPECT_EQ(document["agents"]["x"], 1);
}

TEST_F(RuntimeTest, AnUnreadableConfigurationStopsBeforeAnyGatewayCommand) {
    fs::create_directories(config().parent_path());
    test::write_file(config(), "{ this is not JSON");
    auto ready = ensure_quorvane_runtime_ready(true, options);
    ASSERT_FALSE(ready);
    // Only the start of the message is fixed, because the rest is the parser's own wording.
    EXPECT_THAT(ready.error(), testing::StartsWith("failed to parse config '" + config().string() + "': "));
    EXPECT_TRUE(calls().empty());
}

TEST_F(RuntimeTest, WithoutHomeTheFilesAreSkippedAndTheGatewayStillStarts) {
    // Without a home there is no place for the configuration, yet the gateway calls must be the
    // same four as in an ordinary start.
    sandbox.env.set_env("HOME", std::nullopt);
    sandbox.env.set_rules("quorvane", "[" + reachable + "]");
    EXPECT_TRUE(ensure_quorvane_runtime_ready(true, options));
    EXPECT_THAT(calls(), ElementsAre("restart", "doctor", "restart", "status-json"));
}

TEST_F(RuntimeTest, TwoCallsAtOnceTakeTurns) {
    // The 100 ms restart keeps one caller busy long enough for the other to arrive. If they did
    // not take turns, their calls could interleave in the log and break the expected order of two
    // complete runs.
    sandbox.env.set_rules("quorvane", R"([{"prefix":["gateway","restart"],"delay_ms":100},)" + reachable + "]");
    std::thread other([&] { EXPECT_TRUE(ensure_quorvane_runtime_ready(true, options)); });
    EXPECT_TRUE(ensure_quorvane_runtime_ready(true, options));
    // The join comes before the log is read, so both runs are complete by then.
    other.join();
    EXPECT_THAT(calls(), ElementsAre("restart", "doctor", "restart", "status-json",  //
                                     "restart", "doctor", "restart", "status-json"));
}

TEST_F(RuntimeTest, AHangingGatewayCommandIsEndedAndTheNextFormTried) {
    // Long enough for the next form to start on a busy machine.
    sandbox.timings->runtime_tool_timeout = 3000ms;
    // Only the restart hangs. It is ended after 3 s, and `gateway start`, which no rule slows
    // down, succeeds.
    sandbox.env.set_rules("quorvane", R"([{"prefix":["gateway","restart"],"delay_ms":20000}])");
    EXPECT_TRUE(start_local_quorvane_gateway_prefer_hidden(*sandbox.timings));

    sandbox.timings->runtime_tool_timeout = 300ms;
    // The shorter prefix covers both restart and start, so both forms time out, and the error
    // names the one tried last.
    sandbox.env.set_rules("quorvane", R"([{"prefix":["gateway"],"delay_ms":20000}])");
    auto started = start_local_quorvane_gateway_prefer_hidden(*sandbox.timings);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "quorvane gateway start did not finish within 300 ms");
}

TEST_F(RuntimeTest, AToolThatNeverAnswersEndsTheReadinessAtItsBound) {
    // Runs cut off at 400 ms reach the 1500 ms bound during the fourth: three take about 1200 ms
    // and leave some 300 ms. The error therefore still speaks of attempt 1.
    sandbox.timings->runtime_tool_timeout = 400ms;
    sandbox.timings->runtime_ready_bound = 1500ms;
    sandbox.env.set_rules("quorvane", R"([{"delay_ms": 600000}])");

    // Measured on the real steady clock, since the limit under test is on real waiting and not on
    // the sandbox's clock.
    const auto start = std::chrono::steady_clock::now();
    auto ready = ensure_quorvane_runtime_ready(true, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ready);
    EXPECT_THAT(ready.error(), testing::StartsWith("failed to start Quorvane gateway within 1500 ms: gateway start "
                                                   "attempt 1 "));
    // Three attempts of up to a dozen runs each would take far longer; the
    // margin is the grace of the run ended at the bound.
    EXPECT_LT(took, 8s);
}

TEST_F(RuntimeTest, ACallerWaitingForItsTurnGivesUpAtItsOwnBound) {
    // The first caller's start waits until the test releases it; the gateway answers from then on.
    const fs::path release = sandbox.env.root() / "release";
    // The status rule applies once the release file exists. The second rule names no arguments, so
    // it takes the other calls and holds them until that file appears, for at most 60 s.
    sandbox.env.set_rules("quorvane", R"([{"args": ["status", "--all", "--json"], "when_exists": ")" +
                                          release.string() + R"(", "stdout": "{\"gateway\":{\"reachable\":true}}\n"},
                                         {"dialogue": [{"wait_for": ")" +
                                          release.string() + R"(", "timeout_ms": 60000}]}])");
    std::thread first([&] { EXPECT_TRUE(ensure_quorvane_runtime_ready(true, options)); });
    // The first caller holds the turn once its start has reached the tool.
    test::eventually([&] { return !calls().empty(); });

    // Copying the options still shares the timings object, so the queued caller gets its own copy
    // of that too. Shortening `sandbox.timings` itself would also cut the bound of the first
    // caller.
    RuntimeReadinessOptions queued = options;
    auto queued_timings = std::make_shared<Timings>(*sandbox.timings);
    queued_timings->runtime_ready_bound = 500ms;
    queued.timings = queued_timings;
    const auto start = std::chrono::steady_clock::now();
    auto ready = ensure_quorvane_runtime_ready(true, queued);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(),
              "failed to start Quorvane gateway: waited 500 ms for another start of the gateway to finish");
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
    // The single `restart` belongs to the first caller, which is still held in it.
    EXPECT_THAT(calls(), ElementsAre("restart")) << "the queued caller ran the tool";

    // Has to come before the join, because the first caller's tool is waiting for this file.
    test::write_file(release, "");
    first.join();
}

// ---- the two remote lines, run by a local shell -------------------------------

platform::ProcessOutcome run_line(std::string_view line, const std::string& path) {
    // The whole line is one argument after `-c`, so the shell parses its operators and
    // redirections itself.
    platform::ProcessRequest request{.argv = {"/bin/sh", "-c", std::string(line)}};
    request.env = {{"PATH", path}};
    request.timeout = 20s;
    auto outcome = platform::run_process(request);
    EXPECT_TRUE(outcome) << outcome.error();
    // If the shell could not be run, the failure is already recorded and an empty outcome lets the
    // caller's checks go on.
    return outcome ? *outcome : platform::ProcessOutcome{};
}

TEST_F(RuntimeTest, RemoteLinesRunTheirFormsAndIgnoreWhatTheGatewaySays) {
    // A rule without arguments matches all calls, so each form fails and prints on both streams.
    // The line must still run its remaining forms, print nothing and exit 0.
    sandbox.env.set_rules("quorvane", R"([{"exit":1,"stdout":"broken\n","stderr":"worse\n"}])");
    const std::string path = std::string(QA_FIXTURES_DIR) + "/bin:/usr/bin:/bin";

    auto started = run_line(REMOTE_GATEWAY_START_SCRIPT, path);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.stdout_text + started.stderr_text, "");
    EXPECT_THAT(calls(), ElementsAre("remote-doctor", "gateway-install", "restart", "gateway-start", "gateway-status"));

    // Clears the log so that the next check sees the calls of the second line alone.
    fs::remove(sandbox.env.log_dir() / "quorvane.log");
    auto checked = run_line(REMOTE_RUNTIME_CHECK_SCRIPT, path);
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_THAT(calls(), ElementsAre("remote-doctor", "remote-status"));
}

TEST_F(RuntimeTest, RemoteLinesFailWhenTheToolIsMissing) {
    for (std::string_view line : {REMOTE_GATEWAY_START_SCRIPT, REMOTE_RUNTIME_CHECK_SCRIPT}) {
        // This PATH leaves out the fixtures' `bin`, so the shell finds no `quorvane`.
        auto outcome = run_line(line, "/usr/bin:/bin");
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.stderr_text, "quorvane not found\n");
        EXPECT_EQ(remote_runtime_failure_text(*outcome.exit_code, outcome.stderr_text),
                  "failed to prepare remote Quorvane runtime (exit code: 1): quorvane not found");
    }
    // Blanks, line ends and a terminal colour code count as no text, so the message ends after the
    // exit code, without the colon and detail seen above.
    EXPECT_EQ(remote_runtime_failure_text(7, " \n\x1b[0m\r\n"),
              "failed to prepare remote Quorvane runtime (exit code: 7)");
}

}  // namespace
}  // namespace qa::lifecycle
