#include "qa/gateway/secret_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "qa/clock.hpp"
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

// The stems and extensions of every secret file we write, here and in
// earlier versions of the application (the session opener's key file).
constexpr std::pair<std::string_view, std::string_view> kOurSecretFiles[] = {
    {"quorvane-assistant-ssh-password", ".txt"},
    {"quorvane-assistant-remote-ssh", ".expect"},
    {"quorvane-assistant-remote-ssh-inline", ".expect"},
    {"quorvane-assistant-oauth-ssh", ".pem"},
    {"quorvane-assistant-ssh", ".pem"},
};

bool is_decimal(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// STEM-PID-MILLIS.EXT for one of our stems and its extension.
bool is_our_secret_file_name(std::string_view name) {
    for (const auto& [stem, extension] : kOurSecretFiles) {
        if (name.size() <= stem.size() + 1 + extension.size()) continue;
        if (!name.starts_with(stem) || name[stem.size()] != '-' || !name.ends_with(extension)) continue;
        std::string_view middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
        const std::size_t dash = middle.find('-');
        if (dash != std::string_view::npos && is_decimal(middle.substr(0, dash)) && is_decimal(middle.substr(dash + 1)))
            return true;
    }
    return false;
}

}  // namespace

std::size_t sweep_stale_secret_files(std::chrono::milliseconds age) {
    // Names are looked at and removed relative to the folder's descriptor,
    // and never through a link.
    const int folder = ::open(temp_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    DIR* entries = ::fdopendir(::dup(folder));
    if (!entries) {
        ::close(folder);
        return 0;
    }
    const auto oldest_kept = std::chrono::system_clock::now() - age;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!is_our_secret_file_name(name)) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const auto since_epoch =
            std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec};
        const std::chrono::system_clock::time_point changed{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)};
        if (changed > oldest_kept) continue;
        if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    ::close(folder);
    return removed;
}

Result<fs::path> write_new_secret_file(std::string_view stem, std::string_view extension, std::string_view content,
                                       SecretFileFailure* failure) {
    const fs::path folder = temp_folder();
    const std::string prefix = std::string(stem) + "-" + std::to_string(::getpid()) + "-";
    const std::uint64_t millis = unix_millis(*system_clock());

    fs::path path;
    int fd = -1;
    int open_error = 0;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        path =
            folder / (prefix + std::to_string(millis + static_cast<std::uint64_t>(attempt)) + std::string(extension));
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

Result<fs::path> write_temp_secret_file(std::string_view label, std::string_view extension, std::string_view content) {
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
