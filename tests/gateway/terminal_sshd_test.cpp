// Logins through the real terminal path against the fixture's OpenSSH server:
// the recorder stands in for the window and runs the line, the real `ssh`
// (and `expect`) log in, and the fake gateway tool runs on the host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "gateway/terminal_test_support.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/platform/process.hpp"
#include "qa/platform/terminal.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TerminalLogin : public ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        known_hosts_ = env_->root() / "known_hosts";
        terminal_output_ = env_->root() / "terminal.out";
        // OpenSSH takes known_hosts from the password database's home, not
        // from HOME: the wrapper points it at the test's own file.
        env_->add_program("ssh", "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile='" +
                                     known_hosts_.string() + "' \"$@\"\n");
        env_->set_env(std::string(platform::terminal_program_variable), "terminal-recorder");
        nlohmann::json rule = {{"run", true}, {"output_to", terminal_output_.string()}};
        env_->set_rules("terminal-recorder", nlohmann::json::array({rule}).dump());
        // Long enough for the test to look at the processes while the login is open.
        server_->set_rules("quorvane", R"([{"prefix": ["channels", "login"], "stdout": "Quorvane 2026.3.1\n",
                                            "delay_ms": 700}])");
    }

    // Waits until the remote tool has been called, its output has reached the
    // window and every file is gone, looking at every process's arguments for
    // `secret` on the way.
    void wait_for_login(const std::vector<fs::path>& files, const std::string& secret,
                        std::optional<bool>* key_gone_when_called = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            auto holders = terminal_test::processes_whose_arguments_hold(secret);
            EXPECT_TRUE(holders.empty()) << holders.front();
            bool called = !server_->calls("quorvane").empty();
            if (called && key_gone_when_called && !key_gone_when_called->has_value())
                *key_gone_when_called = !fs::exists(files.at(0));
            bool files_gone = std::none_of(files.begin(), files.end(), [](const auto& f) { return fs::exists(f); });
            bool shown = test::read_file(terminal_output_).find("Quorvane 2026.3.1") != std::string::npos;
            if (called && files_gone && shown) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the login did not finish; the window showed:\n" << test::read_file(terminal_output_);
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    fs::path known_hosts_, terminal_output_;
};

TEST_F(TerminalLogin, APasswordLoginReachesTheHostAndRunsTheGatewayTool) {
    auto built =
        build_remote_ssh_terminal_command(ssh_test::password_connection(*server_),
                                          "quorvane channels login --channel whatsapp", terminal_test::tree_scripts());
    ASSERT_TRUE(built.ok()) << built.error();
    auto opened = try_open_terminal_for_oauth_login(built->command_line);
    ASSERT_TRUE(opened.ok()) << opened.error();

    wait_for_login(built->temp_files, server_->password());
    EXPECT_EQ(server_->calls("quorvane"),
              (std::vector<std::vector<std::string>>{{"quorvane", "channels", "login", "--channel", "whatsapp"}}))
        << test::read_file(terminal_output_);
    EXPECT_NE(test::read_file(known_hosts_).find(server_->host_public_key().substr(12, 40)), std::string::npos)
        << "a first contact is recorded in the test's own known-hosts file";
}

TEST_F(TerminalLogin, AKeyLoginRemovesTheKeyOnceConnected) {
    auto built =
        build_remote_ssh_terminal_command(ssh_test::key_connection(*server_),
                                          "quorvane channels login --channel whatsapp", terminal_test::tree_scripts());
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_EQ(built->temp_files.size(), 1u);
    auto opened = try_open_terminal_for_oauth_login(built->command_line);
    ASSERT_TRUE(opened.ok()) << opened.error();

    // A line from the middle of the key's body.
    const std::string& key = server_->client_key().private_key_text;
    const std::string key_line = key.substr(key.find('\n') + 1, 40);
    std::optional<bool> key_gone_when_called;
    wait_for_login(built->temp_files, key_line, &key_gone_when_called);
    EXPECT_EQ(server_->calls("quorvane").size(), 1u) << test::read_file(terminal_output_);
    EXPECT_EQ(key_gone_when_called, true) << "the key file stayed while the remote command ran";
}

TEST_F(TerminalLogin, AHiddenPasswordLoginPassesTheHostsOutputOn) {
    auto process = build_remote_ssh_process_spec(ssh_test::password_connection(*server_),
                                                 "quorvane channels login --channel whatsapp");
    ASSERT_TRUE(process.ok()) << process.error();
    platform::ProcessRequest request{
        .argv = {process->program}, .env = {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, .timeout = 30s};
    request.argv.insert(request.argv.end(), process->args.begin(), process->args.end());
    auto outcome = platform::run_process(request);
    remove_temp_files(process->temp_files);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0) << outcome->stdout_text << outcome->stderr_text;
    EXPECT_NE(outcome->stdout_text.find("Quorvane 2026.3.1"), std::string::npos) << outcome->stdout_text;
    EXPECT_EQ(server_->calls("quorvane").size(), 1u);
}

}  // namespace
}  // namespace qa::gateway
