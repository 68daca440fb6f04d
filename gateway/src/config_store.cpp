#include "qa/gateway/config_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::string quoted(const fs::path& path) { return "'" + path_text(path) + "'"; }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a failed write-back, so writers close explicitly.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

struct ConfigFile {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
};

// The failure text is the system's (or ours, for text that is not UTF-8).
Result<ConfigFile> read_config_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ConfigFile{};
    // O_NONBLOCK: a named pipe in the file's place must not hang the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(system_text(errno));
    FileDescriptor file(fd);
    if (::fstat(fd, &info) != 0) return fail(system_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    ConfigFile config{true, {}, info.st_mode};
    config.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        if (count == 0) break;
        config.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (!utf8::is_well_formed(config.bytes)) return fail("the file is not valid UTF-8 text");
    return config;
}

Result<ConfigFile> read_config_file_or_fail(const fs::path& path) {
    auto file = read_config_file(path);
    if (!file) return fail("failed to read config " + quoted(path) + ": " + file.error());
    return file;
}

// Blank text is an empty object; other text is JSON5, or failing that strict
// JSON, whose failure text is the one kept.
Result<json> parse_config_text(std::string_view text) {
    if (is_blank_config_text(text)) return json::object();
    auto document = parse_json5(text);
    if (document) return document;
    return parse_strict_json(text);
}

Result<json> existing_document(const fs::path& path, const ConfigFile& file) {
    if (!file.exists) return json::object();
    auto document = parse_config_text(file.bytes);
    if (!document) return fail("failed to parse existing config " + quoted(path) + ": unsupported JSON/JSON5 format");
    return document;
}

Result<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return fail("HOME is not set");
    fs::path path(home);
    if (!path.is_absolute()) return fail("HOME is not an absolute path: " + path_text(path));
    return path;
}

// Folders this creates are private: the document holds provider keys and
// channel tokens.
Result<void> create_private_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return fail(quoted(folder) + ": " + system_text(ENOTDIR));
    }
    if (folder.has_relative_path() && folder.parent_path() != folder) {
        auto parent = create_private_folders(folder.parent_path());
        if (!parent) return parent;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        // Another save may have created it a moment ago.
        if (error != EEXIST || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return fail(quoted(folder) + ": " + system_text(error));
        }
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// Writes, flushes and closes; the failure text is the system's.
Result<void> finish_file(FileDescriptor& file, std::string_view bytes) {
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (::fsync(file.get()) != 0) return fail(system_text(errno));
    if (file.close() != 0) return fail(system_text(errno));
    return {};
}

std::uint64_t unix_seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The copy holds the bytes that were read and parsed, not a second read that
// a concurrent writer could have changed in between. A name already taken
// (an earlier save in the same second) moves on to the next second; O_EXCL
// keeps two concurrent saves from sharing one name.
Result<fs::path> write_backup_copy(const fs::path& path, const ConfigFile& file) {
    constexpr int max_later_seconds = 1000;
    const std::uint64_t seconds = unix_seconds_now();
    fs::path copy;
    int fd = -1;
    for (int later = 0; fd < 0; ++later) {
        copy = path.parent_path() / ("quorvane.backup-" + std::to_string(seconds + later) + ".json");
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || later == max_later_seconds)) {
            return fail("failed to create config backup " + quoted(path) + " -> " + quoted(copy) + ": " +
                        system_text(errno));
        }
    }
    FileDescriptor output(fd);
    Result<void> done = ::fchmod(fd, file.mode & 0777) == 0 ? Result<void>() : fail(system_text(errno));
    if (done) done = finish_file(output, file.bytes);
    if (!done) {
        ::unlink(copy.c_str());
        return fail("failed to create config backup " + quoted(path) + " -> " + quoted(copy) + ": " + done.error());
    }
    return copy;
}

// A linked configuration keeps its link: the new content replaces the file
// the link points to.
fs::path link_target(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(target, error)) break;
        fs::path next = fs::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// Replaces the file's content in one rename of a temporary file from the same
// folder, so the document is never seen truncated. The new file takes over the
// old one's permission bits (and owner, where we may set it); a new document is 0600.
Result<void> replace_file(const fs::path& path, std::string_view content) {
    static std::atomic<std::uint64_t> counter{0};
    const fs::path target = link_target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(system_text(errno));
    FileDescriptor output(fd);

    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only root may hand the file back to its owner; anyone else keeps ownership anyway.
        (void)!::fchown(fd, old.st_uid, old.st_gid);
    }
    Result<void> done = ::fchmod(fd, existed ? (old.st_mode & 0777) : 0600) == 0 ? Result<void>()
                                                                                  : fail(system_text(errno));
    if (done) done = finish_file(output, content);
    if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = fail(system_text(errno));
    if (!done) {
        ::unlink(temp.c_str());
        return done;
    }
    // The rename itself lives in the folder; without this a crash could still
    // bring back the old name.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

Result<void> write_config_text(const fs::path& path, std::string_view text) {
    auto written = replace_file(path, text);
    if (!written) return fail("failed to write config " + quoted(path) + ": " + written.error());
    return {};
}

}  // namespace

std::string path_text(const fs::path& path) { return utf8::with_replacements(path.native(), utf8::Replace::each_byte); }

Result<fs::path> resolve_quorvane_config_path(const AppHandle&) {
    auto home = home_folder();
    if (!home) return fail("failed to resolve home directory: " + home.error());
    return *home / ".quorvane" / "quorvane.json";
}

Result<json> load_existing_quorvane_config(const fs::path& path) {
    auto file = read_config_file_or_fail(path);
    if (!file) return std::move(file).take_error();
    return existing_document(path, *file);
}

Result<WrittenConfigPaths> save_local_quorvane_config(const fs::path& path, const ConfigEdit& edit) {
    if (auto folder = create_private_folders(path.parent_path()); !folder) {
        return fail("failed to create config directory: " + folder.error());
    }
    auto file = read_config_file_or_fail(path);
    if (!file) return std::move(file).take_error();
    auto document = existing_document(path, *file);
    if (!document) return std::move(document).take_error();

    WrittenConfigPaths written{path_text(path), std::nullopt};
    if (file->exists) {
        auto copy = write_backup_copy(path, *file);
        if (!copy) return std::move(copy).take_error();
        written.backup_path = path_text(*copy);
    }

    if (!document->is_object()) *document = json::object();
    if (auto edited = apply_config_edit(edit, *document); !edited) return std::move(edited).take_error();

    auto text = config_file_text(*document);
    if (!text) return fail("failed to serialize config: " + text.error());
    if (auto done = write_config_text(path, *text); !done) return std::move(done).take_error();
    return written;
}

Result<void> sanitize_local_quorvane_config(const fs::path& path) {
    auto file = read_config_file_or_fail(path);
    if (!file) return std::move(file).take_error();
    if (!file->exists) return {};
    auto document = parse_config_text(file->bytes);
    if (!document) return fail("failed to parse config " + quoted(path) + ": " + document.error());
    if (!sanitize_config_document(*document)) return {};
    auto text = config_file_text(*document);
    if (!text) return fail("failed to serialize config " + quoted(path) + ": " + text.error());
    return write_config_text(path, *text);
}

}  // namespace qa::gateway
