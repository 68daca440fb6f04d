// Provider plugin preparation and the channel plugin script on a remote host:
// the real test sshd, whose user runs the fake gateway tool and the fixture
// channel script (and the shipped one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "qa/lifecycle/plugins.hpp"
#include "qa/timings.hpp"
#include "support/fake_env.hpp"
#include "support/manual_clock.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using gateway::ssh_test::password_connection;
using testing::ElementsAre;
using testing::IsEmpty;

// The code under test looks up its channel scripts below this folder, so the fixture script runs;
// the shipped script's test passes another root.
const fs::path fixture_root = fs::path(QA_FIXTURES_DIR) / "script_resources";

// Holds a request that is complete for an ordinary plugin on the test host. A test changes the
// field it is about, calls prepare(), then reads the host's logs to see what really ran there.
class RemotePluginsTest : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be checked here
        // before the lines below dereference server_.
        if (IsSkipped()) return;
        app_.clock = std::make_shared<test::ManualClock>();
        request_.provider_id = "acme";
        request_.plugin_id = "acme-plugin";
        request_.remote = password_connection(*server_);
        server_->write_user_file("fake-log/scripts.log", "");
    }

    // Element 0, the program name, is left out and the rest joined with single blanks: {quorvane,
    // gateway, restart} becomes "gateway restart".
    std::vector<std::string> remote_calls() const {
        std::vector<std::string> out;
        for (const auto& call : server_->calls("quorvane")) {
            std::string text;
            for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
            out.push_back(text);
        }
        return out;
    }

    // "<folder> <script>" of each fixture channel script run on the host.
    std::vector<std::pair<std::string, std::string>> channel_runs() const {
        std::vector<std::pair<std::string, std::string>> runs;
        std::string text = server_->read_user_file("fake-log/scripts.log").value_or("");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            // In "install_weixin_channel /tmp/x /tmp/x/s.sh" the blanks stand at 22 and 29, so the
            // folder is the 6 characters from 23 and the script is the rest from 30. The folder
            // must hold no blank, and each record must end in a newline.
            auto first = line.find(' '), second = line.find(' ', first + 1);
            runs.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
        }
        return runs;
    }

    Result<PrepareQuorvaneProviderResponse> prepare() const {
        return prepare_quorvane_provider_from(app_, request_, fixture_root);
    }

    AppHandle app_;
    PrepareQuorvaneProviderRequest request_;
};

TEST_F(RemotePluginsTest, ASpecWithAQuoteReachesTheToolIntactAndTheGatewayRestarts) {
    // The outer blanks are trimmed before use. Inside plain single quotes the apostrophe would end
    // the quoting and let the host's shell run the $(...), which would create /tmp/owned.
    request_.plugin_install_spec = " acme@it's $(touch /tmp/owned) ";
    auto answer = prepare();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->plugin_enabled);
    EXPECT_EQ(answer->message, "Provider dependencies are ready.");
    // Exactly these six calls, in this order: unlike the local sequence, the remote one has a
    // forced gateway install between repair and restart.
    EXPECT_THAT(remote_calls(),
                ElementsAre("plugins install acme@it's $(touch /tmp/owned)", "plugins enable acme-plugin",
                            "doctor --repair", "gateway install --force", "gateway restart", "gateway status"));
    EXPECT_FALSE(fs::exists("/tmp/owned"));
    // The restart cleans the host's configuration first.
    EXPECT_TRUE(server_->read_user_file(".quorvane/quorvane.json").has_value());
}

TEST_F(RemotePluginsTest, APluginAlreadyPresentIsUpdatedThenEnabled) {
    // The text is matched in any case and on stdout, so exit code 1 leads to an update instead of
    // an error. The update's own exit code 3 is tolerated, and enabling still follows.
    server_->set_rules("quorvane",
                       R"([{"prefix": ["plugins", "install"], "stdout": "Plugin IS ALREADY PRESENT", "exit": 1},
                                      {"prefix": ["plugins", "update"], "exit": 3}])");
    auto answer = prepare();
    ASSERT_TRUE(answer) << answer.error();
    auto calls = remote_calls();
    // Stops the test before begin() + 3 could run past the end of a shorter list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                ElementsAre("plugins install acme-plugin", "plugins update acme-plugin", "plugins enable acme-plugin"));
}

TEST_F(RemotePluginsTest, FailuresNameThePluginAndCarryTheCleanedOutput) {
    server_->set_rules(
        "quorvane",
        R"([{"prefix": ["plugins", "install"], "stderr": "\u001b[31mnetwork down\u001b[0m\n", "exit": 1}])");
    auto answer = prepare();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "failed to install remote Quorvane plugin 'acme-plugin': network down");

    // The list checked at the end holds only the second attempt's calls, so the first attempt's
    // install must be out of the log by then.
    server_->reset_fakes();
    server_->set_rules("quorvane", R"([{"prefix": ["plugins", "enable"], "stdout": "ignored", "exit": 2}])");
    answer = prepare();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "failed to enable remote Quorvane plugin 'acme-plugin'");
    EXPECT_THAT(remote_calls(), ElementsAre("plugins install acme-plugin", "plugins enable acme-plugin"));
}

TEST_F(RemotePluginsTest, TheMessagingPluginRunsTheLinuxScriptFromAPrivateFolderThatIsRemovedAfterwards) {
    // Letter case does not matter when this plugin is recognised, and the script then replaces the
    // whole install, enable and restart sequence.
    request_.plugin_id = "Quorvane-Weixin";
    auto answer = prepare();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->plugin_enabled);
    EXPECT_THAT(remote_calls(), IsEmpty());
    auto runs = channel_runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto& [folder, script] = runs[0];
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the folder's name is left open.
    EXPECT_EQ(folder.rfind("/tmp/quorvane-assistant-install-weixin-", 0), 0u) << folder;
    EXPECT_EQ(script, folder + "/install_weixin_channel.sh");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemotePluginsTest, AFailingRemoteChannelScriptLeavesNoStagingFolder) {
    // This text decides what the fixture script does. stat prints the mode of the folder the
    // script runs in, so the 700 in the error shows that only its owner can enter it; stdout comes
    // before stderr there.
    server_->write_user_file("scenario/scripts/install_weixin_channel.sh",
                             "echo 'half done'; stat -c %a . >&2; exit 3\n");
    auto answer = install_weixin_channel_plugin_internal_from(app_, fixture_root, std::nullopt, request_.remote);
    ASSERT_FALSE(answer);
    auto runs = channel_runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto& [folder, script] = runs[0];
    EXPECT_EQ(answer.error(), "remote channel plugin script '" + script + "' failed (exit code: 3). half done\n700");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemotePluginsTest, TheRemoteChannelScriptAnswersItsStagedPath) {
    server_->write_user_file("scenario/scripts/install_weixin_channel.sh", "printf 'done\\r\\n'\n");
    auto answer = install_weixin_channel_plugin_internal_from(app_, fixture_root, std::nullopt, request_.remote);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->target_os, "linux");
    // This path lay on the host and was logged by the script itself; at(0) throws if no run was
    // logged.
    EXPECT_EQ(answer->script_path, channel_runs().at(0).second);
    EXPECT_EQ(answer->output, "done");
}

// The shipped script on a host whose search path for a command lacks
// ~/.local/bin, and whose user has the gateway's tool only there, where an
// installation without sudo puts it: the file the script sources travels
// with it, and the tool is found there.
TEST(ShippedRemoteChannelScript, FindsTheToolInTheUsersOwnFolderOffTheHostsSearchPath) {
    std::string why_not;
    test::SshdOptions options;
    // Without this the host's search path would offer the fake tool, and finding the copy in
    // ~/.local/bin would prove nothing.
    options.fakes_left_out = {"quorvane"};
    auto server = test::SshdServer::start(&why_not, options);
    if (!server) GTEST_SKIP() << why_not;
    test::FakeEnvironment env;
    AppHandle app;
    app.clock = std::make_shared<test::ManualClock>();
    app.timings = std::make_shared<Timings>();
    // The wrapper hands over to the fixture tool with its arguments unchanged, so the calls are
    // still logged; mode 0755 makes it executable.
    ASSERT_TRUE(server->write_user_file(".local/bin/quorvane",
                                        "#!/bin/sh\nexec \"$HOME/fixtures/bin/quorvane\" \"$@\"\n", 0755));

    auto answer = install_weixin_channel_plugin_internal_from(app, fs::path(QA_SOURCE_DIR) / "scripts", std::nullopt,
                                                              password_connection(*server));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->target_os, "linux");
    EXPECT_THAT(answer->output, testing::HasSubstr("The Weixin channel plugin is installed and enabled."));
    // The nested matchers compare the program name and each argument separately, so a wrongly
    // split argument would show.
    EXPECT_THAT(server->calls("quorvane"), ElementsAre(ElementsAre("quorvane", "plugins", "install", "quorvane-weixin"),
                                                       ElementsAre("quorvane", "plugins", "enable", "quorvane-weixin"),
                                                       ElementsAre("quorvane", "gateway", "restart")));
}

TEST_F(RemotePluginsTest, NothingConnectsWithoutAPluginOrForAWindowsHost) {
    // A connection would make the server's log grow, so an equal size at the end shows that all
    // three requests were answered without one.
    const std::size_t log_before = server_->log_size();
    request_.plugin_id = " ";
    auto answer = prepare();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->plugin_enabled);

    auto refused = install_weixin_channel_plugin_internal_from(app_, fixture_root, "WIN32", request_.remote);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "remote windows channel plugin install is not supported in this flow");

    // The name is normalised to "macos", for which the fixture folder has no script; that is found
    // out before connecting.
    auto missing = install_weixin_channel_plugin_internal_from(app_, fixture_root, "macOS", request_.remote);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing channel plugin install script for target 'macos'");
    EXPECT_EQ(server_->log_size(), log_before) << "the server saw a connection";
}

}  // namespace
}  // namespace qa::lifecycle
