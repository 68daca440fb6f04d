#include <gtest/gtest.h>

#include "qa/lifecycle/remote_install_connection.hpp"

namespace qa::lifecycle {
namespace {

TEST(RemoteInstallConnection, CopiesTheSixFieldsUnchanged) {
    StartRemoteInstallRequest request;
    request.target_os = "linux";
    request.connection.host = "  host.example ";
    request.connection.port = 2222;
    request.connection.username = " admin";
    request.connection.auth_method = " SSH ";
    request.connection.password = std::nullopt;
    request.connection.ssh_private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    gateway::RemoteQuorvaneConnectionRequest connection = remote_connection_from_install_request(request);
    EXPECT_EQ(connection.host, "  host.example ");
    EXPECT_EQ(connection.port, 2222);
    EXPECT_EQ(connection.username, " admin");
    EXPECT_EQ(connection.auth_method, " SSH ");
    EXPECT_FALSE(connection.password);
    EXPECT_EQ(connection.ssh_private_key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
}

TEST(RemoteInstallConnection, AbsentPortStaysAbsent) {
    StartRemoteInstallRequest request;
    request.connection.host = "h";
    request.connection.username = "u";
    EXPECT_FALSE(remote_connection_from_install_request(request).port);
}

}  // namespace
}  // namespace qa::lifecycle
