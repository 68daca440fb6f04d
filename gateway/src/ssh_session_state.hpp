// What an SshSession holds, shared by the session opener and the remote
// command runners of this library only.
#pragma once

#include <libssh/libssh.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qa/gateway/ssh_session.hpp"
#include "ssh_secret_text.hpp"

namespace qa::gateway {

// What a second login to the host of a session needs.
struct SshLogin {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> auth_method;
    std::unique_ptr<SecretText> password;
    std::unique_ptr<SecretText> ssh_private_key;
};

struct SshSession::State {
    ssh_session session = nullptr;
    // Ours: waited on, cut after a failure, closed last. libssh works on a
    // duplicate of it, which it closes itself on some roads and not on
    // others; the destructor closes it only while it is still this socket.
    int socket = -1;
    int library_socket = -1;
    // The bytes libssh moved through the socket; the only sign that the host
    // still answers, since libssh handles a keepalive's answer inside.
    ssh_counter_struct traffic{};
    std::uint64_t inbound_seen = 0;
    std::string address;
    std::chrono::milliseconds timeout{0};
    // A goodbye is only sent over a transport that finished its handshake
    // and was not cut.
    bool handshake_done = false;
    bool broken = false;

    // When the host last sent anything at all.
    std::chrono::steady_clock::time_point last_inbound = std::chrono::steady_clock::now();
    std::chrono::milliseconds keepalive_interval{0};
    std::chrono::milliseconds unanswered_limit{0};
    std::chrono::milliseconds group_end_timeout{0};
    // Absent on a session that was itself opened to end a command's group.
    std::unique_ptr<const SshLogin> login;
    // Set once a second login to the host failed.
    bool second_login_failed = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // Notes whether the host sent anything since the last look; libssh reads
    // the socket only inside our calls, so a look after each call sees every byte.
    void note_traffic() {
        if (traffic.in_bytes != inbound_seen) {
            inbound_seen = traffic.in_bytes;
            last_inbound = std::chrono::steady_clock::now();
        }
    }

    // After a failure in the middle of a command the server may still be
    // talking; cutting the socket first makes every later libssh call fail
    // at once instead of waiting out the time-out again while freeing.
    void break_connection() {
        broken = true;
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    }
};

// libssh's text for the last error of `session` ("unknown libssh error" when it has none).
inline std::string ssh_last_error(ssh_session session) {
    const char* message = session ? ssh_get_error(session) : nullptr;
    if (!message || !*message) return "unknown libssh error";
    return message;
}

// A second session to the host and port of `state`, with the same login and
// `timeout` for everything; it keeps no login of its own.
Result<SshSession> reopen_ssh_session(const SshSession::State& state, std::chrono::milliseconds timeout);

}  // namespace qa::gateway
