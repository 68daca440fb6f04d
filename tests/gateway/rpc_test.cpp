/*
 * Checks a gateway call from its parameters to its payload or error text. The first tests take the
 * pure steps one at a time: working out the time limit, writing parameters as compact JSON,
 * unwrapping the reply and reducing error output. The LocalGatewayCall tests then run the whole
 * path through run_gateway_call_local against a fake quorvane, whose rule sets what it prints and
 * how it ends, and read back the arguments it received. A rule must be in place before the call
 * that is to meet it.
 */
#include "qa/gateway/rpc.hpp"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

// The result is the requested time plus a margin of 15000 ms, held to at most 300000. Without a
// usable timeoutMs the base is 10000, which gives 25000.
TEST(GatewayCallTimeout, Table) {
    struct Case {
        const char* what_goes_wrong;
        json params;
        std::uint64_t expected;
    };
    // Zero is a real request and gives 15000, not the default. 284999 gives 299999 and 285000
    // gives exactly 300000, so these two rows fix the edge of the cap. For the largest 64-bit
    // value a plain addition would wrap round to a small number, and the row demands the cap
    // instead. Floats, negatives and strings are not converted; they count as missing.
    const std::vector<Case> cases = {
        {"missing timeoutMs does not default to 10 s", json::object(), 25000},
        {"zero is taken as absent", {{"timeoutMs", 0}}, 15000},
        {"the margin is not added", {{"timeoutMs", 1000}}, 16000},
        {"just under the cap is capped", {{"timeoutMs", 284999}}, 299999},
        {"285 s is not capped", {{"timeoutMs", 285000}}, 300000},
        {"a huge value overflows", {{"timeoutMs", std::numeric_limits<std::uint64_t>::max()}}, 300000},
        {"a float is taken", {{"timeoutMs", 2.5}}, 25000},
        {"a negative value is taken", {{"timeoutMs", -1}}, 25000},
        {"a string is taken", {{"timeoutMs", "5000"}}, 25000},
        {"params that are not an object break", json::array({1, 2}), 25000},
        {"null params break", nullptr, 25000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(gateway_call_timeout_ms(c.params), c.expected);
    }
}

// The exact text matters because it becomes one command-line argument. Keys are sorted at each
// level, while the order inside arrays is kept.
TEST(CompactParamsJson, SortedKeysWithoutWhiteSpace) {
    json params = json::parse(R"({"b": 1, "a": {"d": 2, "c": [1, 2]}, "timeoutMs": 5})");
    auto text = compact_params_json(params);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"a":{"c":[1,2],"d":2},"b":1,"timeoutMs":5})");
}

// The JSON library throws by default when it writes a string that is not valid UTF-8, so the
// function has to turn that into a failed result.
TEST(CompactParamsJson, InvalidUtf8IsAFailureNotAThrow) { EXPECT_FALSE(compact_params_json(json{{"k", "\xff"}}).ok()); }

// What decides is whether an object has the key "result", not what the value is. A null or empty
// result is therefore returned as it stands and its siblings are dropped, while a reply without
// the key comes back whole.
TEST(UnwrapGatewayResultPayload, Table) {
    struct Case {
        const char* what_goes_wrong;
        json reply;
        json expected;
    };
    const std::vector<Case> cases = {
        {"a null result is not kept", {{"result", nullptr}, {"ok", true}}, nullptr},
        {"an empty object result is dropped", {{"result", json::object()}}, json::object()},
        {"an array result is dropped", {{"result", {1, 2}}}, {1, 2}},
        {"an object without result is lost", {{"ok", true}, {"qr", "data"}}, {{"ok", true}, {"qr", "data"}}},
        {"a bare array is lost", json::array({1, 2}), json::array({1, 2})},
        {"a bare string is lost", "text", "text"},
        {"a bare number is lost", 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(unwrap_gateway_result_payload(c.reply), c.expected);
    }
}

// The reduction works on cleaned, trimmed lines. Log noise is dropped first; if lines with a key
// phrase remain, just those are kept, in their order, and otherwise the remaining lines stay. When
// noise is all there is, the full text comes back, so a reason is not lost to filtering.
TEST(SimplifyGatewayErrorText, Table) {
    struct Case {
        const char* what_goes_wrong;
        std::string raw;
        std::string expected;
    };
    // Matching depends on case: "Request TIMED OUT" does not count as a key line, so "details"
    // stays beside it. In the coloured row the codes must go first, after which "gateway closed
    // (1006)" is recognised and "stack" falls away.
    const std::vector<Case> cases = {
        {"noise and stack lines hide the reason",
         "[plugins] loading weixin\nError: Gateway call failed: connection refused\n    at call (gateway.js:10:5)",
         "Error: Gateway call failed: connection refused"},
        {"lines without a key phrase are dropped", "Error: unknown method\n  at dispatch (rpc.js:3)",
         "Error: unknown method\nat dispatch (rpc.js:3)"},
        {"registration logs are kept", "channel: Registered weixin\nsomething broke", "something broke"},
        {"all-noise output becomes empty", "[plugins] a\nx: Registered y", "[plugins] a\nx: Registered y"},
        {"several key lines lose their order",
         "gateway timeout after 10000ms\nretrying\nweb login expired\nprovider is not available",
         "gateway timeout after 10000ms\nweb login expired\nprovider is not available"},
        {"key phrases match in any case", "Request TIMED OUT\ndetails", "Request TIMED OUT\ndetails"},
        {"colour sequences defeat the reduction", "\x1b[31mgateway closed\x1b[0m (1006)\r\nstack",
         "gateway closed (1006)"},
        {"the tool's command line is kept", "quorvane gateway call --json x\nreal reason", "real reason"},
        {"empty output gives text", "", ""},
        {"blank output gives text", " \n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(simplify_gateway_error_text(c.raw), c.expected);
    }
}

// Runs calls against a fake quorvane that follows a single rule at a time.
class LocalGatewayCall : public ::testing::Test {
protected:
    // The rule is taken by value, so adding the prefix leaves the caller's table untouched. It
    // matches on the first two arguments only, which lets one rule serve any method, time limit
    // and parameters. Each call replaces the rule set, so loops can set a fresh answer per row.
    void answer(json rule) {
        rule["prefix"] = {"gateway", "call"};
        sandbox.set_rules("quorvane", json::array({rule}).dump());
    }

    test::FakeEnvironment sandbox;
};

// The limit passed on is 30000 + 15000 = 45000, while the parameters keep the caller's own 30000.
// The recorded list has nine entries because the program name comes before the eight arguments.
// The method goes last.
TEST_F(LocalGatewayCall, SendsTheEightArgumentsInOrder) {
    answer({{"stdout", R"({"result":{"ok":true}})"}});
    auto payload = run_gateway_call_local("web.login.start", json{{"timeoutMs", 30000}, {"force", true}});
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(*payload, (json{{"ok", true}}));
    ASSERT_EQ(sandbox.calls("quorvane").size(), 1u);
    EXPECT_EQ(sandbox.calls("quorvane")[0],
              (std::vector<std::string>{"quorvane", "gateway", "call", "--json", "--timeout", "45000", "--params",
                                        R"({"force":true,"timeoutMs":30000})", "web.login.start"}));
}

TEST_F(LocalGatewayCall, PayloadForms) {
    struct Case {
        const char* what_goes_wrong;
        std::string stdout_text;
        json expected;
    };
    // The log line "[gateway] connecting" starts with a bracket, as a JSON array would, so the
    // search for the reply must not settle for the first opening character it meets.
    const std::vector<Case> cases = {
        {"log lines before the reply disturb it", "[gateway] connecting\nconnected\n{\"result\":[1,2]}\n", {1, 2}},
        {"text after the reply disturbs it", "{\"result\":\"ok\"}\nbye\n", "ok"},
        {"a reply without result is not whole", "{\"channels\":[]}", {{"channels", json::array()}}},
        {"a null result is not null", "{\"result\":null}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        answer({{"stdout", c.stdout_text}});
        auto payload = run_gateway_call_local("m", json::object());
        ASSERT_TRUE(payload.ok()) << payload.error();
        EXPECT_EQ(*payload, c.expected);
    }
}

TEST_F(LocalGatewayCall, FailureTexts) {
    struct Case {
        const char* what_goes_wrong;
        json rule;
        std::string error;
    };
    // The rows follow the choice of error text. A key line stands alone; other output is given
    // whole, standard output before standard error. If there is no output, or nothing but noise,
    // the command and its exit code are named, since the text alone would explain little. Exit
    // code 0 is still a failure when no JSON can be read. Empty parameters give the 25000 seen in
    // the command.
    const std::vector<Case> cases = {
        {"the reason on the first output line is lost",
         {{"exit", 1}, {"stderr", "Gateway call failed: gateway not running\n    at main (cli.js:1)\n"}},
         "Gateway call failed: gateway not running"},
        {"the reason after a plugin log line is lost",
         {{"exit", 1},
          {"stderr", "[plugins] loaded weixin\nGateway call failed: unauthorized\n    at main (cli.js:1)\n"}},
         "Gateway call failed: unauthorized"},
        {"lines without key phrases are lost",
         {{"exit", 1}, {"stdout", "bad params\n"}, {"stderr", "see docs\n"}},
         "bad params\nsee docs"},
        {"a silent failure gives an empty text",
         {{"exit", 3}},
         "quorvane gateway call --json --timeout 25000 --params {} m failed (exit code: 3)"},
        {"output of nothing but noise loses the exit code",
         {{"exit", 4}, {"stderr", "[plugins] loaded weixin\n"}},
         "quorvane gateway call --json --timeout 25000 --params {} m failed (exit code: 4). [plugins] loaded weixin"},
        {"a signal gives an empty text",
         {{"signal", "KILL"}},
         "quorvane gateway call --json --timeout 25000 --params {} m failed (exit code: unknown)"},
        {"a success without JSON is accepted", {{"stdout", "done\n"}}, "failed to parse JSON from Quorvane output"},
        {"a silent success is accepted", json::object(), "Quorvane command returned empty output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        answer(c.rule);
        auto payload = run_gateway_call_local("m", json::object());
        ASSERT_FALSE(payload.ok());
        EXPECT_EQ(payload.error(), c.error);
    }
}

// The parameters are turned into text before the tool is started, so bad input must leave the
// fake's call list empty.
TEST_F(LocalGatewayCall, UnserializableParamsFailBeforeAnyRun) {
    auto payload = run_gateway_call_local("m", json{{"k", "\xff"}});
    ASSERT_FALSE(payload.ok());
    EXPECT_TRUE(payload.error().starts_with("failed to serialize gateway params: ")) << payload.error();
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
}

// The bound given as the third argument is separate from the tool's own --timeout. With timeoutMs
// 1000 the tool is told 16000, yet the run ends after 200 ms, and 200 is the figure the error
// names.
TEST_F(LocalGatewayCall, BoundedCallEndsAHungToolAndSaysSo) {
    answer({{"delay_ms", 30000}});
    const auto start = std::chrono::steady_clock::now();
    auto payload = run_gateway_call_local("web.login.wait", json{{"timeoutMs", 1000}}, std::chrono::milliseconds(200));
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error(), "quorvane gateway call web.login.wait did not finish within 200 ms and was stopped");
    // The fake would sleep for 30 s, so returning in under 15 shows that the call did not wait for
    // it. The wide gap keeps a slow machine from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A bound that is not reached must not alter the result: the payload is unwrapped just as in a
// call without one.
TEST_F(LocalGatewayCall, BoundedCallThatAnswersInTimeReadsAsUnbounded) {
    answer({{"stdout", R"({"result":{"connected":true}})"}});
    auto payload = run_gateway_call_local("web.login.wait", json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(*payload, (json{{"connected", true}}));
}

// With no quorvane to start there is no exit code and no output to reduce. Only the beginning of
// the text is compared, because the reason after the colon comes from the failed start and may
// differ between systems.
TEST(LocalGatewayCallWithoutTool, StartFailureIsTheRunnersText) {
    test::FakeEnvironment sandbox({.with_fixture_programs = false});
    auto payload = run_gateway_call_local("m", json::object());
    ASSERT_FALSE(payload.ok());
    EXPECT_TRUE(
        payload.error().starts_with("failed to run 'quorvane gateway call --json --timeout 25000 --params {} m': "))
        << payload.error();
}

}  // namespace
}  // namespace qa::gateway
