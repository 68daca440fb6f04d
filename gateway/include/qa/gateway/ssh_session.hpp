// Authenticated SSH sessions to remote hosts (libssh behind the scenes).
//
// Every remote operation opens its own session with the time-out its caller
// chooses (40 s as a rule, 90 s for token statistics and security alerts, 600 s
// for installation, runtime and plugin work) and drops it when done. The
// time-out bounds the TCP connect, the handshake, the login and every later
// wait for a remote command's output.
//
// A session also watches its host (the timings record's SSH block): while a
// remote command is waited for, keepalives go out, and a host that sends
// nothing at all for `ssh_unanswered_limit` is given up as a dead connection,
// whatever bound the command itself has. A session keeps what a second login
// to the same host and port needs (the secret wiped when the session goes),
// so that a command given up on a dead connection can still be ended there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/name_lookup.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::gateway {

inline constexpr std::chrono::seconds default_ssh_timeout{40};
inline constexpr std::chrono::seconds dashboard_ssh_timeout{90};
inline constexpr std::chrono::seconds long_job_ssh_timeout{600};

// An open, authenticated session and the TCP connection it owns. Move-only;
// dropping it ends the session and closes the socket. One thread at a time.
class SshSession {
public:
    struct State;

    explicit SshSession(std::unique_ptr<State> state);
    SshSession(SshSession&&) noexcept;
    SshSession& operator=(SshSession&&) noexcept;
    ~SshSession();

    // "host:port" of the connection, as the failure texts name it.
    const std::string& address() const;
    std::chrono::milliseconds timeout() const;

    // For the remote command runners of this library; opaque elsewhere.
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Opens a session: trims `host` and `username` (blank: "remote host is
// required" / "remote username is required", before any network use), tries
// `port`, then 22, 2222 and 22022 on connection-level failures, checks the
// host key against ~/.ssh/known_hosts (known_hosts.hpp; first contact:
// recorded; a different key, or a host that offers none of the recorded key
// types: refused before any credential is sent) and logs in with the private
// key ("ssh" method, trimmed and any case; PEM or OpenSSH format, read from
// memory, RSA signed with SHA-2) or the password.
//
// The host name lookup waits at most the time-out (30 s at most); a resolver
// that does not answer by then ends the opener at once with "failed to
// connect to HOST:PORT: name lookup did not answer within N ms" and the hint,
// without trying the other ports. Host key algorithms are asked for in the
// order of the types known_hosts records for the host, so a server with
// several host keys shows the one that was recorded; on first contact
// ed25519 comes first, then ECDSA, then RSA, as with OpenSSH's client.
Result<SshSession> open_ssh_session_with_auth_timeout(std::string_view host, std::uint16_t port,
                                                      std::string_view username,
                                                      const std::optional<std::string>& auth_method,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& ssh_private_key,
                                                      std::chrono::milliseconds timeout);

// The same with `lookup` in place of the system resolver.
Result<SshSession> open_ssh_session_with_auth_timeout(std::string_view host, std::uint16_t port,
                                                      std::string_view username,
                                                      const std::optional<std::string>& auth_method,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& ssh_private_key,
                                                      std::chrono::milliseconds timeout, const NameLookup& lookup);

// The same for the fields of one connection record (port 22 when absent),
// watching the host with the SSH bounds of `timings`.
Result<SshSession> open_ssh_session(const RemoteQuorvaneConnectionRequest& connection,
                                    std::chrono::milliseconds timeout = default_ssh_timeout,
                                    const Timings& timings = *production_timings());

// The ports tried in order: `port` first, then 22, 2222 and 22022 without repeats.
std::vector<std::uint16_t> ssh_candidate_ports(std::uint16_t port);

}  // namespace qa::gateway
