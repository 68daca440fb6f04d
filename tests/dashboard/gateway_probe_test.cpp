// The gateway status probe: the parser's markers, the local run of the tool
// (with its bound), and the service status built on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard_test_support.hpp"
#include "qa/dashboard/gateway_probe.hpp"
#include "qa/dashboard/service_status.hpp"
#include "qa/record_json.hpp"
#include "support/fake_env.hpp"

namespace qa::dashboard {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using O = std::optional<std::string>;

// The braces of expected fill the probe in order: version, detail, then the three flags for an
// installed service, a running runtime and an answering RPC probe.
struct ProbeCase {
    const char* name;
    const char* text;
    RemoteGatewayStatusProbe expected;
};

// Each row compares the whole probe, so a marker that sets one field too many fails as surely as
// one that sets too few. An empty {} means that nothing was recognised, which is not an error of
// the parser.
TEST(GatewayProbeParser, MarkersAndTheirFirstLines) {
    // Two values are easy to confuse here: std::nullopt is a line that was not found, while O{""}
    // is a version line that was found but has nothing left once blanks and leading v letters are
    // gone. The lower-case "quorvane 2026.1.0" line must not supply the version, otherwise that
    // row would yield 2026.1.0.
    const ProbeCase cases[] = {
        {"empty text", "", {}},
        {"a running gateway",
         "Quorvane v2026.2.3 (abc)\nService: systemd (enabled)\nRuntime: running (pid 42)\nRPC probe: ok\n",
         {O{"2026.2.3"}, O{"Gateway connected"}, true, true, true}},
        {"only the first service line decides",
         "service: MISSING unit\nService: installed\n",
         {std::nullopt, std::nullopt, false, false, false}},
        {"service words that mean absent", "Service: not installed", {}},
        {"service unavailable", "  Service: service unavailable  ", {}},
        {"an ok RPC probe anywhere wins over an error line",
         "RPC probe: failed to connect\nlog: rpc probe: OK later",
         {std::nullopt, O{"Gateway connected"}, false, false, true}},
        {"the RPC line is the detail",
         "Runtime: stopped\nRPC probe: connection refused",
         {std::nullopt, O{"connection refused"}, false, false, false}},
        {"a bare RPC line leaves it to the runtime line",
         "RPC probe:\nRuntime: stopped (exit 1)",
         {std::nullopt, O{"stopped (exit 1)"}, false, false, false}},
        {"a lower-case RPC line keeps its prefix",
         "rpc probe: refused",
         {std::nullopt, O{"rpc probe: refused"}, false, false, false}},
        {"a doubled prefix is lost whole",
         "RPC probe:RPC probe: timeout",
         {std::nullopt, O{"timeout"}, false, false, false}},
        {"runtime running anywhere", "state: Runtime: Running", {std::nullopt, std::nullopt, false, true, false}},
        {"the version marker is case-sensitive",
         "quorvane 2026.1.0\nQuorvane \nQuorvane  vvV\tx",
         {O{""}, {}, false, false, false}},
        {"CRLF lines", "Quorvane 1.2.3\r\nService: launchd\r\n", {O{"1.2.3"}, {}, true, false, false}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_gateway_status_probe_output(c.text), c.expected) << c.name;
    }
}

class LocalProbe : public testing::Test {
protected:
    // Declared before test_context, so the fake environment is in place before the context is
    // built and outlives it at teardown.
    test::FakeEnvironment sandbox;
    test_support::TestContext test_context;
    // Hands out a reference to the context's own timings, so a bound that a test changes
    // beforehand is the one the probe reads.
    const Timings& timings() { return *test_context.timings; }

    // Makes the fake tool answer exactly "gateway status" with the given rule. The rule is copied
    // first because the argument list is added to it. A test may call this again, as the signal
    // case does, and the later list then decides.
    void answer(const json& rule) {
        json with_args = rule;
        // Two plain strings in braces become a JSON array here; nlohmann builds an object only
        // when each element is itself a pair that starts with a string.
        with_args["args"] = {"gateway", "status"};
        sandbox.set_rules("quorvane", json::array({with_args}).dump());
    }
};

// A non-zero exit alone does not make the probe fail: as long as there is output, it goes to the
// parser. The version is on stdout and the RPC line on stderr, so both streams have to reach it.
TEST_F(LocalProbe, AFailingRunThatPrintedSomethingIsParsed) {
    answer({{"stdout", "Quorvane 2026.2.3\n"}, {"stderr", "RPC probe: refused\n"}, {"exit", 3}});
    auto probe = probe_local_gateway_status(timings());
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->runtime_version, "2026.2.3");
    EXPECT_EQ(probe->service_detail, "refused");
    // Pins the full command line and also that one run was enough, with no second attempt after
    // exit code 3.
    EXPECT_EQ(sandbox.calls("quorvane"), (std::vector<std::vector<std::string>>{{"quorvane", "gateway", "status"}}));
}

TEST_F(LocalProbe, FailuresWithoutOutput) {
    answer({{"exit", 4}});
    EXPECT_EQ(probe_local_gateway_status(timings()).error(), "failed to probe local gateway status (exit code: 4)");
    // A process ended by a signal has no exit code, so the message says "unknown" instead of a
    // number.
    answer({{"signal", "KILL"}});
    EXPECT_EQ(probe_local_gateway_status(timings()).error(),
              "failed to probe local gateway status (exit code: unknown)");
}

// The tool would wait 60 s while the bound is 300 ms. The 20 s limit is generous for a loaded
// machine yet still far below 60 s, so it can only be met if the run is cut short. The text in the
// rule must not turn into a result; the timeout is reported instead.
TEST_F(LocalProbe, AHungToolIsEndedAtItsBound) {
    answer({{"delay_ms", 60000}, {"stdout", "Runtime: running"}});
    // Has to be set before the probe runs, and the same number comes back in the error text.
    test_context.timings->gateway_status_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto probe = probe_local_gateway_status(timings());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), "failed to probe local gateway status (timed out after 300 ms)");
}

// Stands outside the fixture because it needs an environment without the fake programs, where
// starting the tool itself fails. That gives another message than a tool that ran and failed.
TEST(LocalProbeWithoutTool, SaysItCouldNotRun) {
    test::FakeEnvironment sandbox({.with_fixture_programs = false});
    auto probe = probe_local_gateway_status(*test_support::short_timings());
    ASSERT_FALSE(probe);
    // Only the fixed beginning is compared; the reason after the colon is left open.
    EXPECT_THAT(probe.error(), StartsWith("failed to run 'quorvane gateway status': "));
}

// The one flag reachable is the expected value for both gateway_reachable and service_running,
// which must agree.
struct StatusCase {
    const char* name;
    RemoteGatewayStatusProbe probe;
    const char* status;
    bool reachable;
    const char* detail;
    const char* version;
};

// The rows give the order of the decision: an RPC answer or a running runtime means "running",
// otherwise an installed service means "degraded", otherwise "stopped". A missing detail is filled
// in to match that result, and a missing version becomes "N/A", but a version that is present and
// empty stays empty.
TEST(ServiceStatusFromProbe, StatusDetailAndVersion) {
    const StatusCase cases[] = {
        {"rpc ok", {O{"1.0"}, O{"Gateway connected"}, true, false, true}, "running", true, "Gateway connected", "1.0"},
        {"running with a detail", {std::nullopt, O{"slow"}, false, true, false}, "running", true, "slow", "N/A"},
        {"installed but down",
         {std::nullopt, std::nullopt, true, false, false},
         "degraded",
         false,
         "Gateway unavailable",
         "N/A"},
        {"not installed", {}, "stopped", false, "Gateway unavailable", "N/A"},
        {"running without a detail",
         {O{""}, std::nullopt, false, true, false},
         "running",
         true,
         "Gateway connected",
         ""},
    };
    for (const auto& c : cases) {
        // 77 is an arbitrary time that must come out unchanged as last_updated_ms below.
        auto response = map_overview_to_service_status_response(overview_from_gateway_probe(c.probe, 77));
        EXPECT_EQ(response.service_status, c.status) << c.name;
        EXPECT_EQ(response.gateway_reachable, c.reachable) << c.name;
        EXPECT_EQ(response.service_running, c.reachable) << c.name;
        EXPECT_EQ(response.service_detail, c.detail) << c.name;
        EXPECT_EQ(response.runtime_version, c.version) << c.name;
        EXPECT_EQ(response.last_updated_ms, 77u);
        // A probe knows nothing about latency, source errors or the latest release, so all three
        // optionals stay unset.
        EXPECT_FALSE(response.latency_ms || response.source_error || response.latest_runtime_version);
    }
}

TEST_F(LocalProbe, ServiceStatusCommandAnswersTheRecordWithItsTenKeys) {
    answer({{"stdout", "Quorvane 2026.2.3\nRuntime: running\nRPC probe: ok\n"}});
    auto response = load_quorvane_dashboard_service_status_impl(test_context.context);
    ASSERT_TRUE(response) << response.error();
    auto written = json::parse(record_json::encode_record(*response));
    // The time is not a fixed value in this test, so it is taken out; the nine keys left plus this
    // one make the ten of the test's name.
    written.erase("lastUpdatedMs");
    // nlohmann::json sorts its keys when dumping, so this comparison proves the set of keys and
    // their values but not the order in which the record writes them.
    EXPECT_EQ(
        written.dump(),
        R"({"gatewayReachable":true,"latencyMs":null,"latestRuntimeVersion":null,"runtimeVersion":"2026.2.3",)"
        R"("serviceDetail":"Gateway connected","serviceRunning":true,"serviceStatus":"running","sourceError":null,)"
        R"("updateAvailable":false})");
    // Looks at the encoder's raw text to catch the order lost above. The first 40 characters end
    // in the middle of the second key, which is enough to show that serviceStatus is written
    // before serviceRunning.
    EXPECT_EQ(record_json::encode_record(*response).substr(0, 40), R"({"serviceStatus":"running","serviceRunni)");
}

// The probe's error must reach the caller word for word, without a prefix from the command.
TEST_F(LocalProbe, ServiceStatusFailsWithTheProbesText) {
    answer({{"exit", 1}});
    auto response = load_quorvane_dashboard_service_status_impl(test_context.context);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "failed to probe local gateway status (exit code: 1)");
}

}  // namespace
}  // namespace qa::dashboard
