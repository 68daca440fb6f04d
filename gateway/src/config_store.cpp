#include "qa/gateway/config_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/path_text.hpp"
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
};

// The failure text is the system's (or ours, for text that is not UTF-8).
Result<ConfigFile> read_config_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Only a document that is not there reads as empty: one that cannot
        // be reached (a folder without search permission, an I/O error) must
        // never be replaced by a fresh document.
        if (errno == ENOENT || errno == ENOTDIR) return ConfigFile{};
        return fail(system_text(errno));
    }
    // O_NONBLOCK: a named pipe in the file's place must not hang the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(system_text(errno));
    FileDescriptor file(fd);
    if (::fstat(fd, &info) != 0) return fail(system_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    ConfigFile config{true, {}};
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

// Temporary files are named ".<final name>.tmp-<pid>-<counter>-<stamp>" in
// the final file's folder, so a rename moves them in place. The document's
// are named after quorvane.json also where a link leads the write into
// another folder, so a later save tells them from everything else there.
constexpr std::string_view temporary_marker = ".tmp-";

// Whether `name` is one of our temporary files: of the document or of one of
// its backup copies.
bool is_our_temporary_name(std::string_view name) {
    const auto marker = name.find(temporary_marker);
    if (!name.starts_with(".quorvane.") || marker == std::string_view::npos) return false;
    const std::string_view base = name.substr(1, marker - 1);
    if (base == "quorvane.json") return true;
    constexpr std::string_view backup_prefix = "quorvane.backup-";
    constexpr std::string_view backup_suffix = ".json";
    if (!base.starts_with(backup_prefix) || !base.ends_with(backup_suffix)) return false;
    const std::string_view seconds =
        base.substr(backup_prefix.size(), base.size() - backup_prefix.size() - backup_suffix.size());
    return !seconds.empty() && seconds.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer holds an exclusive lock on its temporary file from the moment
// it exists until it has been renamed or removed: the lock, not a process
// id that a later process (or one in another PID namespace) may carry, tells
// a save in progress from what a killed one left behind.
class TemporaryFile {
public:
    TemporaryFile(fs::path path, int fd, int lock) : path_(std::move(path)), file_(fd), lock_(lock) {}
    const fs::path& path() const { return path_; }
    FileDescriptor& file() { return file_; }
    // Removes the file unless it was renamed into place.
    ~TemporaryFile() {
        if (!placed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void placed() { placed_ = true; }

private:
    fs::path path_;
    FileDescriptor file_;
    FileDescriptor lock_;  // a second descriptor of the file, so closing `file_` keeps the lock
    bool placed_ = false;
};

// Creates ".<name>.tmp-..." in `folder`, 0600 and locked.
Result<std::unique_ptr<TemporaryFile>> create_temporary_in(const fs::path& folder, std::string_view name) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        fs::path temp = folder / ("." + std::string(name) + std::string(temporary_marker) + std::to_string(::getpid()) +
                                  "-" + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(system_text(errno));
        }
        const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            const int error = errno;
            if (lock >= 0) ::close(lock);
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(system_text(error));
        }
        return std::make_unique<TemporaryFile>(std::move(temp), fd, lock);
    }
    return fail(system_text(EEXIST));
}

// A writer locks its file right after creating it and only writes after
// that, so an unlocked file with content is one whose writer is gone. An
// empty one may be a moment old, between the creation and the lock: it holds
// nothing and is left until it is clearly old.
constexpr auto empty_temporary_age = std::chrono::minutes(1);

bool is_stale_temporary(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (info.st_size > 0) return true;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - modified > empty_temporary_age;
}

// A save that was killed half-way leaves its temporary files (0600, a
// partial document or copy, with its secrets) behind; every write removes
// those of ours in the folders it writes to before it writes anything.
void remove_stale_temporaries_in(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (is_our_temporary_name(entry->path().filename().native()) && is_stale_temporary(entry->path())) {
            ::unlink(entry->path().c_str());
        }
    }
}

// Moves `from` to `to` unless `to` exists; answers 0 or the errno.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// A rename lives in its folder; without this a crash could still bring back
// the old name.
void sync_folder(const fs::path& folder) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
}

// The document may hold provider keys and channel tokens whatever mode it
// had before, so every file we write (the document and each copy) is private.
constexpr mode_t private_file_mode = 0600;

// Writes, flushes and makes private; the failure text is the system's.
Result<void> fill_temporary(TemporaryFile& temp, std::string_view bytes) {
    if (::fchmod(temp.file().get(), private_file_mode) != 0) return fail(system_text(errno));
    return finish_file(temp.file(), bytes);
}

// The copy holds the bytes that were read and parsed, not a second read that
// a concurrent writer could have changed in between. It is written under a
// temporary name and moved to its final name only when whole, so a crash
// never leaves a backup that does not parse. A name already taken (an
// earlier save in the same second) moves on to the next second; the move
// never replaces a file, so two concurrent saves never share one name.
Result<fs::path> write_backup_copy(const fs::path& path, std::string_view bytes) {
    constexpr int max_later_seconds = 1000;
    const std::uint64_t seconds = unix_seconds_now();
    const fs::path folder = path.parent_path();
    auto failure = [&](const fs::path& copy, const std::string& cause) {
        return fail("failed to create config backup " + quoted(path) + " -> " + quoted(copy) + ": " + cause);
    };
    auto copy_name = [&](int later) { return "quorvane.backup-" + std::to_string(seconds + later) + ".json"; };
    auto temp = create_temporary_in(folder, copy_name(0));
    if (!temp) return failure(folder / copy_name(0), temp.error());
    if (auto done = fill_temporary(**temp, bytes); !done) return failure(folder / copy_name(0), done.error());
    for (int later = 0;; ++later) {
        const fs::path copy = folder / copy_name(later);
        const int error = rename_without_replacing((*temp)->path(), copy);
        if (error == 0) {
            (*temp)->placed();
            sync_folder(folder);
            return copy;
        }
        if (error != EEXIST || later == max_later_seconds) return failure(copy, system_text(error));
    }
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

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The folders a write of the document at `path` puts files in: its own, and
// the one a link leads to.
void remove_stale_temporaries(const fs::path& path) {
    const fs::path folder = folder_of(path);
    const fs::path target_folder = folder_of(link_target(path));
    remove_stale_temporaries_in(folder);
    if (target_folder != folder) remove_stale_temporaries_in(target_folder);
}

// Replaces the file's content in one rename of a temporary file from the same
// folder, so the document is never seen truncated, unless the file no longer
// holds what `as_read` found: another writer came in between, and the caller
// reads again. Answers whether it replaced the file. The new file keeps the
// old one's owner where we may set it.
Result<bool> replace_file_if_unchanged(const fs::path& path, std::string_view content, const ConfigFile& as_read) {
    const fs::path target = link_target(path);
    const fs::path folder = folder_of(target);

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    auto temp = create_temporary_in(folder, "quorvane.json");
    if (!temp) return std::move(temp).take_error();
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only root may hand the file back to its owner; anyone else keeps ownership anyway.
        (void)!::fchown((*temp)->file().get(), old.st_uid, old.st_gid);
    }
    if (auto done = fill_temporary(**temp, content); !done) return std::move(done).take_error();
    // Writers that know no lock (the gateway's own tool, an editor) are only
    // seen here: the last look before the rename.
    auto now = read_config_file(path);
    if (!now) return std::move(now).take_error();
    if (now->exists != as_read.exists || now->bytes != as_read.bytes) return false;
    if (::rename((*temp)->path().c_str(), target.c_str()) != 0) return fail(system_text(errno));
    (*temp)->placed();
    sync_folder(folder);
    return true;
}

// The lock file of the document at `path`: beside the file a link leads to,
// which is the one every writer replaces.
fs::path lock_file_of(const fs::path& path) {
    const fs::path target = link_target(path);
    return folder_of(target) / (target.filename().native() + ".lock");
}

// Held from the read to the rename: a process-wide lock, so threads take
// turns without polling, and an exclusive flock on the lock file, which other
// processes of ours (a second window, qa-invoke, a script of the user's that
// runs `flock`) respect, and which the kernel releases when its holder dies.
class DocumentLock {
public:
    static Result<std::unique_ptr<DocumentLock>> take(const fs::path& path, std::chrono::milliseconds wait,
                                                      std::chrono::milliseconds longest_pause) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        if (!process_turns().try_lock_until(deadline)) return fail(held_text(wait));
        auto lock = std::unique_ptr<DocumentLock>(new DocumentLock);
        const fs::path file = lock_file_of(path);
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A lock file we may not write (one the gateway's tool left
            // root-owned when it ran under sudo) still takes the lock: flock
            // needs only an open descriptor, and every writer locks that file.
            const int denied = errno;
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) errno = denied;
        }
        if (fd < 0) {
            // A folder we may not write to (or that is not there yet) takes
            // no lock file, and one we may neither write nor read gives no
            // descriptor: the look before the rename is then the only guard.
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT || errno == ENOTDIR) {
                return lock;
            }
            return fail("failed to open its lock file " + quoted(file) + ": " + system_text(errno));
        }
        lock->file_ = std::make_unique<FileDescriptor>(fd);
        auto pause = std::min(std::chrono::milliseconds(2), longest_pause);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return fail("failed to lock " + quoted(file) + ": " + system_text(errno));
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return fail(held_text(wait));
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, longest_pause);
        }
        return lock;
    }

    ~DocumentLock() {
        file_.reset();  // closing the file releases its flock
        process_turns().unlock();
    }
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

private:
    DocumentLock() = default;

    static std::string held_text(std::chrono::milliseconds wait) {
        return "another writer held its lock for " + duration_text(wait);
    }

    static std::timed_mutex& process_turns() {
        static std::timed_mutex turns;
        return turns;
    }

    std::unique_ptr<FileDescriptor> file_;
};

// A document that keeps changing under us is given up after this many reads.
constexpr int max_rewrite_attempts = 8;

}  // namespace

Result<fs::path> resolve_quorvane_config_path(const AppHandle&) {
    auto home = home_folder();
    if (!home) return fail("failed to resolve home directory: " + home.error());
    return *home / ".quorvane" / "quorvane.json";
}

Result<json> existing_quorvane_config(const fs::path& path, const LocalConfigFile& file) {
    if (!file.exists) return json::object();
    auto document = parse_config_text(file.bytes);
    if (!document) return fail("failed to parse existing config " + quoted(path) + ": unsupported JSON/JSON5 format");
    return document;
}

Result<json> load_existing_quorvane_config(const fs::path& path) {
    auto file = read_config_file_or_fail(path);
    if (!file) return std::move(file).take_error();
    return existing_quorvane_config(path, LocalConfigFile{file->exists, file->bytes});
}

Result<void> rewrite_local_quorvane_config(const fs::path& path, const LocalConfigRewrite& rewrite,
                                           const Timings& timings, std::string_view write_failure) {
    auto write_failed = [&](const std::string& cause) {
        return fail(std::string(write_failure) + " " + quoted(path) + ": " + cause);
    };
    auto lock = DocumentLock::take(path, timings.config_document_lock_wait, timings.config_document_lock_poll);
    if (!lock) return write_failed(lock.error());
    remove_stale_temporaries(path);
    for (int attempt = 1;; ++attempt) {
        auto file = read_config_file_or_fail(path);
        if (!file) return std::move(file).take_error();
        auto text = rewrite(LocalConfigFile{file->exists, file->bytes});
        if (!text) return std::move(text).take_error();
        if (!*text) return {};
        auto placed = replace_file_if_unchanged(path, **text, *file);
        if (!placed) return write_failed(placed.error());
        if (*placed) return {};
        if (attempt == max_rewrite_attempts) {
            return write_failed("another program changed it " + std::to_string(attempt) +
                                " times while it was being written");
        }
    }
}

Result<WrittenConfigPaths> save_local_quorvane_config(const fs::path& path, const ConfigEdit& edit,
                                                      const Timings& timings) {
    if (auto folder = create_private_folders(path.parent_path()); !folder) {
        return fail("failed to create config directory: " + folder.error());
    }
    WrittenConfigPaths written{path_text(path), std::nullopt};
    auto saved = rewrite_local_quorvane_config(
        path,
        [&](const LocalConfigFile& file) -> Result<std::optional<std::string>> {
            auto document = existing_quorvane_config(path, file);
            if (!document) return std::move(document).take_error();
            written.backup_path.reset();
            if (file.exists) {
                auto copy = write_backup_copy(path, file.bytes);
                if (!copy) return std::move(copy).take_error();
                written.backup_path = path_text(*copy);
            }
            if (!document->is_object()) *document = json::object();
            if (auto edited = apply_config_edit(edit, *document); !edited) return std::move(edited).take_error();
            auto text = config_file_text(*document);
            if (!text) return fail("failed to serialize config: " + text.error());
            return std::optional<std::string>(std::move(*text));
        },
        timings);
    if (!saved) return std::move(saved).take_error();
    return written;
}

Result<void> create_local_config_folder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return fail(system_text(errno));
        missing.push_back(at);
        if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
    }
    return {};
}

Result<void> sanitize_local_quorvane_config(const fs::path& path, const Timings& timings) {
    // A missing document stays missing, and a missing folder takes no lock file.
    auto present = read_config_file_or_fail(path);
    if (!present) return std::move(present).take_error();
    if (!present->exists) return {};
    return rewrite_local_quorvane_config(
        path,
        [&](const LocalConfigFile& file) -> Result<std::optional<std::string>> {
            if (!file.exists) return std::optional<std::string>();
            auto document = parse_config_text(file.bytes);
            if (!document) return fail("failed to parse config " + quoted(path) + ": " + document.error());
            if (!sanitize_config_document(*document)) return std::optional<std::string>();
            auto text = config_file_text(*document);
            if (!text) return fail("failed to serialize config " + quoted(path) + ": " + text.error());
            return std::optional<std::string>(std::move(*text));
        },
        timings);
}

}  // namespace qa::gateway
