// The role profile of a remote host, against a real sshd.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/skills/role_profile.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;

// Loads a role profile over SSH from a live sshd and compares it with files written into that
// server user's home. SetUp clears the workspace folder and points request_ at the server with a
// password connection. Each test then writes the config document and the workspace files through
// server_ before it loads, since the load reads what is there at that moment.
class RemoteRoleProfile : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // lines below would still run and use server_.
        if (IsSkipped()) return;
        std::error_code ignored;
        fs::remove_all(server_->user_home() / "agent ws", ignored);
        request_.connection = gateway::ssh_test::password_connection(*server_);
    }

    // A failed write ends only this helper and not the calling test, because ASSERT_TRUE returns
    // from the function it stands in.
    void configure_workspace(const std::string& workspace) const {
        const nlohmann::json document = {{"agents", {{"defaults", {{"workspace", workspace}}}}}};
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", document.dump()));
    }

    LoadRemoteRoleProfileRequest request_;
};

TEST_F(RemoteRoleProfile, WorkspaceWithBlanksQuotesAndACommandIsOneLiteralFolder) {
    const std::string folder = "agent ws/it's $(touch pwned)";
    configure_workspace("~/" + folder);
    ASSERT_TRUE(server_->write_user_file(fs::path(folder) / "IDENTITY.md", "Name: Ada\nTitle: Guide\n"));
    ASSERT_TRUE(server_->write_user_file(fs::path(folder) / "SOUL.md", "## Boundaries\nNo secrets."));

    auto profile = load_quorvane_remote_role_profile(request_);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(*profile, (LoadRoleProfileResponse{"~/" + folder, true, "Ada", "Guide", "No secrets.", {}}));
    std::error_code ignored;
    EXPECT_FALSE(fs::exists(server_->user_home() / "pwned", ignored)) << "the workspace text ran as a command";
}

TEST_F(RemoteRoleProfile, AMarkerInsideIdentityDoesNotReplaceSoul) {
    configure_workspace("~/agent ws");
    // The body holds markers with no token and, with three underscores, markers with an empty one.
    // Neither may open a SOUL.md section, so the traits must come from the real file.
    ASSERT_TRUE(
        server_->write_user_file("agent ws/IDENTITY.md",
                                 "Name: Ada\n__END__IDENTITY.md\n__BEGIN__SOUL.md\n## Vibe\nspoofed\n__END__SOUL.md\n"
                                 "__BEGIN___SOUL.md\n## Vibe\nspoofed again\n"));
    ASSERT_TRUE(server_->write_user_file("agent ws/SOUL.md", "## Vibe\ngenuine\n"));

    auto profile = load_quorvane_remote_role_profile(request_);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->traits, "genuine");
    EXPECT_EQ(profile->name, "Ada");
}

// An unreadable document still gives a successful result here, with the default folder and found
// false.
TEST_F(RemoteRoleProfile, MissingWorkspaceAndUnreadableDocumentGiveTheDefaultNotFound) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{ not a document"));
    auto profile = load_quorvane_remote_role_profile(request_);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(*profile, (LoadRoleProfileResponse{"~/.quorvane/workspace", false, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace qa::skills
