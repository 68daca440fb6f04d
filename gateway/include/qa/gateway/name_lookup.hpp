// Host name lookup for outgoing connections, bounded by the caller's time-out.
//
// getaddrinfo has no time-out of its own, and a broken resolver (a dead name
// server, a hung NSS module) can hold it for minutes. The lookup therefore
// runs on a detached thread of its own; the caller waits for it only until
// its deadline and then leaves it behind. A thread that was left behind
// finishes on its own whenever the resolver answers.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/result.hpp"

namespace qa::gateway {

// One address to connect to, as getaddrinfo gives it.
struct ResolvedAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A lookup that may block for as long as it likes: the addresses of
// host:port for a TCP connection, or the resolver's own text for a name it
// answered it could not resolve ("Name or service not known", ...).
using NameLookup = std::function<Result<std::vector<ResolvedAddress>>(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, any address family, stream sockets).
Result<std::vector<ResolvedAddress>> system_name_lookup(const std::string& host, std::uint16_t port);

struct HostLookup {
    std::vector<ResolvedAddress> addresses;
    // Why there is no address: the resolver's own text, or that it did not
    // answer in time. Empty when addresses were found.
    std::string failure;
    // The resolver said nothing before the deadline: asking it again at
    // once, for another port of the same host, would only wait again.
    bool unanswered = false;

    bool ok() const { return failure.empty(); }
};

// Runs `lookup` for host:port and waits for it at most `timeout`; past that
// the failure reads "name lookup did not answer within N ms". While too many
// earlier lookups are still stuck in the resolver, a new one is not started
// and fails as unanswered at once.
HostLookup resolve_host_within(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout,
                               NameLookup lookup = system_name_lookup);

}  // namespace qa::gateway
