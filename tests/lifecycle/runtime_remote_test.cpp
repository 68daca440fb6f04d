// The remote form of prepare_quorvane_runtime against the real test sshd,
// whose user runs the fake gateway tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/lifecycle/runtime.hpp"

namespace qa::lifecycle {
namespace {

using gateway::ssh_test::password_connection;
using testing::ElementsAre;

// Turns the calls the server recorded for the tool into plain command lines, so each test can
// compare the whole sequence at once.
class RemoteRuntimeTest : public gateway::ssh_test::SshServerTest {
protected:
    std::vector<std::string> remote_calls() const {
        std::vector<std::string> out;
        for (const auto& call : server_->calls("quorvane")) {
            std::string text;
            // Element 0 is the tool's own name and is skipped: "quorvane", "doctor", "--repair"
            // becomes "doctor --repair". The i > 1 test keeps a space from leading the text.
            for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(RemoteRuntimeTest, WithTheGatewayTheHostRunsTheStartLineOnACleanedConfiguration) {
    // ensure_gateway keeps its default here, so this test also pins that the gateway is set up
    // unless a caller declines it.
    PrepareQuorvaneRuntimeRequest request;
    request.remote = password_connection(*server_);
    auto answer = prepare_quorvane_runtime_with(request, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->gateway_ready);
    EXPECT_EQ(answer->message, "Remote Quorvane runtime and gateway are ready.");
    // ElementsAre fixes order and number, so an extra, missing or swapped call fails the test.
    EXPECT_THAT(remote_calls(),
                ElementsAre("doctor --repair", "gateway install --force", "gateway restart", "gateway status"));

    auto text = server_->read_user_file(".quorvane/quorvane.json");
    // Stops the test when the file is absent, because the next line dereferences the optional.
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text)["gateway"]["mode"], "local");
}

TEST_F(RemoteRuntimeTest, WithoutTheGatewayTheHostOnlyRepairsAndReadsTheStatus) {
    PrepareQuorvaneRuntimeRequest request;
    request.remote = password_connection(*server_);
    request.ensure_gateway = false;
    auto answer = prepare_quorvane_runtime_with(request, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->gateway_ready);
    EXPECT_EQ(answer->message, "Remote Quorvane runtime is ready.");
    // Plain "status" takes the place of "gateway status", and no gateway command may appear.
    EXPECT_THAT(remote_calls(), ElementsAre("doctor --repair", "status"));
}

TEST_F(RemoteRuntimeTest, AHostThatCannotBeReachedIsTheConnectionsError) {
    PrepareQuorvaneRuntimeRequest request;
    request.remote = password_connection(*server_);
    // Two spaces are not an empty string, so this passes only if blanks count as no host. The
    // other connection fields stay usable, which leaves the host as the one cause of the error.
    request.remote->host = "  ";
    auto answer = prepare_quorvane_runtime_with(request, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "remote host is required");
}

}  // namespace
}  // namespace qa::lifecycle
