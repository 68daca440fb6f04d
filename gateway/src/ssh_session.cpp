#include "qa/gateway/ssh_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/known_hosts.hpp"
#include "qa/gateway/name_lookup.hpp"
#include "qa/gateway/output.hpp"
#include "qa/text.hpp"
#include "ssh_secret_text.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {

namespace {

// Whether `fd` is still open on the same socket as `socket` (not closed, and
// not reused since for another file by another thread).
bool same_socket(int fd, int socket) {
    struct stat first {
    }, second{};
    return ::fstat(fd, &first) == 0 && ::fstat(socket, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

SshSession::State::~State() {
    if (session) {
        if (handshake_done && !broken) {
            // Never waits for the host: a goodbye that cannot go at once is dropped.
            ssh_set_blocking(session, 0);
            ssh_disconnect(session);
        }
        ssh_free(session);
    }
    if (library_socket >= 0 && socket >= 0 && same_socket(library_socket, socket)) ::close(library_socket);
    if (socket >= 0) ::close(socket);
}

SshSession::SshSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
SshSession::SshSession(SshSession&&) noexcept = default;
SshSession& SshSession::operator=(SshSession&&) noexcept = default;
SshSession::~SshSession() = default;
const std::string& SshSession::address() const { return state_->address; }
std::chrono::milliseconds SshSession::timeout() const { return state_->timeout; }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A TCP handshake is one round trip; one that has not completed in this
// long is being dropped, and waiting a caller's 600 s for it per port
// would stall an installation for most of an hour.
constexpr std::chrono::milliseconds connect_ceiling{30000};

constexpr std::string_view ports_hint =
    " Verify that the saved port is the SSH port and that the server is exposing OpenSSH on that port.";

std::string system_error_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// libssh initialises itself when it is loaded; this only makes sure it did,
// once per process, before any session is made on any thread.
void ensure_libssh_ready() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Socket() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// One connection attempt to one resolved address, bounded by `deadline`.
// Answers 0 and the connected socket, or the errno of the failure.
int connect_before(const ResolvedAddress& address, Clock::time_point deadline, Socket& out) {
    Socket socket(::socket(address.family, address.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol));
    if (socket.get() < 0) return errno;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno != EINPROGRESS) return errno;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ETIMEDOUT;
            pollfd waiting{socket.get(), POLLOUT, 0};
            int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            if (ready == 0) continue;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
            if (error != 0) return error;
            break;
        }
    }
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    out = std::move(socket);
    return 0;
}

// A failed try at one port: the text, and whether trying the next port
// would be pointless.
struct TryFailure {
    std::string text;
    bool ends_search = false;
};

struct Connected {
    Socket socket;
    std::optional<TryFailure> failure;
};

Connected connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                      const std::string& address_text, const NameLookup& lookup) {
    auto connect_failure = [&](const std::string& cause, bool ends_search = false) {
        return Connected{Socket{}, TryFailure{"failed to connect to " + address_text + ": " + cause, ends_search}};
    };
    const auto bound = std::min(timeout, connect_ceiling);
    // A resolver that does not answer would not answer for the next port
    // either: the search ends here instead of multiplying the wait.
    auto found = resolve_host_within(host, port, bound, lookup);
    if (!found.ok()) return connect_failure(found.failure, found.unanswered);

    auto deadline = Clock::now() + bound;
    int last_error = EHOSTUNREACH;
    for (const ResolvedAddress& address : found.addresses) {
        Socket socket;
        last_error = connect_before(address, deadline, socket);
        if (last_error == 0) return Connected{std::move(socket), std::nullopt};
        if (last_error == ETIMEDOUT) break;
    }
    if (last_error == ETIMEDOUT) {
        return connect_failure("connection timed out after " + std::to_string(bound.count()) + " ms");
    }
    return connect_failure(system_error_text(last_error));
}

void set_socket_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

long session_timeout_millis(std::chrono::milliseconds timeout) {
    auto millis = timeout.count();
    if (millis <= 0) return 1;
    constexpr long long ceiling = 4294967295LL;
    return static_cast<long>(std::min<long long>(millis, ceiling));
}

bool worth_another_port(const std::string& error) {
    const std::string lower = ascii_lower(error);
    for (std::string_view phrase : {"failed getting banner", "ssh handshake failed", "failed to connect",
                                    "connection reset", "connection timed out", "timed out"}) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// The libssh options every session gets. Nothing of the user's OpenSSH
// configuration is read, and libssh reads no known hosts file of its own:
// the host key is checked by check_and_record_host_key, against the file
// the user's `ssh` uses.
std::optional<std::string> configure_session(ssh_session session, int fd, const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout, const std::string& host_keys) {
    const int no = 0;
    const unsigned int port_number = port;
    const long millis = session_timeout_millis(timeout);
    const long seconds = millis / 1000;
    const long microseconds = (millis % 1000) * 1000;
    const bool configured = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_PORT, &port_number) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds) == SSH_OK &&
                            ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) == SSH_OK;
    if (!configured) return ssh_last_error(session);
    return std::nullopt;
}

std::variant<std::unique_ptr<SshSession::State>, TryFailure> handshake_on_port(const std::string& host,
                                                                               std::uint16_t port,
                                                                               std::chrono::milliseconds timeout,
                                                                               const NameLookup& lookup) {
    const std::string address_text = host + ":" + std::to_string(port);
    auto connected = connect_tcp(host, port, timeout, address_text, lookup);
    if (connected.failure) return std::move(*connected.failure);
    set_socket_timeouts(connected.socket.get(), timeout);
    // Commands and their answers are small packets each way; Nagle's delay
    // would hold every one of them back for the peer's delayed acknowledgement.
    const int yes = 1;
    ::setsockopt(connected.socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    auto state = std::make_unique<SshSession::State>();
    state->address = address_text;
    state->timeout = timeout;
    state->session = ssh_new();
    if (!state->session) return TryFailure{"failed to create ssh session: ssh_new returned no session"};
    state->library_socket = ::fcntl(connected.socket.get(), F_DUPFD_CLOEXEC, 0);
    if (state->library_socket < 0) return TryFailure{"failed to create ssh session: " + system_error_text(errno)};
    state->socket = connected.socket.release();
    if (auto refused =
            configure_session(state->session, state->library_socket, host, port, timeout,
                              host_key_algorithms_for(user_known_hosts_file(), known_host_name(host, port)))) {
        return TryFailure{"failed to create ssh session: " + *refused};
    }
    ssh_set_counters(state->session, &state->traffic, nullptr);
    if (ssh_connect(state->session) != SSH_OK) {
        return TryFailure{"ssh handshake failed for " + address_text + ": " + ssh_last_error(state->session)};
    }
    state->handshake_done = true;
    return state;
}

// The key the host proved it holds in the handshake.
Result<HostKey> server_host_key(ssh_session session, const std::string& name) {
    ssh_key key = nullptr;
    char* base64 = nullptr;
    const bool read =
        ssh_get_server_publickey(session, &key) == SSH_OK && ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK;
    HostKey host_key = read ? HostKey::from_base64(base64) : HostKey{};
    if (base64) ssh_string_free_char(base64);
    if (key) ssh_key_free(key);
    if (host_key.blob.empty())
        return fail("failed to read the ssh host key of " + name + ": " + ssh_last_error(session));
    return host_key;
}

// The host key check against the file `ssh` itself uses. Nothing is sent to
// the server before it passes.
Result<void> check_known_host(ssh_session session, const std::string& host, std::uint16_t port) {
    const std::string name = known_host_name(host, port);
    auto key = server_host_key(session, name);
    if (!key) return std::move(key).take_error();
    const fs::path file = user_known_hosts_file();
    if (file.empty()) return fail("failed to check the ssh host key of " + name + ": the home folder is unknown");
    return check_and_record_host_key(file, name, *key);
}

// A private key as libssh reads it (PEM: PKCS#1, SEC1 or PKCS#8; or the
// OpenSSH format), freed when dropped.
class PrivateKey {
public:
    explicit PrivateKey(const SecretText& text) {
        if (ssh_pki_import_privkey_base64(text.data(), nullptr, nullptr, nullptr, &key_) != SSH_OK) key_ = nullptr;
    }
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey() {
        if (key_) ssh_key_free(key_);
    }
    ssh_key get() const { return key_; }

private:
    ssh_key key_ = nullptr;
};

Result<void> authenticate(SshSession::State& state, const std::string& user,
                          const std::optional<std::string>& auth_method, const std::optional<std::string>& password,
                          const std::optional<std::string>& ssh_private_key) {
    static const std::string none;
    std::string method = ascii_lower(trim_white_space(auth_method ? *auth_method : none));
    if (method.empty()) method = "password";
    ssh_session session = state.session;

    int outcome = SSH_AUTH_ERROR;
    if (method == "ssh") {
        std::string_view key = trim_white_space(ssh_private_key ? *ssh_private_key : none);
        if (key.empty()) return fail("ssh private key is required for ssh auth");
        // The key goes to libssh from memory: no copy of it ever lands in a file.
        std::string key_copy;
        key_copy.reserve(key.size() + 1);  // no reallocation leaves an unwiped copy behind
        key_copy.append(key);
        key_copy.push_back('\n');
        const SecretText key_text(std::move(key_copy));
        const PrivateKey private_key(key_text);
        if (!private_key.get()) {
            return fail(
                "ssh key auth failed: libssh could not read the private key (a key in PEM or OpenSSH format, "
                "without a passphrase, is needed)");
        }
        // RSA keys sign with rsa-sha2-512 or rsa-sha2-256, whichever the
        // server names in its server-sig-algs: OpenSSH 8.8 and later refuse
        // SHA-1 signatures.
        outcome = ssh_userauth_publickey(session, user.c_str(), private_key.get());
        if (outcome == SSH_AUTH_DENIED || outcome == SSH_AUTH_ERROR) {
            return fail("ssh key auth failed: " + ssh_last_error(session));
        }
    } else {
        std::string_view secret = trim_white_space(password ? *password : none);
        if (secret.empty()) return fail("password is required for password auth");
        const SecretText password_text{std::string(secret)};
        outcome = ssh_userauth_password(session, user.c_str(), password_text.data());
        if (outcome == SSH_AUTH_DENIED || outcome == SSH_AUTH_ERROR) {
            return fail("ssh password auth failed: " + ssh_last_error(session));
        }
    }
    // A partial success leaves the server asking for another method.
    if (outcome != SSH_AUTH_SUCCESS) return fail("ssh authentication failed");
    return {};
}

}  // namespace

std::vector<std::uint16_t> ssh_candidate_ports(std::uint16_t port) {
    std::vector<std::uint16_t> ports{port};
    for (std::uint16_t fallback : {std::uint16_t{22}, std::uint16_t{2222}, std::uint16_t{22022}}) {
        if (std::find(ports.begin(), ports.end(), fallback) == ports.end()) ports.push_back(fallback);
    }
    return ports;
}

namespace {

struct SessionRequest {
    std::string_view host;
    std::uint16_t port;
    std::string_view username;
    const std::optional<std::string>& auth_method;
    const std::optional<std::string>& password;
    const std::optional<std::string>& ssh_private_key;
    std::chrono::milliseconds timeout;
    const NameLookup& lookup;
    const Timings& timings;
    // Whether the session keeps what a second login needs.
    bool keep_login;
    // No other port is tried: a second login goes where the first one went.
    bool only_given_port = false;
};

std::unique_ptr<SecretText> kept_secret(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    std::string copy;
    copy.reserve(text->size());  // no reallocation leaves an unwiped copy behind
    copy.append(*text);
    return std::make_unique<SecretText>(std::move(copy));
}

Result<SshSession> open_session(const SessionRequest& request) {
    // The names are checked as the local ssh launches check the same record,
    // so that a name one of them refuses is refused by all.
    const std::string trimmed_host(trim_white_space(request.host));
    if (trimmed_host.empty()) return fail("remote host is required");
    if (auto host = check_destination_name("remote host", trimmed_host); !host) return std::move(host).take_error();
    const std::string trimmed_user(trim_white_space(request.username));
    if (trimmed_user.empty()) return fail("remote username is required");
    if (auto user = check_destination_name("remote username", trimmed_user); !user) {
        return std::move(user).take_error();
    }
    const std::chrono::milliseconds timeout = std::max(request.timeout, std::chrono::milliseconds{1});
    ensure_libssh_ready();

    std::unique_ptr<SshSession::State> state;
    std::vector<std::uint16_t> tried;
    std::string last_error;
    const std::vector<std::uint16_t> ports =
        request.only_given_port ? std::vector<std::uint16_t>{request.port} : ssh_candidate_ports(request.port);
    for (std::uint16_t candidate : ports) {
        tried.push_back(candidate);
        auto attempt = handshake_on_port(trimmed_host, candidate, timeout, request.lookup);
        if (auto* made = std::get_if<std::unique_ptr<SshSession::State>>(&attempt)) {
            state = std::move(*made);
            break;
        }
        auto& failure = std::get<TryFailure>(attempt);
        last_error = std::move(failure.text);
        if (failure.ends_search || !worth_another_port(last_error)) break;
    }
    if (!state) {
        if (last_error.empty()) last_error = "failed to open ssh session.";
        std::string text = last_error;
        if (tried.size() >= 2) {
            text += " Tried SSH ports: ";
            for (std::size_t i = 0; i < tried.size(); ++i) {
                if (i) text += ", ";
                text += std::to_string(tried[i]);
            }
            text += ".";
        }
        text += ports_hint;
        return fail(std::move(text));
    }

    const std::uint16_t connected_port = tried.back();
    if (auto checked = check_known_host(state->session, trimmed_host, connected_port); !checked) {
        return std::move(checked).take_error();
    }
    if (auto login = authenticate(*state, trimmed_user, request.auth_method, request.password, request.ssh_private_key);
        !login) {
        return std::move(login).take_error();
    }
    state->keepalive_interval = request.timings.ssh_keepalive_interval;
    state->unanswered_limit = request.timings.ssh_unanswered_limit;
    state->group_end_timeout = request.timings.remote_group_end_timeout;
    if (request.keep_login) {
        auto login = std::make_unique<SshLogin>();
        login->host = trimmed_host;
        login->port = connected_port;
        login->username = trimmed_user;
        login->auth_method = request.auth_method;
        login->password = kept_secret(request.password);
        login->ssh_private_key = kept_secret(request.ssh_private_key);
        state->login = std::move(login);
    }
    return SshSession(std::move(state));
}

}  // namespace

Result<SshSession> open_ssh_session_with_auth_timeout(std::string_view host, std::uint16_t port,
                                                      std::string_view username,
                                                      const std::optional<std::string>& auth_method,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& ssh_private_key,
                                                      std::chrono::milliseconds timeout) {
    return open_ssh_session_with_auth_timeout(host, port, username, auth_method, password, ssh_private_key, timeout,
                                              system_name_lookup);
}

Result<SshSession> open_ssh_session_with_auth_timeout(std::string_view host, std::uint16_t port,
                                                      std::string_view username,
                                                      const std::optional<std::string>& auth_method,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& ssh_private_key,
                                                      std::chrono::milliseconds timeout, const NameLookup& lookup) {
    return open_session(
        {host, port, username, auth_method, password, ssh_private_key, timeout, lookup, *production_timings(), true});
}

Result<SshSession> open_ssh_session(const RemoteQuorvaneConnectionRequest& connection,
                                    std::chrono::milliseconds timeout, const Timings& timings) {
    return open_session({connection.host, connection.port.value_or(22), connection.username, connection.auth_method,
                         connection.password, connection.ssh_private_key, timeout, system_name_lookup, timings, true});
}

Result<SshSession> reopen_ssh_session(const SshSession::State& state, std::chrono::milliseconds timeout) {
    if (!state.login) return fail("no second login is possible from this session");
    const SshLogin& login = *state.login;
    auto secret = [](const std::unique_ptr<SecretText>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return std::string(text->view());
    };
    // Copies for the opener's signature; wiped as soon as the login is done.
    std::optional<std::string> password = secret(login.password);
    std::optional<std::string> key = secret(login.ssh_private_key);
    Timings timings;
    timings.ssh_keepalive_interval = state.keepalive_interval;
    timings.ssh_unanswered_limit = state.unanswered_limit;
    timings.remote_group_end_timeout = state.group_end_timeout;
    auto session = open_session({login.host, login.port, login.username, login.auth_method, password, key, timeout,
                                 system_name_lookup, timings, false, true});
    for (auto* text : {&password, &key}) {
        if (*text) ::explicit_bzero((*text)->data(), (*text)->size());
    }
    return session;
}

}  // namespace qa::gateway
