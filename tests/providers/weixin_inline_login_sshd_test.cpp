// The inline login of the messaging-service channel on a remote host: the
// real `expect` and `ssh` against the fixture's OpenSSH server, whose user
// runs the fake gateway tool.
#include <gtest/gtest.h>

#include "gateway/ssh_test_support.hpp"
#include "gateway/terminal_test_support.hpp"
#include "providers/login_test_support.hpp"
#include "qa/providers/weixin_inline_login.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using namespace login_test;

// Drives the inline login over a password connection to the fixture's SSH server, once with the
// right password and once with a wrong one. SetUp installs an ssh wrapper and gives the remote
// tool its reply, finished starts a session and polls it to its end, and TearDown waits for the
// background jobs before it demands an empty temporary folder. That order matters, because a job
// still running may not have removed its files yet.
class RemoteInlineLogin : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // The base SetUp can skip the test. Returning here keeps the lines below from using a
        // server that was not set up, and TearDown makes the same check.
        if (IsSkipped()) return;
        // OpenSSH takes known_hosts from the password database's home, not
        // from HOME: the wrapper points it at the test's own file.
        env_->add_program("ssh", "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile='" +
                                     (env_->root() / "known_hosts").string() + "' \"$@\"\n");
        server_->set_rules("quorvane", R"([{"prefix": ["channels", "login"],
            "stdout": "Quorvane 2026.3.1\nOpen https://liteapp.weixin.qq.com/q/abc?x=1 in Weixin\n"}])");
    }

    void TearDown() override {
        if (IsSkipped()) return;
        app.jobs->wait_idle();
        for (const auto& entry : fs::directory_iterator(env_->tmp()))
            ADD_FAILURE() << "left behind: " << entry.path().filename();
    }

    GetWeixinInlineLoginStatusResponse finished(const gateway::RemoteQuorvaneConnectionRequest& remote,
                                                const std::string& scope) {
        auto started = start_weixin_inline_login(app, {"quorvane-weixin", scope, remote});
        EXPECT_TRUE(started) << started.error();
        if (!started) return {};
        // These 30 s are the test's own limit on polling, separate from the login's time-out, so a
        // session that never finishes cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            auto status = get_weixin_inline_login_status({started->session_id, scope});
            EXPECT_TRUE(status) << status.error();
            // A failed poll, a finished session and a passed deadline all leave here. The
            // expectation inside fails for the first and the last. The test of status comes first
            // because the later parts dereference it.
            if (!status || status->finished || std::chrono::steady_clock::now() > deadline) {
                EXPECT_TRUE(status && status->finished) << "the login did not finish";
                return status ? *status : GetWeixinInlineLoginStatusResponse{};
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // The short limit suits the wrong-password test, which has to wait it out. The successful
    // login replaces it with 30 s, since a real connection needs more room.
    AppHandle app = handle_with([](Timings& t) { t.weixin_inline_login_timeout = 1500ms; });
};

TEST_F(RemoteInlineLogin, PasswordLoginThroughExpectFindsTheAddressAndSucceeds) {
    app = handle_with([](Timings& t) { t.weixin_inline_login_timeout = 30s; });
    auto status = finished(gateway::ssh_test::password_connection(*server_), "remote-instance");
    EXPECT_EQ(status.status, "success") << status.message << "\n" << status.logs;
    EXPECT_EQ(status.login_url, "https://liteapp.weixin.qq.com/q/abc?x=1");
    EXPECT_NE(status.logs.find("Quorvane 2026.3.1"), std::string::npos) << status.logs;
    EXPECT_EQ(status.logs.find(server_->password()), std::string::npos) << "the password reached the log";
    EXPECT_EQ(server_->calls("quorvane"),
              (Calls{{"quorvane", "channels", "login", "--channel", "quorvane-weixin", "--verbose"}}));
}

TEST_F(RemoteInlineLogin, WrongPasswordEndsAtTheTimeOutWithNothingLeftRunning) {
    auto connection = gateway::ssh_test::password_connection(*server_);
    connection.password = "not-the-password";
    auto status = finished(connection, "remote-instance-wrong");
    EXPECT_EQ(status.status, "error");
    EXPECT_EQ(status.message, "login process did not finish within 1500 ms and was stopped");
    // The remote tool was not run at all, so the session ended by its time limit and not through
    // the tool's exit.
    EXPECT_TRUE(server_->calls("quorvane").empty());
    std::vector<std::string> holders;
    test::eventually(
        [&] {
            // The wrapper puts the known_hosts path on the ssh command line, so this search finds
            // the ssh processes of this test and leaves unrelated ones out. It is repeated for up
            // to 5 s, since a stopped process can take a moment to disappear.
            holders = gateway::terminal_test::processes_whose_arguments_hold((env_->root() / "known_hosts").string());
            return holders.empty();
        },
        5s, 20ms);
    // The streamed front() is evaluated only when the check fails, and then the list has at least
    // one element.
    EXPECT_TRUE(holders.empty()) << holders.front();
}

}  // namespace
}  // namespace qa::providers
