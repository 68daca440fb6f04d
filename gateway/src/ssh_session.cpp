#include "qa/gateway/ssh_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <openssl/evp.h>

#include "qa/gateway/name_lookup.hpp"
#include "qa/gateway/output.hpp"
#include "qa/text.hpp"
#include "ssh_private_key.hpp"
#include "ssh_secret_text.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {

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

void ensure_libssh2_ready() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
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

fs::path user_home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

int known_host_key_bits(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return 0;
    }
}

std::string_view host_key_type_name(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
        case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
        default: return "unknown type";
    }
}

enum class KnownHostVerdict { known, unknown, changed, revoked };

// The key blob of a known_hosts line's base64 field; empty when it is not base64.
std::string decoded_key_blob(std::string_view base64) {
    if (base64.empty() || base64.size() % 4 != 0) return {};
    std::string blob(base64.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                        reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    if (length < 0) return {};
    std::size_t padding = 0;
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) ++padding;
    blob.resize(static_cast<std::size_t>(length) - padding);
    return blob;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        auto end = line.find_first_of(" \t");
        fields.push_back(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    return fields;
}

class KnownHosts {
public:
    explicit KnownHosts(LIBSSH2_SESSION* session) : hosts_(libssh2_knownhost_init(session)) {}
    ~KnownHosts() {
        if (hosts_) libssh2_knownhost_free(hosts_);
    }
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;
    LIBSSH2_KNOWNHOSTS* get() const { return hosts_; }

    // Feeds the file's lines one by one: libssh2's own file reader gives up on
    // the first line it cannot parse (markers, newer key types), which would
    // hide every entry after it. Such lines are skipped here and stay in the
    // file untouched, since new entries are only ever appended.
    void read_lines(std::string_view text) {
        while (!text.empty()) {
            auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
                line.remove_suffix(1);
            }
            auto start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos) continue;
            line.remove_prefix(start);
            if (line.front() == '#') continue;
            // A revoked key must never be accepted, for any host; certificate
            // authorities are not keys of the host and are left alone.
            if (line.front() == '@') {
                const auto fields = fields_of(line);
                if (fields.size() >= 4 && fields[0] == "@revoked") {
                    if (auto blob = decoded_key_blob(fields[3]); !blob.empty()) revoked_.push_back(std::move(blob));
                }
                continue;
            }
            // libssh2 looks one byte past the given length for the line feed
            // and would cut the key's last character if it met another one.
            std::string whole(line);
            whole.push_back('\n');
            libssh2_knownhost_readline(hosts_, whole.c_str(), whole.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
    }

    // No key type in the mask on purpose: libssh2 then compares the key with
    // every entry of the host whatever its type, so a host recorded only under
    // another key type counts as changed instead of silently "not found".
    Result<KnownHostVerdict> verdict(const std::string& name, std::string_view key) const {
        for (const auto& revoked : revoked_) {
            if (revoked == key) return KnownHostVerdict::revoked;
        }
        libssh2_knownhost* entry = nullptr;
        int rc = libssh2_knownhost_checkp(hosts_, name.c_str(), -1, key.data(), key.size(),
                                          LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &entry);
        switch (rc) {
            case LIBSSH2_KNOWNHOST_CHECK_MATCH: return KnownHostVerdict::known;
            case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: return KnownHostVerdict::unknown;
            case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: return KnownHostVerdict::changed;
            default: return fail("the known hosts check failed");
        }
    }

    // Whether the host has an entry of this key type (LIBSSH2_KNOWNHOST_KEY_*),
    // hashed names included. libssh2 has no direct question for it; a check
    // limited to the type with a key no entry holds answers "mismatch"
    // exactly when an entry of that type exists.
    bool records_key_type(const std::string& name, int key_bits) const {
        static constexpr char no_real_key[] = {'\0'};
        libssh2_knownhost* entry = nullptr;
        int rc =
            libssh2_knownhost_checkp(hosts_, name.c_str(), -1, no_real_key, sizeof no_real_key,
                                     LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bits, &entry);
        return rc == LIBSSH2_KNOWNHOST_CHECK_MATCH || rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
    }

private:
    LIBSSH2_KNOWNHOSTS* hosts_;
    std::vector<std::string> revoked_;
};

Result<std::string> read_whole_fd(int fd) {
    std::string text;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string mismatch_text(const std::string& name, const fs::path& file, int hostkey_type) {
    return "ssh host key verification failed for " + name + ": the host key it presented (" +
           std::string(host_key_type_name(hostkey_type)) + ") does not match the key recorded for it in " +
           file.string() +
           ". The server may have been reinstalled or someone may be intercepting the connection; if the key "
           "changed on purpose, remove the old entry (ssh-keygen -R '" +
           name + "') and connect again";
}

std::string revoked_text(const std::string& name, const fs::path& file, int hostkey_type) {
    return "ssh host key verification failed for " + name + ": the host key it presented (" +
           std::string(host_key_type_name(hostkey_type)) + ") is marked as revoked in " + file.string();
}

// The name a host is recorded under in known_hosts, as OpenSSH writes it.
std::string known_host_name(const std::string& host, std::uint16_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

fs::path known_hosts_file() {
    const fs::path home = user_home_folder();
    if (home.empty()) return {};
    return home / ".ssh" / "known_hosts";
}

// Host key algorithms in the order OpenSSH's client asks for them, each with
// the known_hosts key type that verifies it. DSA is left out: OpenSSH no
// longer offers or accepts it, and it is asked for only where a host is
// still recorded under it.
struct HostKeyMethod {
    std::string_view name;
    int key_bits;
};
constexpr HostKeyMethod host_key_methods[] = {
    {"ssh-ed25519", LIBSSH2_KNOWNHOST_KEY_ED25519},
    {"ecdsa-sha2-nistp256", LIBSSH2_KNOWNHOST_KEY_ECDSA_256},
    {"ecdsa-sha2-nistp384", LIBSSH2_KNOWNHOST_KEY_ECDSA_384},
    {"ecdsa-sha2-nistp521", LIBSSH2_KNOWNHOST_KEY_ECDSA_521},
    {"rsa-sha2-512", LIBSSH2_KNOWNHOST_KEY_SSHRSA},
    {"rsa-sha2-256", LIBSSH2_KNOWNHOST_KEY_SSHRSA},
    {"ssh-rsa", LIBSSH2_KNOWNHOST_KEY_SSHRSA},
    {"ssh-dss", LIBSSH2_KNOWNHOST_KEY_SSHDSS},
};

// The host key algorithms to offer to `name`, best first. libssh2 on its own
// asks for ECDSA before ed25519, so a server that has both keys would show
// its ECDSA key to a client that recorded its ed25519 one and be refused as
// changed. The types recorded for the host come first, then (so that a
// server that lost every recorded type still gets the "does not match"
// alarm rather than a failed handshake) the others. Empty: keep libssh2's
// own list.
std::string host_key_preference(LIBSSH2_SESSION* session, const std::string& name) {
    const char** supported = nullptr;
    int supported_count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (supported_count <= 0 || !supported) return {};
    std::vector<std::string> available(supported, supported + supported_count);
    libssh2_free(session, supported);
    auto is_available = [&](std::string_view method) {
        return std::find(available.begin(), available.end(), method) != available.end();
    };

    std::vector<int> recorded;
    if (const fs::path file = known_hosts_file(); !file.empty()) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            auto text = read_whole_fd(fd);
            ::close(fd);
            KnownHosts hosts(session);
            // A file that cannot be read is reported by the check after the
            // handshake; the order asked for here does not matter then.
            if (text && hosts.get()) {
                hosts.read_lines(*text);
                for (const auto& method : host_key_methods) {
                    if (hosts.records_key_type(name, method.key_bits)) recorded.push_back(method.key_bits);
                }
            }
        }
    }
    auto is_recorded = [&](int key_bits) {
        return std::find(recorded.begin(), recorded.end(), key_bits) != recorded.end();
    };

    std::string preference;
    auto add = [&](std::string_view method) {
        if (!is_available(method)) return;
        if (!preference.empty()) preference += ",";
        preference += method;
    };
    for (const auto& method : host_key_methods) {
        if (is_recorded(method.key_bits)) add(method.name);
    }
    for (const auto& method : host_key_methods) {
        if (!is_recorded(method.key_bits) && method.key_bits != LIBSSH2_KNOWNHOST_KEY_SSHDSS) add(method.name);
    }
    return preference;
}

// The host key check against the file `ssh` itself uses. Nothing is sent to
// the server before it passes.
Result<void> check_known_host(LIBSSH2_SESSION* session, const std::string& host, std::uint16_t port) {
    size_t key_length = 0;
    int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
    const std::string name = known_host_name(host, port);
    if (!key || key_length == 0)
        return fail("failed to read the ssh host key of " + name + ": " + ssh_last_error(session));
    const std::string_view key_bytes(key, key_length);

    const fs::path file = known_hosts_file();
    if (file.empty()) return fail("failed to check the ssh host key of " + name + ": the home folder is unknown");
    const fs::path folder = file.parent_path();

    auto verdict_of = [&](std::string_view text) -> Result<KnownHostVerdict> {
        KnownHosts hosts(session);
        if (!hosts.get()) return fail("failed to check the ssh host key of " + name + ": " + ssh_last_error(session));
        hosts.read_lines(text);
        auto verdict = hosts.verdict(name, key_bytes);
        if (!verdict) return fail("failed to check the ssh host key of " + name + ": " + ssh_last_error(session));
        return verdict;
    };

    {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // No file, or no .ssh folder to hold one, is a host seen for the first time.
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
            return fail("failed to read known hosts file '" + file.string() + "': " + system_error_text(errno));
        }
        if (fd >= 0) {
            auto text = read_whole_fd(fd);
            ::close(fd);
            if (!text) return fail("failed to read known hosts file '" + file.string() + "': " + text.error());
            auto verdict = verdict_of(*text);
            if (!verdict) return std::move(verdict).take_error();
            if (*verdict == KnownHostVerdict::known) return {};
            if (*verdict == KnownHostVerdict::changed) return fail(mismatch_text(name, file, key_type));
            if (*verdict == KnownHostVerdict::revoked) return fail(revoked_text(name, file, key_type));
        }
    }

    // First contact: record the key as one appended line, under a lock so
    // that two sessions opened at once neither both append nor miss a
    // conflicting entry written in between.
    auto record_failure = [&](const std::string& cause) {
        return fail("failed to record the ssh host key of " + name + " in '" + file.string() + "': " + cause);
    };
    int key_bits = known_host_key_bits(key_type);
    if (key_bits == 0) return record_failure("unsupported host key type");
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return record_failure(system_error_text(errno));
    }
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return record_failure(system_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return record_failure(system_error_text(errno));
    }
    auto current = read_whole_fd(fd);
    if (!current) return fail("failed to read known hosts file '" + file.string() + "': " + current.error());
    auto verdict = verdict_of(*current);
    if (!verdict) return std::move(verdict).take_error();
    if (*verdict == KnownHostVerdict::known) return {};
    if (*verdict == KnownHostVerdict::changed) return fail(mismatch_text(name, file, key_type));
    if (*verdict == KnownHostVerdict::revoked) return fail(revoked_text(name, file, key_type));

    KnownHosts fresh(session);
    libssh2_knownhost* entry = nullptr;
    if (!fresh.get() ||
        libssh2_knownhost_addc(fresh.get(), name.c_str(), nullptr, key, key_length, nullptr, 0,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bits, &entry) != 0) {
        return record_failure(ssh_last_error(session));
    }
    std::string line(8192, '\0');
    size_t length = 0;
    if (libssh2_knownhost_writeline(fresh.get(), entry, line.data(), line.size(), &length,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
        return record_failure(ssh_last_error(session));
    }
    line.resize(length);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    if (!current->empty() && current->back() != '\n') line.insert(line.begin(), '\n');
    if (!write_all(fd, line)) return record_failure(system_error_text(errno));
    return {};
}

// libssh2's own receive, which also notes when the host last sent anything:
// a keepalive's answer is handled inside libssh2 and never shown, so the
// bytes themselves are the only sign that the host still answers.
ssize_t receive_noting_arrival(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
    ssize_t received = ::recv(socket, buffer, length, flags);
    if (received < 0) {
        // libssh2 reads errors as negative errno values.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOENT) return -EAGAIN;
        return -errno;
    }
    if (received > 0) static_cast<SshSession::State*>(*abstract)->last_inbound = Clock::now();
    return received;
}

std::variant<std::unique_ptr<SshSession::State>, TryFailure> handshake_on_port(const std::string& host,
                                                                               std::uint16_t port,
                                                                               std::chrono::milliseconds timeout,
                                                                               const NameLookup& lookup) {
    const std::string address_text = host + ":" + std::to_string(port);
    auto connected = connect_tcp(host, port, timeout, address_text, lookup);
    if (connected.failure) return std::move(*connected.failure);
    set_socket_timeouts(connected.socket.get(), timeout);

    auto state = std::make_unique<SshSession::State>();
    state->address = address_text;
    state->timeout = timeout;
    state->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, state.get());
    if (!state->session) {
        return TryFailure{"failed to create ssh session: libssh2_session_init_ex returned no session"};
    }
    libssh2_session_callback_set(state->session, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&receive_noting_arrival));
    libssh2_session_set_blocking(state->session, 1);
    libssh2_session_set_timeout(state->session, session_timeout_millis(timeout));
    if (const std::string preference = host_key_preference(state->session, known_host_name(host, port));
        !preference.empty()) {
        // Should libssh2 refuse the list, its own order still works; only a
        // server with several host keys may then be refused as changed.
        libssh2_session_method_pref(state->session, LIBSSH2_METHOD_HOSTKEY, preference.c_str());
    }
    state->socket = connected.socket.release();
    if (libssh2_session_handshake(state->session, state->socket) != 0) {
        return TryFailure{"ssh handshake failed for " + address_text + ": " + ssh_last_error(state->session)};
    }
    state->handshake_done = true;
    return state;
}

Result<void> authenticate(SshSession::State& state, const std::string& user,
                          const std::optional<std::string>& auth_method, const std::optional<std::string>& password,
                          const std::optional<std::string>& ssh_private_key) {
    static const std::string none;
    std::string method = ascii_lower(trim_white_space(auth_method ? *auth_method : none));
    if (method.empty()) method = "password";
    LIBSSH2_SESSION* session = state.session;

    if (method == "ssh") {
        std::string_view key = trim_white_space(ssh_private_key ? *ssh_private_key : none);
        if (key.empty()) return fail("ssh private key is required for ssh auth");
        // The key goes to libssh2 from memory: no copy of it ever lands in a file.
        std::string key_copy;
        key_copy.reserve(key.size() + 1);  // no reallocation leaves an unwiped copy behind
        key_copy.append(key);
        key_copy.push_back('\n');
        SecretText key_text(std::move(key_copy));
        int rc = libssh2_userauth_publickey_frommemory(session, user.data(), user.size(), nullptr, 0, key_text.data(),
                                                       key_text.size(), nullptr);
        if (rc != 0) {
            std::string text = "ssh key auth failed: " + ssh_last_error(session);
            if (private_key_algorithm(key_text.view()) == PrivateKeyAlgorithm::rsa) {
                text +=
                    ". This is an RSA key: the SSH library of this build (libssh2 1.10) signs RSA keys only with "
                    "SHA-1, which OpenSSH 8.8 and later refuse; use an ed25519 or ECDSA key instead";
            }
            return fail(std::move(text));
        }
    } else {
        std::string_view secret = trim_white_space(password ? *password : none);
        if (secret.empty()) return fail("password is required for password auth");
        SecretText password_text{std::string(secret)};
        int rc =
            libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()), password_text.data(),
                                         static_cast<unsigned>(password_text.size()), nullptr);
        if (rc != 0) return fail("ssh password auth failed: " + ssh_last_error(session));
    }
    if (!libssh2_userauth_authenticated(session)) return fail("ssh authentication failed");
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
    const std::string trimmed_host(trim_white_space(request.host));
    if (trimmed_host.empty()) return fail("remote host is required");
    // Host and user names that start with "-" read as options wherever the
    // same record reaches a command line (the local ssh launches).
    if (trimmed_host.front() == '-') return fail("remote host must not begin with '-'");
    const std::string trimmed_user(trim_white_space(request.username));
    if (trimmed_user.empty()) return fail("remote username is required");
    if (trimmed_user.front() == '-') return fail("remote username must not begin with '-'");
    const std::chrono::milliseconds timeout = std::max(request.timeout, std::chrono::milliseconds{1});
    ensure_libssh2_ready();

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
