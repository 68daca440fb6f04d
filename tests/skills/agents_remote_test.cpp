// Agents on a remote host, against a real sshd whose user runs the fake gateway tool.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/skills/agents.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Argv = std::vector<std::vector<std::string>>;

// Holds two members the create test expects to be gone afterwards, accept_tos and skip_onboarding,
// and an agents block it expects to be kept. It has no gateway block, so that one must be added.
constexpr const char* onboarded_document = R"({
  "accept_tos": true,
  "agents": {"defaults": {"workspace": "~/.quorvane/workspace"}},
  "skip_onboarding": true
}
)";

class RemoteAgents : public gateway::ssh_test::SshServerTest {
protected:
    // A skip raised in the base class only returns from the base SetUp, so it has to be checked
    // here before server_ is used.
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        connection_ = gateway::ssh_test::password_connection(*server_);
    }

    // The error code keeps a host without the folder from throwing: the iterator is then empty and
    // so is the result. The order of the paths is unspecified.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(server_->user_home() / ".quorvane", ignored)) {
            if (entry.path().filename().string().starts_with("quorvane.backup-")) found.push_back(entry.path());
        }
        return found;
    }

    gateway::RemoteQuorvaneConnectionRequest connection_;
    AppHandle app_;
};

TEST_F(RemoteAgents, CreateCleansTheHostDocumentWithABackupThenRunsTheTool) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", onboarded_document));
    // The rule matches on the leading arguments, so the fake answers whatever follows them. The
    // full argument list is checked separately below.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix":["agents","add"],
        "stdout":"{\"agentId\":\"ops\",\"workspace\":\"/srv/ws ops\",\"agentDir\":\"/srv/agent\"}"}])"));

    CreateQuorvaneAgentRequest request;
    request.agent_id = "ops";
    request.workspace = "/srv/ws ops";
    request.agent_dir = "/srv/agent";
    // The apostrophe here and the blank in the workspace are deliberate. SSH hands the remote
    // shell one command string, so an unquoted value would be split or would leave a quote open.
    request.bindings = std::vector<std::string>{"tg:it's"};
    request.remote = connection_;
    auto created = create_quorvane_agent(app_, request);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, (CreateQuorvaneAgentResponse{"ops", "ops", "/srv/ws ops", "/srv/agent", {}}));

    // Each argument arrives whole, blanks and quotes included.
    EXPECT_EQ(server_->calls("quorvane"),
              (Argv{{"quorvane", "agents", "add", "ops", "--workspace", "/srv/ws ops", "--agent-dir", "/srv/agent",
                     "--non-interactive", "--json", "--bind", "tg:it's"}}));

    const auto written = server_->read_user_file(".quorvane/quorvane.json");
    ASSERT_TRUE(written);
    // Compared as parsed JSON, so layout and member order are free. The onboarding members are
    // gone, the agents block is unchanged and the gateway defaults are filled in.
    EXPECT_EQ(json::parse(*written), json::parse(R"({
        "agents": {"defaults": {"workspace": "~/.quorvane/workspace"}},
        "gateway": {"bind": "loopback", "mode": "local", "port": 18789}})"));
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 1u);
    // The copy must match the old text exactly, taken before the clean-up changed anything.
    EXPECT_EQ(server_->read_user_file(fs::relative(copies[0], server_->user_home())), onboarded_document);
}

// A verdict of deleted false is still a successful call: the tool's message travels in the
// response and not as an error. The document already has its gateway block and nothing to remove,
// so its text must stay identical and no backup may appear.
TEST_F(RemoteAgents, DeleteOfACleanDocumentWritesNothingAndReadsTheVerdict) {
    const std::string clean = R"({"gateway": {"bind": "loopback", "mode": "local", "port": 18789}})";
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", clean));
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"stdout":"{\"deleted\":false,\"message\":\"agent is bound\"}"}])"));
    auto deleted = delete_quorvane_agent(app_, DeleteQuorvaneAgentRequest{"ops", connection_});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, (DeleteQuorvaneAgentResponse{"ops", false, "agent is bound"}));
    EXPECT_EQ(server_->calls("quorvane"), (Argv{{"quorvane", "agents", "delete", "ops", "--force", "--json"}}));
    EXPECT_EQ(server_->read_user_file(".quorvane/quorvane.json"), clean);
    EXPECT_TRUE(backups().empty());
}

// The document is read before the tool is started, so a parse failure must leave the tool's call
// log empty.
TEST_F(RemoteAgents, AnUnreadableHostDocumentRunsNothing) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{ not json"));
    auto deleted = delete_quorvane_agent(app_, DeleteQuorvaneAgentRequest{"ops", connection_});
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().starts_with("failed to parse remote quorvane config: ")) << deleted.error();
    EXPECT_TRUE(server_->calls("quorvane").empty());
}

// A banner line before the JSON is accepted here as in the local list. The model "p/m" yields
// provider "p", and the id "main" makes the agent the default without a flag.
TEST_F(RemoteAgents, ListReadsTheRawOutputAndReportsAFailedRun) {
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"args":["agents","list","--json"],
        "stdout":"banner\n{\"agents\":[{\"id\":\"main\",\"model\":\"p/m\",\"bindings\":2}]}"}])"));
    LoadRemoteQuorvaneAgentsRequest request{connection_};
    auto listed = load_quorvane_remote_agents_list(request);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->agents.size(), 1u);
    EXPECT_EQ(listed->agents[0].model_provider, "p");
    EXPECT_EQ(listed->agents[0].bindings_count, 2u);
    EXPECT_TRUE(listed->agents[0].is_default);

    // The exit code outweighs the output: "[]" would parse as an empty list, yet the run is
    // reported as failed. The error text is trimmed from "  nope  " to "nope".
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"stdout":"[]","stderr":"  nope  ","exit":2}])"));
    auto failed = load_quorvane_remote_agents_list(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to run remote quorvane agents list (exit code: 2). nope");

    // With nothing printed, the message must end at the exit code, without a dangling full stop
    // and blank.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"exit":2}])"));
    failed = load_quorvane_remote_agents_list(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to run remote quorvane agents list (exit code: 2)");
}

}  // namespace
}  // namespace qa::skills
