#include "qa/gateway/remote_download.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// The SCP channel, freed on every road out. A transfer cut short leaves the
// server in the middle of sending; the connection is cut first so that
// freeing the channel does not wait out the time-out once more.
class ScpChannel {
public:
    explicit ScpChannel(SshSession::State& state) : state_(state) {}
    ScpChannel(const ScpChannel&) = delete;
    ScpChannel& operator=(const ScpChannel&) = delete;
    ~ScpChannel() {
        if (!channel) return;
        if (broken) state_.break_connection();
        libssh2_channel_free(channel);
    }
    LIBSSH2_CHANNEL* channel = nullptr;
    bool broken = false;

private:
    SshSession::State& state_;
};

// A temporary file beside the target, removed unless it was renamed.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
    int fd = -1;
    std::string path;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// libssh2 1.10 reads the host's refusal ("scp: PATH: No such file or
// directory") but reports only "Failed to recv file". The same request made
// once more as a plain command, answered at once with end of input, shows
// the host's own words without taking the file; empty when it shows none.
std::string refusal_reason(SshSession& session, const std::string& remote) {
    auto capture =
        ssh_exec_capture_with_input(session, "scp -f " + shell_single_quote(remote), std::string_view("\0", 1));
    if (!capture) return {};
    std::string_view out = capture->stdout_text;
    // The protocol's warning and error bytes come before the host's message.
    if (!out.empty() && (out.front() == '\x01' || out.front() == '\x02')) {
        out.remove_prefix(1);
        return std::string(trim_white_space(out.substr(0, out.find('\n'))));
    }
    if (out.empty()) return std::string(trim_white_space(capture->stderr_text));
    return {};
}

}  // namespace

Result<void> download_remote_file(SshSession& session, std::string_view remote_path, const fs::path& local_path) {
    SshSession::State& state = session.state();
    LIBSSH2_SESSION* ssh = state.session;
    const std::string remote(remote_path);
    auto download_failure = [&](const std::string& cause) {
        return fail("failed to download remote file '" + remote + "': " + cause);
    };
    auto create_failure = [&](const std::string& cause) {
        return fail("failed to create local file '" + local_path.string() + "': " + cause);
    };
    auto write_failure = [&](const std::string& cause) {
        return fail("failed to write local file '" + local_path.string() + "': " + cause);
    };
    if (remote.empty()) return download_failure("no remote path given");
    if (local_path.filename().empty()) return create_failure("the path names no file");

    // The private file comes first, so that a folder that cannot take it
    // fails before anything is asked of the host. It is removed again on
    // every failure, a refusal by the host included.
    const fs::path folder = local_path.has_parent_path() ? local_path.parent_path() : fs::path(".");
    TemporaryFile temporary;
    std::string name_template = (folder / ("." + local_path.filename().string() + ".part-XXXXXX")).string();
    temporary.fd = ::mkostemp(name_template.data(), O_CLOEXEC);
    if (temporary.fd < 0) return create_failure(system_error_text(errno));
    temporary.path = name_template;
    if (::fchmod(temporary.fd, 0600) != 0) return create_failure(system_error_text(errno));

    // Blocking calls here wait at most the session's time-out each.
    libssh2_session_set_blocking(ssh, 1);
    ScpChannel scp(state);
    libssh2_struct_stat info{};
    scp.channel = libssh2_scp_recv2(ssh, remote.c_str(), &info);
    if (!scp.channel) {
        std::string cause = ssh_last_error(ssh);
        if (std::string reason = refusal_reason(session, remote); !reason.empty()) cause = std::move(reason);
        return download_failure(cause);
    }

    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t received = 0;
    std::array<char, 32768> buffer;
    // libssh2 can answer a blocking read with nothing when it handled a
    // packet of another kind; such rounds must not go on past the time-out.
    auto last_data = std::chrono::steady_clock::now();
    while (received < size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - received));
        ssize_t n = libssh2_channel_read(scp.channel, buffer.data(), wanted);
        if (n < 0) {
            scp.broken = true;
            return download_failure(ssh_last_error(ssh));
        }
        if (n == 0) {
            if (libssh2_channel_eof(scp.channel)) {
                scp.broken = true;
                return download_failure("the transfer ended after " + std::to_string(received) + " of " +
                                        std::to_string(size) + " bytes");
            }
            if (std::chrono::steady_clock::now() - last_data > state.timeout) {
                scp.broken = true;
                return download_failure("timed out: no data arrived within the session time-out of " +
                                        std::to_string(state.timeout.count()) + " ms");
            }
            continue;
        }
        last_data = std::chrono::steady_clock::now();
        if (!write_all(temporary.fd, buffer.data(), static_cast<std::size_t>(n))) {
            scp.broken = true;
            return write_failure(system_error_text(errno));
        }
        received += static_cast<std::uint64_t>(n);
    }

    // On disk before it takes the target's name: a crash must not leave an
    // empty or partial file under the real name.
    if (::fsync(temporary.fd) != 0) return write_failure(system_error_text(errno));
    int fd = temporary.fd;
    temporary.fd = -1;
    if (::close(fd) != 0) return write_failure(system_error_text(errno));
    if (::rename(temporary.path.c_str(), local_path.c_str()) != 0) return write_failure(system_error_text(errno));
    temporary.path.clear();
    // The rename itself lives in the folder; a failure to flush it is not
    // worth failing a download that is complete and in place.
    if (int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

}  // namespace qa::gateway
