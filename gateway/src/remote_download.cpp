#include "qa/gateway/remote_download.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/text.hpp"
#include "ssh_dialogue.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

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

// The receiving side of SCP, spoken with `scp -f PATH` on the host: each
// answer is one zero byte; the host sends "C<mode> <size> <name>", the file's
// bytes and a status byte, or an error line that starts with byte 1 or 2.
class ScpSink : public RemoteDialogue {
public:
    explicit ScpSink(int fd) : fd_(fd) {}

    std::string opening() override { return std::string(1, '\0'); }

    Result<std::string> take(std::string_view bytes) override {
        std::string answer;
        while (!bytes.empty() && !finished_) {
            if (stage_ == Stage::data) {
                const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - received_));
                if (!write_all(fd_, bytes.data(), wanted)) {
                    local_error_ = system_error_text(errno);
                    return fail("the local file could not take the data");
                }
                received_ += wanted;
                bytes.remove_prefix(wanted);
                if (received_ == size_) stage_ = Stage::status;
                continue;
            }
            if (stage_ == Stage::status && bytes.front() == '\0') {
                bytes.remove_prefix(1);
                complete_ = true;
                finished_ = true;
                answer.push_back('\0');
                continue;
            }
            // A line: a file's header, its times, or the host's refusal.
            const auto end = bytes.find('\n');
            line_.append(bytes.substr(0, end));
            if (line_.size() > max_line_bytes) return fail("the host's scp sent a line without end");
            if (end == std::string_view::npos) break;
            bytes.remove_prefix(end + 1);
            std::string line = std::move(line_);
            line_.clear();
            if (auto answered = line_received(line); !answered) {
                return answered;
            } else {
                answer += *answered;
            }
        }
        return answer;
    }

    bool finished() const override { return finished_; }

    bool complete() const { return complete_; }
    const std::string& refusal() const { return refusal_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t received() const { return received_; }
    bool announced() const { return stage_ != Stage::header; }
    // Why the local file could not take the data, when that gave the transfer up.
    const std::optional<std::string>& local_error() const { return local_error_; }

private:
    enum class Stage { header, data, status };
    static constexpr std::size_t max_line_bytes = 64 * 1024;

    Result<std::string> line_received(const std::string& line) {
        if (line.empty()) return fail("the host's scp sent an empty line");
        switch (line.front()) {
            case '\x01':
            case '\x02':
                refusal_ = std::string(trim_white_space(std::string_view(line).substr(1)));
                finished_ = true;
                return std::string();
            case 'T': return std::string(1, '\0');
            case 'C': {
                if (stage_ != Stage::header) break;
                // "C0644 12345 name": mode, size, name.
                const auto space = line.find(' ');
                if (space == std::string::npos) break;
                const char* first = line.data() + space + 1;
                const char* last = line.data() + line.size();
                auto [rest, error] = std::from_chars(first, last, size_);
                if (error != std::errc{} || rest == first || rest == last || *rest != ' ') break;
                stage_ = size_ == 0 ? Stage::status : Stage::data;
                return std::string(1, '\0');
            }
            default: break;
        }
        return fail("the host's scp sent what a file transfer does not: " + utf8_with_replacements(error_input(line)));
    }

    int fd_;
    Stage stage_ = Stage::header;
    std::string line_;
    std::uint64_t size_ = 0;
    std::uint64_t received_ = 0;
    std::string refusal_;
    std::optional<std::string> local_error_;
    bool complete_ = false;
    bool finished_ = false;
};

}  // namespace

Result<void> download_remote_file(SshSession& session, std::string_view remote_path, const fs::path& local_path) {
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

    // SCP's own protocol over a command of the session, so the transfer is
    // bounded and watched as every remote run is (the session's time-out for
    // silence, keepalives), and a transfer given up ends on the host too.
    ScpSink sink(temporary.fd);
    auto run = ssh_exec_dialogue(session, "scp -f " + shell_single_quote(remote), sink);
    if (!run) {
        if (sink.local_error()) return write_failure(*sink.local_error());
        return download_failure(run.error());
    }
    if (!sink.refusal().empty()) return download_failure(sink.refusal());
    if (!sink.complete()) {
        if (!sink.announced()) {
            std::string reason = std::string(trim_white_space(run->stderr_text));
            if (reason.empty()) reason = ended_command_failure("the host's scp ended", run->exit_status);
            return download_failure(reason);
        }
        return download_failure("the transfer ended after " + std::to_string(sink.received()) + " of " +
                                std::to_string(sink.size()) + " bytes");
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
