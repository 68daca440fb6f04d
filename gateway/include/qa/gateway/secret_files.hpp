// Files through which SSH passwords, private keys and expect scripts reach
// other programs. Each lives in the system temp folder, is created new (never
// reused, never through a link) with permission bits 0600 before anything is
// written, and belongs to the caller, who removes it after use.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qa/result.hpp"

namespace qa::gateway {

// Which step of writing a secret file failed, for writers with texts of their own.
struct SecretFileFailure {
    enum class Step { Create, Write, Secure } step;
    std::filesystem::path path;
    std::string cause;  // the system's error text
};

// Writes `content` to a new file `<stem>-<pid>-<unix millis><extension>` in the
// temp folder and answers its path. When that name is taken (a file of the
// same millisecond, or something planted there) the next millisecond is tried.
// No file of the call remains after a failure.
Result<std::filesystem::path> write_new_secret_file(std::string_view stem, std::string_view extension,
                                                    std::string_view content, SecretFileFailure* failure = nullptr);

// quorvane-assistant-<label>-<pid>-<millis><extension>; failures read
// "failed to create temp file 'PATH': CAUSE" (write, secure likewise).
Result<std::filesystem::path> write_temp_secret_file(std::string_view label, std::string_view extension,
                                                     std::string_view content);

// The key trimmed, with one line feed, in quorvane-assistant-oauth-ssh-<pid>-<millis>.pem;
// "ssh private key is empty" for a blank key.
Result<std::filesystem::path> write_temp_ssh_private_key_file(std::string_view key);

// The private-key text as key files hold it: trimmed, one final line feed.
std::string private_key_file_text(std::string_view key);

// Removes our secret files from the temp folder that are older than `age`:
// plain files of this user whose names are those the writers here give
// (a label of ours, a process id, a time, the label's extension). A file
// that a login has not consumed (its terminal never ran the line, or the
// application ended first) goes this way. Other names, other owners, links
// and folders stay. Answers how many were removed.
std::size_t sweep_stale_secret_files(std::chrono::milliseconds age);

// Removes the file when it goes out of scope, whatever happened in between.
class TempFileRemoval {
public:
    explicit TempFileRemoval(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFileRemoval() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    TempFileRemoval(const TempFileRemoval&) = delete;
    TempFileRemoval& operator=(const TempFileRemoval&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The file outlives this guard (another owner removes it).
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

}  // namespace qa::gateway
