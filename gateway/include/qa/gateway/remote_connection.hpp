// The remote host of a command, nested as `remote` in requests or laid flat
// into the remote-only requests. Fields are kept as sent; trimming happens
// where they are used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qa/record.hpp"

namespace qa::gateway {

struct RemoteQuorvaneConnectionRequest {
    static constexpr std::string_view record_name = "RemoteQuorvaneConnectionRequest";
    // Its array form holds exactly the six values: too many fail with the
    // same length text as too few, where other records say "fewer elements".
    static constexpr bool array_needs_every_field = true;

    std::string host;
    std::optional<std::uint16_t> port;
    std::string username;
    std::optional<std::string> auth_method;
    std::optional<std::string> password;
    std::optional<std::string> ssh_private_key;

    template <class V>
    void visit(V& v) {
        v("host", host);
        v("port", port);
        v("username", username);
        v("authMethod", auth_method);
        v("password", password);
        v("sshPrivateKey", ssh_private_key);
    }
};

}  // namespace qa::gateway
