#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/path_text.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view shared_scope = "shared";
constexpr std::string_view archive_suffix = ".tar.gz";
constexpr std::string_view remote_backup_dir_text = "~/.quorvane/backups";

std::string system_error_text(int error) { return std::generic_category().message(error); }

bool ends_with_archive_suffix(std::string_view name) { return name.ends_with(archive_suffix); }

// Creates every missing folder of `dir` with 0700 (so nothing of an archive's
// path is ever readable by others while it is being made), then makes the
// last `private_tail` folders 0700 also when they existed already.
Result<void> make_private_dirs(const fs::path& dir, int private_tail) {
    auto failure = [&](int error) {
        return fail("failed to create backup directory '" + path_text(dir) + "': " + system_error_text(error));
    };
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part == prefix.root_path() || part.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return failure(errno);
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return failure(errno);
        if (!S_ISDIR(info.st_mode)) return failure(ENOTDIR);
    }
    fs::path folder = dir;
    for (int i = 0; i < private_tail; ++i, folder = folder.parent_path()) {
        if (::chmod(folder.c_str(), 0700) != 0) return failure(errno);
    }
    return {};
}

std::uint64_t modification_ms(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

// Seconds times 1000, rounded half away from zero, saturated into 0..2^64-1.
std::uint64_t saturated_millis(double seconds) {
    double millis = std::round(seconds * 1000.0);
    if (std::isnan(millis) || millis <= 0) return 0;
    if (millis >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(millis);
}

std::optional<double> seconds_value(std::string_view text) {
    // One leading '+' is a sign the host's find never prints but a number may carry.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> size_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::string> backup_scope_id(std::optional<std::string_view> instance_id) {
    std::string_view trimmed = instance_id ? trim_white_space(*instance_id) : std::string_view{};
    if (auto plain = gateway::check_path_name("instanceId", trimmed); !plain) return std::move(plain).take_error();
    if (trimmed.empty()) trimmed = shared_scope;
    std::string scope;
    for (std::size_t at = 0; at < trimmed.size();) {
        utf8::Decoded decoded = utf8::decode(trimmed, at);
        char32_t c = decoded.code_point;
        at += decoded.length;
        if (c >= 'A' && c <= 'Z') {
            scope.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            scope.push_back(static_cast<char>(c));
        } else {
            scope.push_back('-');
        }
    }
    std::size_t first = scope.find_first_not_of('-');
    if (first == std::string::npos) return fail("backup scope instanceId is invalid");
    std::size_t last = scope.find_last_not_of('-');
    return scope.substr(first, last - first + 1);
}

Result<fs::path> backup_base_dir(const AppHandle& app) {
    const char* in_data_dir = std::getenv("QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR");
    if (!in_data_dir || !*in_data_dir) {
        if (auto tree = gateway::development_tree_dir()) return *tree;
    }
    // The folder service answered nothing usable (no home, a relative XDG value).
    if (app.data_dir.empty() || !app.data_dir.is_absolute()) {
        return fail("failed to resolve app local data directory: no absolute data folder is known");
    }
    return app.data_dir;
}

Result<fs::path> resolve_backup_dir_in(const fs::path& base, std::optional<std::string_view> instance_id) {
    auto scope = backup_scope_id(instance_id);
    if (!scope) return std::move(scope).take_error();
    fs::path dir = base / "backups" / *scope;
    auto made = make_private_dirs(dir, 2);
    if (!made) return std::move(made).take_error();
    return dir;
}

Result<fs::path> resolve_backup_dir(const AppHandle& app, std::optional<std::string_view> instance_id) {
    // The scope is checked before the base, so an invalid id fails the same way everywhere.
    auto scope = backup_scope_id(instance_id);
    if (!scope) return std::move(scope).take_error();
    auto base = backup_base_dir(app);
    if (!base) return std::move(base).take_error();
    return resolve_backup_dir_in(*base, instance_id);
}

Result<void> check_backup_archive_name(std::string_view name) {
    if (name.empty()) return fail("backup file name is required");
    // A NUL would cut the path short of the suffix checked below.
    if (auto plain = gateway::check_path_name("fileName", name); !plain) return plain;
    // A listing reads each byte that is not text as U+FFFD, so a name that
    // holds one could never be named back to the file it came from.
    if (name.find('/') != std::string_view::npos || !utf8::is_well_formed(name) ||
        name.find(utf8::replacement_bytes) != std::string_view::npos) {
        return fail("invalid backup file name");
    }
    if (!ends_with_archive_suffix(name)) return fail("backup file must end with .tar.gz");
    return {};
}

Result<std::string> validate_backup_file_name(std::string_view file_name) {
    // A name the listing shows is taken as it is, blanks before it included:
    // the file may well carry them. Anything else is trimmed first.
    if (check_backup_archive_name(file_name)) return std::string(file_name);
    std::string_view name = trim_white_space(file_name);
    if (auto checked = check_backup_archive_name(name); !checked) return std::move(checked).take_error();
    return std::string(name);
}

void sort_backups(std::vector<QuorvaneBackupItem>& items) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    std::stable_sort(items.begin(), items.end(), [](const QuorvaneBackupItem& a, const QuorvaneBackupItem& b) {
        if (a.created_at_ms != b.created_at_ms) return a.created_at_ms > b.created_at_ms;
        return a.file_name > b.file_name;
    });
}

Result<std::vector<QuorvaneBackupItem>> scan_backup_dir(const fs::path& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) {
        return fail("failed to read backup directory '" + path_text(dir) + "': " + system_error_text(errno));
    }
    std::vector<QuorvaneBackupItem> items;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // Only what a restore and a deletion can name is listed.
        if (!check_backup_archive_name(name)) continue;
        fs::path path = dir / std::string(name);
        // stat follows links: a link to an archive counts, a dangling one does not.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        items.push_back(
            {std::string(name), path_text(path), modification_ms(info), static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(stream);
    sort_backups(items);
    return items;
}

Result<ListQuorvaneBackupsResponse> list_quorvane_backups_impl(const AppHandle& app,
                                                               std::optional<std::string_view> instance_id) {
    auto dir = resolve_backup_dir(app, instance_id);
    if (!dir) return std::move(dir).take_error();
    auto items = scan_backup_dir(*dir);
    if (!items) return std::move(items).take_error();
    return ListQuorvaneBackupsResponse{path_text(*dir), std::move(*items)};
}

std::string remote_backup_list_command() {
    // Only archives are listed, as on this machine, so that every item shown
    // can be restored or deleted; a find without -printf (BusyBox, BSD) must
    // say so instead of answering an empty list. Each entry ends with a NUL,
    // the one byte no file name holds, so no name can pass for more entries.
    return "BACKUP_DIR=\"$HOME/.quorvane/backups\"; umask 077; "
           "if ! { mkdir -p \"$BACKUP_DIR\" && chmod 700 \"$BACKUP_DIR\"; }; then exit 1; fi; "
           "if ! find \"$BACKUP_DIR\" -maxdepth 0 -printf '' >/dev/null 2>&1; then "
           "echo 'listing backups needs GNU find (with -printf) on the host' >&2; exit 1; fi; "
           "find \"$BACKUP_DIR\" -maxdepth 1 -type f -name '*.tar.gz' -printf '%f\\t%p\\t%T@\\t%s\\0'";
}

std::optional<QuorvaneBackupItem> parse_remote_backup_line(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 4) return std::nullopt;
    auto seconds = seconds_value(trim_white_space(fields[2]));
    if (!seconds) return std::nullopt;
    auto size = size_value(trim_white_space(fields[3]));
    if (!size) return std::nullopt;
    // The name and the path as the host's find printed them: blanks at their ends belong to the file.
    return QuorvaneBackupItem{std::string(fields[0]), std::string(fields[1]), saturated_millis(*seconds), *size};
}

Result<ListQuorvaneBackupsResponse> list_remote_backups_impl(const gateway::RemoteQuorvaneConnectionRequest& remote) {
    auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_capture(*session, remote_backup_list_command());
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        return fail(
            exit_status_failure_text("failed to list remote backups", capture->exit_status, capture->stderr_text));
    }
    std::vector<QuorvaneBackupItem> items;
    std::string_view rest = capture->stdout_text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        auto item = parse_remote_backup_line(entry);
        if (item && check_backup_archive_name(item->file_name)) items.push_back(std::move(*item));
    }
    sort_backups(items);
    return ListQuorvaneBackupsResponse{std::string(remote_backup_dir_text), std::move(items)};
}

Result<ListQuorvaneBackupsResponse> list_quorvane_backups(const AppHandle& app,
                                                          const std::optional<ListQuorvaneBackupsRequest>& request) {
    if (request && request->remote) return list_remote_backups_impl(*request->remote);
    std::optional<std::string_view> instance_id;
    if (request && request->backup_scope) instance_id = request->backup_scope->instance_id;
    return list_quorvane_backups_impl(app, instance_id);
}

}  // namespace qa::lifecycle
