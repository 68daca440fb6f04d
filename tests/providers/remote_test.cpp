// A channel save and a setup snapshot on a remote host, against a real sshd
// whose user runs the fake gateway tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/providers/channel_config.hpp"
#include "qa/providers/setup_snapshot.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// The comment, bare keys, single quotes and trailing commas would each stop a strict JSON parser,
// so both tests depend on the JSON5 reading. Telegram starts disabled with dmPolicy "open", which
// lets the save show a change in both.
constexpr const char* host_document = R"(// edited by hand on the host
{
  channels: {telegram: {dmPolicy: 'open', enabled: false,}},
  agents: {defaults: {model: {primary: 'acme/m1'}}},
  models: {providers: {acme: {auth: 'api-key', baseUrl: 'https://acme.test', models: ['m1'],}}},
}
)";

class RemoteProviders : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // lines below would go on to use the server.
        if (IsSkipped()) return;
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", host_document));
        connection_ = gateway::ssh_test::password_connection(*server_);
    }

    gateway::RemoteQuorvaneConnectionRequest connection_;
};

TEST_F(RemoteProviders, ChannelSaveRegistersOnTheHostAndKeepsTheHandEditedFile) {
    const std::string token = "123456:secret-bot-token";
    // Taken before the save, so that the log checks below see only what the save itself caused.
    const std::size_t log_before = server_->log_size();
    auto saved = save_quorvane_channel_config(
        AppHandle{}, SaveChannelConfigRequest{"telegram", {{"botToken", token}, {"dmPolicy", "pairing"}}, connection_});
    ASSERT_TRUE(saved) << saved.error();

    // Comparing the full list requires exactly one call of the tool. The token is among its
    // arguments, while dmPolicy is not and reaches the document another way.
    EXPECT_EQ(server_->calls("quorvane"),
              (std::vector<std::vector<std::string>>{
                  {"quorvane", "channels", "add", "--channel", "telegram", "--bot-token", token}}));
    EXPECT_THAT(server_->log_text().substr(log_before), Not(HasSubstr(token)))
        << "the token must not reach the command line that sshd logs";
    // `sh -s` reads its script from standard input, which sshd does not log. Finding it also
    // proves that the log was written, so the check above cannot pass on an empty one.
    EXPECT_THAT(server_->log_text().substr(log_before), HasSubstr("sh -s")) << "sshd logs what it executes";

    EXPECT_EQ(saved->config_path, (server_->user_home() / ".quorvane" / "quorvane.json").string());
    ASSERT_TRUE(saved->backup_path);
    // The backup must equal the old file byte for byte, comment included.
    EXPECT_EQ(server_->read_user_file(fs::relative(*saved->backup_path, server_->user_home())), host_document);
    const auto written = server_->read_user_file(".quorvane/quorvane.json");
    ASSERT_TRUE(written);
    // A strict parse, which also shows that the JSON5 file was rewritten as plain JSON.
    const json document = json::parse(*written);
    // The request never mentions "enabled", yet saving turns it from false to true.
    EXPECT_EQ(document["channels"]["telegram"],
              json::parse(R"({"botToken": ")" + token + R"(", "dmPolicy": "pairing", "enabled": true})"));
    EXPECT_EQ(document["agents"]["defaults"]["model"]["primary"], "acme/m1");
}

TEST_F(RemoteProviders, SnapshotReadsTheJson5Document) {
    LoadRemoteSetupSnapshotRequest request;
    request.connection = connection_;
    request.model_provider_ids = {"acme"};
    request.channel_provider_ids = {"telegram"};
    auto snapshot = load_quorvane_remote_setup_snapshot(request);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->config_path, "~/.quorvane/quorvane.json");
    EXPECT_TRUE(snapshot->config_exists);
    EXPECT_EQ(snapshot->primary_model_ref, "acme/m1");
    EXPECT_EQ(snapshot->model_provider_id, "acme");
    EXPECT_EQ(snapshot->model_ids_by_provider["acme"], std::vector<std::string>{"m1"});
    // Telegram is disabled, but as no requested channel is enabled the first configured one is
    // current.
    EXPECT_EQ(snapshot->channel_provider_id, "telegram");
    EXPECT_EQ(snapshot->channel_settings_by_provider["telegram"],
              (SettingsMap{{"dmPolicy", "open"}, {"enabled", "false"}}));

    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "  \n"));
    auto blank = load_quorvane_remote_setup_snapshot(request);
    ASSERT_TRUE(blank) << blank.error();
    // A blank remote document counts as absent, unlike a blank local one, which is reported as
    // existing.
    EXPECT_FALSE(blank->config_exists);
    EXPECT_EQ(blank->primary_model_ref, std::nullopt);

    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{ broken"));
    auto broken = load_quorvane_remote_setup_snapshot(request);
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), testing::StartsWith("failed to parse remote quorvane config: "));
}

}  // namespace
}  // namespace qa::providers
