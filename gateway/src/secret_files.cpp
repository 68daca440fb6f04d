#include "qa/gateway/secret_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "qa/gateway/output.hpp"

namespace qa::gateway {
namespace fs = std::filesystem;

namespace {

// Enough to step past any burst of same-millisecond writers or planted names;
// beyond that something is squatting on the folder and we give up.
constexpr int kNameAttempts = 1000;

std::string system_text(int error_number) { return std::system_category().message(error_number); }

fs::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir && *dir ? dir : "/tmp");
}

std::uint64_t unix_millis() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Error reported(SecretFileFailure failure, SecretFileFailure* out, std::string text) {
    if (out) *out = std::move(failure);
    return fail(std::move(text));
}

}  // namespace

Result<fs::path> write_new_secret_file(std::string_view stem, std::string_view extension, std::string_view content,
                                       SecretFileFailure* failure) {
    const fs::path folder = temp_folder();
    const std::string prefix = std::string(stem) + "-" + std::to_string(::getpid()) + "-";
    const std::uint64_t millis = unix_millis();

    fs::path path;
    int fd = -1;
    int open_error = 0;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        path = folder / (prefix + std::to_string(millis + static_cast<std::uint64_t>(attempt)) + std::string(extension));
        // O_EXCL: never reuse or truncate a file that is there already (it could
        // be another writer's, or a link planted to redirect the secret).
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            open_error = errno;
            if (open_error != EEXIST) break;
        }
    }
    if (fd < 0) {
        std::string cause = system_text(open_error);
        return reported({SecretFileFailure::Step::Create, path, cause}, failure,
                        "failed to create temp file '" + path.string() + "': " + cause);
    }

    auto give_up = [&](SecretFileFailure::Step step, int error_number, const char* verb) {
        ::close(fd);
        ::unlink(path.c_str());
        std::string cause = system_text(error_number);
        return reported({step, path, cause}, failure,
                        std::string("failed to ") + verb + " temp file '" + path.string() + "': " + cause);
    };
    if (!write_all(fd, content)) return give_up(SecretFileFailure::Step::Write, errno, "write");
    // The creation mode was narrowed by the umask; make it exactly 0600.
    if (::fchmod(fd, 0600) != 0) return give_up(SecretFileFailure::Step::Secure, errno, "secure");
    if (::close(fd) != 0) {
        int error_number = errno;
        ::unlink(path.c_str());
        std::string cause = system_text(error_number);
        return reported({SecretFileFailure::Step::Write, path, cause}, failure,
                        "failed to write temp file '" + path.string() + "': " + cause);
    }
    return path;
}

Result<fs::path> write_temp_secret_file(std::string_view label, std::string_view extension,
                                        std::string_view content) {
    return write_new_secret_file("quorvane-assistant-" + std::string(label), extension, content);
}

std::string private_key_file_text(std::string_view key) {
    std::string text(trim_white_space(key));
    if (!text.empty()) text.push_back('\n');
    return text;
}

Result<fs::path> write_temp_ssh_private_key_file(std::string_view key) {
    std::string text = private_key_file_text(key);
    if (text.empty()) return fail("ssh private key is empty");
    SecretFileFailure failure;
    auto path = write_new_secret_file("quorvane-assistant-oauth-ssh", ".pem", text, &failure);
    if (path) return path;
    switch (failure.step) {
        case SecretFileFailure::Step::Create: return fail("failed to create temp ssh key file: " + failure.cause);
        case SecretFileFailure::Step::Write: return fail("failed to write temp ssh key file: " + failure.cause);
        case SecretFileFailure::Step::Secure: break;
    }
    return fail("failed to secure temp ssh key file: " + failure.cause);
}

}  // namespace qa::gateway
