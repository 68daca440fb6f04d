// Channel logins by terminal window and by QR code, and the logout, on this
// machine against the fake gateway tool and the recorder in place of the
// terminal window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/login_test_support.hpp"
#include "qa/providers/channel_login.hpp"

namespace qa::providers {
namespace {

using json = nlohmann::json;
using namespace login_test;

std::vector<std::string> gateway_call(std::string timeout, std::string params, std::string method) {
    return {"quorvane", "gateway",         "call",           "--json", "--timeout", std::move(timeout),
            "--params", std::move(params), std::move(method)};
}

class ChannelLogin : public LoginSandbox {
protected:
    AppHandle app = handle_with([](Timings& t) { t.login_gateway_call_margin = 200ms; });
};

TEST_F(ChannelLogin, TerminalLoginOpensAWindowRunningTheToolsLogin) {
    auto answer = run_quorvane_channel_login(app, {"  signal ", std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->message,
              "Opened terminal for channel login. Complete the QR scan there and keep the terminal open until the "
              "login finishes.");
    EXPECT_EQ(wait_for_calls(sandbox, "terminal-recorder"),
              Calls{window_running("quorvane channels login --channel signal")});
}

TEST_F(ChannelLogin, TerminalLoginRefusalsOpenNothing) {
    EXPECT_EQ(run_quorvane_channel_login(app, {"sig nal", std::nullopt}).error(),
              "providerId contains unsupported characters");
    EXPECT_EQ(run_quorvane_channel_login(app, {" ", std::nullopt}).error(), "providerId is required");
    EXPECT_EQ(run_quorvane_channel_login(app, {"--help", std::nullopt}).error(),
              "invalid providerId '--help': must not begin with '-'");
    break_terminal();
    auto failed = run_quorvane_channel_login(app, {"signal", std::nullopt});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("failed to open Terminal for OAuth login: ", 0), 0u) << failed.error();
    EXPECT_TRUE(sandbox.calls("terminal-recorder").empty());
}

TEST_F(ChannelLogin, RemoteTerminalLoginWhoseWindowFailsLeavesNoSecretFile) {
    break_terminal();
    gateway::RemoteQuorvaneConnectionRequest remote;
    remote.host = "h.example";
    remote.username = "u";
    remote.auth_method = "ssh";
    remote.ssh_private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
    auto failed = run_quorvane_channel_login(app, {"signal", remote});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("failed to open Terminal for OAuth login: ", 0), 0u) << failed.error();
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.tmp()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ChannelLogin, ARemoteTerminalThatEndsAtOnceIsAnErrorAndLeavesNoSecretFile) {
    sandbox.set_env(std::string(platform::terminal_program_variable), "/bin/false");
    gateway::RemoteQuorvaneConnectionRequest remote;
    remote.host = "h.example";
    remote.username = "u";
    remote.password = "pw";
    auto failed = run_quorvane_channel_login(app, {"signal", remote});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to open Terminal for OAuth login (exit code: 1)");
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.tmp()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ChannelLogin, LogoutAsksTheGatewayWithItsDefaultTimeOut) {
    sandbox.set_rules("quorvane", R"([{"stdout": "{\"result\": {\"cleared\": true, \"channel\": \" whatsapp \"}}"}])");
    auto answer = logout_quorvane_channel(app, {" whatsapp ", std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (LogoutQuorvaneChannelResponse{"whatsapp", true, "Channel session cleared."}));
    EXPECT_EQ(sandbox.calls("quorvane"), Calls{gateway_call("25000", R"({"channel":"whatsapp"})", "channels.logout")});
}

TEST_F(ChannelLogin, LogoutReplyReading) {
    struct Case {
        const char* reply;
        LogoutQuorvaneChannelResponse expected;
    } cases[] = {
        {R"({"cleared": true, "channel": "whatsapp"})", {"whatsapp", true, "Channel session cleared."}},
        {R"({"cleared": "true", "channel": "whatsapp"})", {"whatsapp", false, "No active channel session found."}},
        {R"({"cleared": 1})", {"telegram", false, "No active channel session found."}},
        {R"({"cleared": true, "channel": "   "})", {"telegram", true, "Channel session cleared."}},
        {R"({"cleared": true, "channel": 7})", {"telegram", true, "Channel session cleared."}},
        {R"([true])", {"telegram", false, "No active channel session found."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(logout_response_from(json::parse(c.reply), "telegram"), c.expected);
    }
}

TEST_F(ChannelLogin, QrTimeOutsAreClampedForBothCommands) {
    sandbox.set_rules("quorvane", R"([{"stdout": "{}"}])");
    struct Case {
        bool wait;
        std::optional<std::uint64_t> requested;
        std::optional<std::string> session_key;
        std::string tool_timeout;
        std::string params;
    } cases[] = {
        {false, std::nullopt, {}, "50000", R"({"force":false,"timeoutMs":35000})"},
        {false, 0, {}, "16000", R"({"force":false,"timeoutMs":1000})"},
        {false, 500, {}, "16000", R"({"force":false,"timeoutMs":1000})"},
        {false, 999999, {}, "195000", R"({"force":false,"timeoutMs":180000})"},
        {true, std::nullopt, {}, "135000", R"({"timeoutMs":120000})"},
        {true, 400000, {}, "300000", R"({"timeoutMs":300000})"},
        {true, 1001, " key-1 ", "16001", R"({"sessionKey":"key-1","timeoutMs":1001})"},
        {true, 0, "   ", "16000", R"({"timeoutMs":1000})"},
    };
    Calls expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        if (c.wait) {
            auto answer = wait_quorvane_channel_qr_login(app, {"whatsapp", c.session_key, c.requested, std::nullopt});
            ASSERT_TRUE(answer) << answer.error();
            expected.push_back(gateway_call(c.tool_timeout, c.params, "web.login.wait"));
        } else {
            auto answer = start_quorvane_channel_qr_login(app, {" whatsapp ", std::nullopt, c.requested, std::nullopt});
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->provider_id, "whatsapp");
            expected.push_back(gateway_call(c.tool_timeout, c.params, "web.login.start"));
        }
    }
    EXPECT_EQ(sandbox.calls("quorvane"), expected);
}

TEST_F(ChannelLogin, QrLoginIsForWhatsappAlone) {
    EXPECT_EQ(start_quorvane_channel_qr_login(app, {"WhatsApp", true, {}, {}}).error(),
              "provider 'WhatsApp' does not support in-app QR binding");
    EXPECT_EQ(wait_quorvane_channel_qr_login(app, {" signal ", {}, {}, {}}).error(),
              "provider 'signal' does not support in-app QR binding");
    EXPECT_EQ(start_quorvane_channel_qr_login(app, {"  ", {}, {}, {}}).error(), "providerId is required");
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
}

TEST_F(ChannelLogin, QrReplyReading) {
    EXPECT_EQ(qr_start_response_from(json::parse(R"({"qrDataUrl": " ", "sessionKey": " k "})"), "whatsapp"),
              (StartQuorvaneChannelQrLoginResponse{"whatsapp", std::nullopt, "k", "QR login started."}));
    EXPECT_EQ(qr_start_response_from(json::parse(R"({"qrDataUrl": "data:image/png;base64,AA", "message": " Scan "})"),
                                     "whatsapp"),
              (StartQuorvaneChannelQrLoginResponse{"whatsapp", "data:image/png;base64,AA", std::nullopt, "Scan"}));
    EXPECT_EQ(qr_wait_response_from(json::parse(R"({"connected": "true", "message": ""})"), "whatsapp"),
              (WaitQuorvaneChannelQrLoginResponse{"whatsapp", false, "Waiting for QR scan finished."}));
    EXPECT_EQ(qr_wait_response_from(json::parse(R"({"connected": true, "message": " Linked "})"), "whatsapp"),
              (WaitQuorvaneChannelQrLoginResponse{"whatsapp", true, "Linked"}));
}

TEST_F(ChannelLogin, QrWaitReadsTheResultMember) {
    sandbox.set_rules("quorvane", R"([{"stdout": "[plugins] ready\n{\"result\": {\"connected\": true}}"}])");
    auto answer = wait_quorvane_channel_qr_login(app, {"whatsapp", "k", 5000, std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (WaitQuorvaneChannelQrLoginResponse{"whatsapp", true, "Waiting for QR scan finished."}));
}

}  // namespace
}  // namespace qa::providers
