// What an SshSession holds, shared by the session opener and the remote
// command runners of this library only.
#pragma once

#include <libssh2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    LIBSSH2_SESSION* session = nullptr;
    int socket = -1;
    std::string address;
    std::chrono::milliseconds timeout{0};
    // A goodbye is only sent over a transport that finished its handshake.
    bool handshake_done = false;

    // When the host last sent anything at all (kept by the receive hook).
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

    // After a failure in the middle of a command the server may still be
    // talking; cutting the socket first makes every later libssh2 call fail
    // at once instead of waiting out the time-out again while freeing.
    void break_connection() {
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    }

    ~State() {
        if (session) {
            if (handshake_done) libssh2_session_disconnect(session, "closing");
            libssh2_session_free(session);
        }
        if (socket >= 0) ::close(socket);
    }
};

// The library's text for its last error ("unknown libssh2 error" when it has none).
inline std::string ssh_last_error(LIBSSH2_SESSION* session) {
    char* message = nullptr;
    int length = 0;
    libssh2_session_last_error(session, &message, &length, 0);
    if (!message || length <= 0) return "unknown libssh2 error";
    return std::string(message, static_cast<std::size_t>(length));
}

// A second session to the host and port of `state`, with the same login and
// `timeout` for everything; it keeps no login of its own.
Result<SshSession> reopen_ssh_session(const SshSession::State& state, std::chrono::milliseconds timeout);

}  // namespace qa::gateway
