#include "loopback_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "bridge_protocol.hpp"
#include "bridge_script.hpp"

namespace {

using qa::loopback::refusal;

constexpr std::string_view token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct RefusalCase {
    const char* what_goes_wrong;
    bool loopback_peer;
    std::string_view host;
    std::string_view presented;
    bool refused;
};

TEST(LoopbackRules, OnlyThisMachinesPagesWithTheTokenAreServed) {
    const RefusalCase cases[] = {
        {"a well-formed request is refused", true, "127.0.0.1:4711", token, false},
        {"a peer from the network is served", false, "127.0.0.1:4711", token, true},
        {"a request without the token is served", true, "127.0.0.1:4711", "", true},
        {"a token one character off is taken", true, "127.0.0.1:4711",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee", true},
        {"a prefix of the token is taken", true, "127.0.0.1:4711", token.substr(0, 32), true},
        {"a name that resolves here is taken (DNS rebinding)", true, "localhost:4711", token, true},
        {"a rebound name with the right port is taken", true, "attacker.example:4711", token, true},
        {"another port of this machine is taken", true, "127.0.0.1:4712", token, true},
        {"a request without a Host is taken", true, "", token, true},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(refusal(entry.loopback_peer, entry.host, 4711, entry.presented, token).has_value(), entry.refused)
            << entry.what_goes_wrong;
    }
}

TEST(LoopbackRules, ABatchIsOneFrameWhosePayloadsStayText) {
    const std::vector<qa::platform::window::PageEvent> events = {
        {"install:log", R"({"runId":"r1","line":"a\nb"})"},
        {"install:log", "{\"runId\":\"r1\",\"line\":\"c\r\nd\u2028\"}"},
    };
    const std::string frame = qa::loopback::batch_frame(qa::platform::window::event_batch_json(events));
    ASSERT_TRUE(frame.starts_with("data: "));
    ASSERT_TRUE(frame.ends_with("\n\n"));
    const std::string data = frame.substr(6, frame.size() - 8);
    EXPECT_EQ(data.find_first_of("\r\n"), std::string::npos) << "a line break inside would split the frame";
    const auto parsed = nlohmann::json::parse(data);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], nlohmann::json::array({events[0].event, events[0].payload_json}));
    EXPECT_EQ(parsed[1], nlohmann::json::array({events[1].event, events[1].payload_json}));
}

TEST(LoopbackRules, TheBridgeScriptChangesOnlyItsSchemeCheck) {
    const std::string script = "if (window !== window.top || window.location.protocol !== 'app:') return; rest();";
    EXPECT_EQ(qa::loopback::bridge_script_for_http(script),
              "if (window !== window.top || window.location.protocol !== 'http:') return; rest();");
    EXPECT_FALSE(qa::loopback::bridge_script_for_http("if (location.protocol !== 'app:') return;").has_value())
        << "a script whose check changed form must not pass unchanged";
    EXPECT_FALSE(qa::loopback::bridge_script_for_http(script + script).has_value());
    const auto real = qa::loopback::bridge_script_for_http(
        qa::platform::window::bridge_user_script({.token = std::string(token), .intercept_links = true}));
    EXPECT_TRUE(real.has_value()) << "the window host's own script is no longer one the loopback server can serve";
}

}  // namespace
