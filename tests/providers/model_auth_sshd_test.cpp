// Model logins and status reports on a remote host: over SSH against the
// fixture's OpenSSH server, and in a terminal window with a forwarded port.
#include <gtest/gtest.h>

#include "gateway/ssh_test_support.hpp"
#include "providers/login_test_support.hpp"
#include "qa/providers/model_auth.hpp"

namespace qa::providers {
namespace {

using namespace login_test;

// Runs model logins and status checks against the fixture's server, then compares each answer with
// what the server's tool or the local window recorded. A login without a tunnel port runs the tool
// over SSH and hands back its status and output. With a port, the call only opens a local terminal
// window whose shell line carries the forwarding and the login, so the server has no call to show
// when it returns.
class RemoteModelAuth : public gateway::ssh_test::SshServerTest {
protected:
    RunModelAuthLoginRequest login(std::optional<std::uint16_t> tunnel = {}) {
        RunModelAuthLoginRequest request;
        request.provider_id = " moonshot ";
        request.remote_tunnel_port = tunnel;
        request.remote = gateway::ssh_test::password_connection(*server_);
        return request;
    }
    AppHandle app;
};

TEST_F(RemoteModelAuth, LoginOverSshCarriesTheStatusAndOutput) {
    // The first rule holds for one call, so order matters: the first login gets exit 2 and the
    // second falls through to the rule that succeeds.
    server_->set_rules("quorvane", R"([{"prefix": ["models", "auth", "login"], "exit": 2, "times": 1},
                                       {"prefix": ["models", "auth", "login"], "stdout": " Logged in \n"}])");
    // Port 0 counts as no tunnel: this login goes over SSH like the next one, and both appear
    // among the server's two calls.
    auto failed = run_model_auth_login(app, login(0));
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(*failed, (RunModelAuthLoginResponse{false, "Remote auth login failed (exit code: 2).", std::nullopt}));

    auto done = run_model_auth_login(app, login());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (RunModelAuthLoginResponse{true, "Remote auth login completed.", "Logged in"}));
    EXPECT_EQ(server_->calls("quorvane"),
              (Calls(2, {"quorvane", "models", "auth", "login", "--provider", "moonshot"})));
}

TEST_F(RemoteModelAuth, LoginWithATunnelOpensAWindowThatForwardsThePort) {
    env_->set_env(std::string(platform::terminal_program_variable), "terminal-recorder");
    auto request = login(8765);
    request.remote->auth_method = "ssh";  // no key: ssh asks in the window, so no file is written
    auto answer = run_model_auth_login(app, request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->message,
              "Opened local SSH tunnel terminal for OAuth login. Complete the authorization in your local browser and "
              "keep that terminal open until the login finishes.");
    const auto calls = wait_for_calls(*env_, "terminal-recorder");
    ASSERT_EQ(calls.size(), 1u);
    const std::string& line = calls[0].back();
    // The forwarding and the remote command are quoted words of one shell line, so the local shell
    // hands the whole login to ssh as a single argument.
    EXPECT_NE(line.find("'-L' '8765:127.0.0.1:8765'"), std::string::npos) << line;
    EXPECT_NE(line.find("'quorvane models auth login --provider moonshot'"), std::string::npos) << line;
    EXPECT_TRUE(server_->calls("quorvane").empty()) << "the window runs the login, not this call";
}

TEST_F(RemoteModelAuth, StatusReportOfTheHost) {
    // One element in the profiles list gives the count of 1 in the answer, and mode "any" words
    // the message as "Auth profile".
    server_->set_rules("quorvane", R"([{"args": ["models", "status", "--json"], "stdout":
        "{\"auth\": {\"oauth\": {\"providers\": [{\"provider\": \"moonshot\", \"status\": \"ok\", \"profiles\": [1]}]}}}"}])");
    auto answer = check_model_auth_status(app, {"moonshot", "any", gateway::ssh_test::password_connection(*server_)});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              (CheckModelAuthStatusResponse{true, "Auth profile is active for provider 'moonshot'.", "ok", 1}));
}

}  // namespace
}  // namespace qa::providers
