// The connection of a remote installation run, taken out of its request so
// the run can hand it to the SSH transport like every other remote operation.
#pragma once

#include "qa/gateway/remote_connection.hpp"
#include "qa/lifecycle/install_requests.hpp"

namespace qa::lifecycle {

// The six connection fields unchanged (absent ones stay absent); the target
// system is not part of a connection.
inline gateway::RemoteQuorvaneConnectionRequest remote_connection_from_install_request(
    const StartRemoteInstallRequest& request) {
    return request.connection;
}

}  // namespace qa::lifecycle
