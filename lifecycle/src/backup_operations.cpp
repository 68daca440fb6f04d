#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/remote_download.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view marker_prefix = "__BACKUP_FILE__";

std::string path_text(const fs::path& path) { return utf8::with_replacements(path.native()); }

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 60000 == 0) return std::to_string(duration.count() / 60000) + " min";
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

std::optional<std::string_view> scope_of(const std::optional<BackupScopeRequest>& scope) {
    if (!scope) return std::nullopt;
    return std::string_view(scope->instance_id);
}

std::string joined_statements(std::initializer_list<std::string> statements) {
    std::string line;
    for (const auto& statement : statements) {
        if (!line.empty()) line += "; ";
        line += statement;
    }
    return line;
}

// One form of the gateway tool in a remote line: output discarded, failure ignored.
std::string quiet_tool(const std::vector<std::string>& arguments) {
    return gateway::quorvane_shell_line(arguments) + " >/dev/null 2>&1 </dev/null || true";
}

std::string when_tool_exists(std::initializer_list<std::vector<std::string>> forms) {
    std::string body;
    for (const auto& form : forms) body += quiet_tool(form) + "; ";
    return "if command -v quorvane >/dev/null 2>&1; then " + body + "fi";
}

std::string stop_gateway_statement() {
    return when_tool_exists({gateway::stop_arguments(), gateway::gateway_stop_arguments()});
}

std::string start_gateway_statement() {
    return when_tool_exists({gateway::start_arguments(), gateway::gateway_start_arguments()});
}

std::string repair_and_start_gateway_statement() {
    return when_tool_exists({gateway::doctor_fix_arguments(), gateway::security_audit_fix_json_arguments(),
                             gateway::start_arguments(), gateway::gateway_start_arguments()});
}

// $HOME/.quorvane/backups/ followed by the name as one single-quoted word:
// the shell expands $HOME and interprets nothing of the name.
std::string remote_archive_assignment(std::string_view variable, std::string_view folder, std::string_view file_name) {
    return std::string(variable) + "=\"" + std::string(folder) + "/\"" + gateway::shell_single_quote(file_name);
}

std::string exit_status_failure(std::string_view step, std::int32_t status, std::string_view stderr_text) {
    return exit_status_failure_text("failed to " + std::string(step), status, stderr_text);
}

gateway::RemoteStreamOptions archive_stream_options(const AppHandle& app) {
    gateway::RemoteStreamOptions options;
    options.silence_limit = app.timings->remote_backup_silence_limit;
    // The archive's marker is the line's last word.
    options.limits = gateway::report_output_limits;
    return options;
}

// The text of one output stream as the failure texts show it.
std::string trimmed_output(std::string_view bytes) {
    return std::string(trim_white_space(utf8::with_replacements(bytes)));
}

// The download's own texts, in the words of a backup mirror.
std::string mirror_failure_text(const std::string& error, std::string_view remote_path, const fs::path& mirror) {
    const std::string remote(remote_path);
    const std::string local = mirror.string();
    struct Mapping {
        std::string from, to;
    };
    const Mapping mappings[] = {
        {"failed to download remote file '" + remote + "': ", "failed to download remote backup '" + remote + "': "},
        {"failed to create local file '" + local + "': ",
         "failed to create local backup mirror '" + path_text(mirror) + "': "},
        {"failed to write local file '" + local + "': ",
         "failed to write local backup mirror '" + path_text(mirror) + "': "},
    };
    for (const auto& mapping : mappings) {
        if (error.starts_with(mapping.from)) return mapping.to + error.substr(mapping.from.size());
    }
    return "failed to download remote backup '" + remote + "': " + error;
}

struct LocalArchive {
    std::string file_name;
    fs::path path;
};

// The rule on the name, the scope folder, and an entry at that path.
Result<LocalArchive> existing_local_archive(const AppHandle& app, std::string_view requested_name,
                                            const std::optional<BackupScopeRequest>& scope) {
    auto name = validate_backup_file_name(requested_name);
    if (!name) return std::move(name).take_error();
    auto dir = resolve_backup_dir(app, scope_of(scope));
    if (!dir) return std::move(dir).take_error();
    fs::path path = *dir / *name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail("backup file '" + path_text(path) + "' was not found.");
    return LocalArchive{std::move(*name), std::move(path)};
}

// Defines process_start PID, which prints when the process PID started, as
// the system counts it (from /proc, or from ps where there is none), and
// nothing when no such process runs; a zombie has ended already. A restore
// writes its shell's start into its staging folder: a process id alone names
// a process that was killed and not yet reaped, or one that came later under
// the same id, as the restore still at work.
constexpr std::string_view process_start_function =
    "process_start() { "
    "case $1 in ''|*[!0-9]*) return 0 ;; esac; "
    "if [ -r \"/proc/$$/stat\" ]; then "
    "stat=$(cat \"/proc/$1/stat\" 2>/dev/null) || return 0; "
    "set -f; set -- ${stat##*) }; set +f; "
    "case $1 in Z|X|x) return 0 ;; esac; "
    "shift 19; printf '%s\\n' \"$1\"; "
    "else "
    "state=$(ps -o stat= -p \"$1\" 2>/dev/null) || return 0; "
    "case $state in ''|Z*) return 0 ;; esac; "
    "ps -o lstart= -p \"$1\" 2>/dev/null; fi; }";

// The sh script that finishes what killed backups and restores left (see
// repair_interrupted_backup_work): staging folders
// ~/.quorvane_restore.<pid>.XXXXXX and partial archives
// .quorvane_backup.<pid>.XXXXXX in the folders given as its arguments, each
// named after the shell that made it, so one whose maker still runs is left
// alone: for a staging folder, the process of that id that started when its
// `owner` file says (a folder without one, of an earlier restore or made a
// moment ago, by the id alone). Partial archives of the earlier unnamed form
// are removed too. A staging folder without its `safe_copy` file was never
// swapped in and goes; with it, the restore had passed its checks and is
// finished: whatever stands in the data folder's place moves aside (to the
// safety copy named there while the swap had not begun, else to a new
// ~/.quorvane_old_XXXXXX), the restored folder takes its place, and the
// safety copy's backups folder moves into it. Nothing fails the caller: a
// step that fails leaves its folder for the next time.
const std::string& repair_leftovers_script() {
    static const std::string script =
        std::string(process_start_function) +
        "; [ -n \"$HOME\" ] || exit 0; umask 077; data=\"$HOME/.quorvane\"; "
        "for stage in \"$HOME\"/.quorvane_restore.*; do "
        "[ -d \"$stage\" ] && [ ! -L \"$stage\" ] || continue; "
        "owner=${stage##*/.quorvane_restore.}; owner=${owner%%.*}; "
        "case $owner in \"\"|*[!0-9]*) continue ;; esac; "
        "started=; [ -f \"$stage/owner\" ] && started=$(cat \"$stage/owner\" 2>/dev/null); "
        "if [ -n \"$started\" ]; then [ \"$(process_start \"$owner\")\" = \"$started\" ] && continue; "
        "elif kill -0 \"$owner\" 2>/dev/null; then continue; fi; "
        "if [ ! -f \"$stage/safe_copy\" ]; then rm -rf \"$stage\"; continue; fi; "
        "safe=$(cat \"$stage/safe_copy\") || continue; "
        "case $safe in */*) continue ;; .quorvane_old_?*) safe=\"$HOME/$safe\" ;; *) continue ;; esac; "
        "if [ -d \"$stage/.quorvane\" ]; then "
        "if [ -e \"$data\" ] || [ -L \"$data\" ]; then "
        "if [ -e \"$safe\" ] || [ -L \"$safe\" ]; then "
        "aside=$(mktemp -d \"$HOME/.quorvane_old_XXXXXX\") && mv \"$data\" \"$aside/.quorvane\" || continue; "
        "else mv \"$data\" \"$safe\" || continue; fi; fi; "
        "mv \"$stage/.quorvane\" \"$data\" || continue; fi; "
        "if [ -d \"$safe/backups\" ] && [ -d \"$data\" ]; then "
        "rm -rf \"$data/backups\" && mv \"$safe/backups\" \"$data/backups\" || continue; fi; "
        "rm -rf \"$stage\"; done; "
        "for folder do for partial in \"$folder\"/.quorvane_backup.*; do "
        "[ -f \"$partial\" ] && [ ! -L \"$partial\" ] || continue; "
        "rest=${partial##*/.quorvane_backup.}; "
        "case $rest in \?\?\?\?\?\?) ;; "
        "*.*) owner=${rest%%.*}; case $owner in \"\"|*[!0-9]*) continue ;; esac; "
        "if kill -0 \"$owner\" 2>/dev/null; then continue; fi ;; "
        "*) continue ;; esac; "
        "rm -f \"$partial\"; done; done";
    return script;
}

// Defines links_stay_inside FOLDER, the restore script's check that every
// link below FOLDER stays inside it: a symbolic link once followed (a
// relative target whose folder, resolved with every link on the way, lies
// inside), and every name of a file with several (a hard link).
constexpr std::string_view links_stay_inside_function =
    "links_stay_inside() { find \"$1\" -type l -exec sh -c '"
    "root=$(cd -P \"$1\" && pwd -P) || exit 1; shift; "
    "for link do target=$(readlink \"$link\" && echo .) || exit 1; target=${target%?.}; "
    "case $target in /* | *\"\n\"*) exit 1 ;; esac; "
    "dir=${link%/*}; case $target in */*) dir=$dir/${target%/*} ;; esac; "
    "dir=$(cd -P \"$dir\" 2>/dev/null && pwd -P) || exit 1; "
    "if [ \"${target##*/}\" = .. ]; then dir=${dir%/*}; fi; "
    "case $dir/ in \"$root\"/*) ;; *) exit 1 ;; esac; done' sh \"$1\" {} + && "
    "find \"$1\" -type f -links +1 -exec sh -c 'root=$1; shift; "
    "for file do links=$(ls -ld \"$file\" | awk \"{ print \\$2; exit }\"); "
    "inode=$(ls -di \"$file\" | awk \"{ print \\$1; exit }\"); "
    "names=$(find \"$root\" -inum \"$inode\" -exec printf . \\; | wc -c); "
    "[ \"$((names))\" -ge \"$links\" ] || exit 1; done' sh \"$1\" {} +; }";

}  // namespace

// ---- Local ----

Result<std::string> run_backup_restore_script_in(const fs::path& scripts_root, const fs::path& backup_dir,
                                                 std::string_view script_name,
                                                 const std::vector<std::string>& arguments, const Timings& timings) {
    const std::string target = gateway::normalize_target_os(gateway::local_target_os);
    fs::path script = scripts_root / "backup_restore" / target /
                      (std::string(script_name) + "." + std::string(gateway::script_extension(target)));
    struct stat info {};
    if (!scripts_root.is_absolute() || ::stat(script.c_str(), &info) != 0) {
        return fail("missing backup/restore script '" + std::string(script_name) + "' for target '" + target + "'");
    }

    platform::ProcessRequest request;
    request.argv = {"sh", script.string()};
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.env.emplace_back("BACKUP_DIR", backup_dir.string());
    request.timeout = timings.backup_script_timeout;
    request.output_limit = log_output_limit;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run backup script '" + path_text(script) + "': " + outcome.error());

    std::string output = trimmed_output(outcome->stdout_text);
    std::string errors = trimmed_output(outcome->stderr_text);
    if (!errors.empty()) output += (output.empty() ? "" : "\n") + errors;

    const std::string named = "backup/restore script '" + path_text(script) + "'";
    if (outcome->timed_out) {
        std::string text = named + " did not finish within " + duration_text(timings.backup_script_timeout);
        return fail(output.empty() ? text : text + ". " + output);
    }
    if (outcome->succeeded()) return output;
    std::string code = outcome->exit_code ? std::to_string(*outcome->exit_code) : "unknown";
    std::string text = named + " failed (exit code: " + code + ")";
    return fail(output.empty() ? text : text + ". " + output);
}

void repair_interrupted_backup_work(const std::optional<fs::path>& backups_root, const Timings& timings) {
    platform::ProcessRequest request;
    request.argv = {"sh", "-c", repair_leftovers_script(), "sh"};
    std::error_code ignored;
    if (backups_root) {
        for (const auto& scope : fs::directory_iterator(*backups_root, ignored)) {
            if (scope.is_directory(ignored)) request.argv.push_back(scope.path().string());
        }
    }
    request.timeout = timings.backup_script_timeout;
    (void)platform::run_process(request);
}

Result<std::string> run_backup_restore_script(const AppHandle& app, std::optional<std::string_view> instance_id,
                                              std::string_view script_name, const std::vector<std::string>& arguments) {
    auto dir = resolve_backup_dir(app, instance_id);
    if (!dir) return std::move(dir).take_error();
    return run_backup_restore_script_in(gateway::scripts_root(app), *dir, script_name, arguments, *app.timings);
}

Result<CreateQuorvaneBackupResponse> create_quorvane_backup_impl(const AppHandle& app,
                                                                 std::optional<std::string_view> instance_id) {
    auto dir = resolve_backup_dir(app, instance_id);
    if (!dir) return std::move(dir).take_error();
    repair_interrupted_backup_work(dir->parent_path(), *app.timings);
    auto before = scan_backup_dir(*dir);
    if (!before) return std::move(before).take_error();
    std::set<std::string> earlier;
    for (const auto& item : *before) earlier.insert(item.file_name);

    auto ran = run_backup_restore_script(app, instance_id, backup_script_name, {});
    if (!ran) return std::move(ran).take_error();

    auto listing = list_quorvane_backups_impl(app, instance_id);
    if (!listing) return std::move(listing).take_error();
    // Only an archive the script has just made is the answer: an older one
    // reported as new would pass a failed backup off as a success.
    for (auto& item : listing->backups) {
        if (earlier.contains(item.file_name)) continue;
        return CreateQuorvaneBackupResponse{std::move(listing->backup_dir), std::move(item),
                                            "Backup completed successfully.", std::nullopt};
    }
    return fail("backup script completed but no backup file was found");
}

Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup_impl(const AppHandle& app,
                                                                 const DeleteQuorvaneBackupRequest& request) {
    auto archive = existing_local_archive(app, request.file_name, request.backup_scope);
    if (!archive) return std::move(archive).take_error();
    // unlink, not remove: a folder that carries an archive's name is refused, never emptied away.
    if (::unlink(archive->path.c_str()) != 0) {
        return fail("failed to delete backup file '" + path_text(archive->path) +
                    "': " + std::generic_category().message(errno));
    }
    return DeleteQuorvaneBackupResponse{true, std::move(archive->file_name), "Backup deleted successfully."};
}

Result<RestoreQuorvaneBackupResponse> restore_quorvane_backup_impl(const AppHandle& app,
                                                                   const RestoreQuorvaneBackupRequest& request) {
    auto archive = existing_local_archive(app, request.file_name, request.backup_scope);
    if (!archive) return std::move(archive).take_error();
    repair_interrupted_backup_work(archive->path.parent_path().parent_path(), *app.timings);
    auto ran =
        run_backup_restore_script(app, scope_of(request.backup_scope), restore_script_name, {archive->path.string()});
    if (!ran) return std::move(ran).take_error();
    return RestoreQuorvaneBackupResponse{true, std::move(archive->file_name), "Backup restored successfully."};
}

// ---- Remote ----

// Run by sh whatever the user's login shell: zsh, the default on macOS, ends
// the whole line at a pattern that matches nothing.
std::string remote_backup_repair_command() {
    return "sh -c " + gateway::shell_single_quote(repair_leftovers_script()) + " sh \"$HOME/.quorvane/backups\"";
}

std::string remote_backup_create_command() {
    return joined_statements({
        "BACKUP_DIR=\"$HOME/.quorvane/backups\"",
        "DATA_DIR=\"$HOME/.quorvane\"",
        // First, since a restore cut short may have left no data folder.
        remote_backup_repair_command(),
        "if ! command -v tar >/dev/null 2>&1; then echo 'tar is required' >&2; exit 1; fi",
        // Before the backups folder is made, which would make the data folder too.
        "if [ ! -d \"$DATA_DIR\" ]; then echo \"Quorvane data directory not found: $DATA_DIR\" >&2; exit 1; fi",
        "umask 077",
        "if ! { mkdir -p \"$BACKUP_DIR\" && chmod 700 \"$BACKUP_DIR\"; }; then exit 1; fi",
        "TS=$(date +%Y%m%d_%H%M%S)",
        "FILE=\"$BACKUP_DIR/quorvane_full_backup_${TS}.tar.gz\"",
        // Two backups within one second must not write over each other.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement, split over two lines.
        "while [ -e \"$FILE\" ]; do sleep 1; TS=$(date +%Y%m%d_%H%M%S); "
        "FILE=\"$BACKUP_DIR/quorvane_full_backup_${TS}.tar.gz\"; done",
        // The archive takes its name only once it is whole, as the local script does.
        "if ! PARTIAL=$(mktemp \"$BACKUP_DIR/.quorvane_backup.$$.XXXXXX\"); then "
        "echo \"failed to create a file in $BACKUP_DIR\" >&2; exit 1; fi",
        "trap 'rm -f \"$PARTIAL\"' EXIT",
        "trap 'exit 1' HUP INT TERM PIPE",
        stop_gateway_statement(),
        // The backups folder stays out, or every archive would hold all earlier ones.
        "tar --exclude='.quorvane/*.sock' --exclude='.quorvane/*.pid' --exclude='.quorvane/cache/*' "
        "--exclude='.quorvane/backups' -czf \"$PARTIAL\" -C \"$HOME\" .quorvane </dev/null",
        "TAR_STATUS=$?",
        start_gateway_statement(),
        "if [ \"$TAR_STATUS\" -ne 0 ]; then exit \"$TAR_STATUS\"; fi",
        "chmod 600 \"$PARTIAL\" || exit 1",
        "mv \"$PARTIAL\" \"$FILE\" || exit 1",
        "printf '__BACKUP_FILE__%s\\n' \"$FILE\"",
    });
}

std::string remote_backup_delete_command(std::string_view file_name) {
    return joined_statements({
        remote_archive_assignment("BACKUP_FILE", "$HOME/.quorvane/backups", file_name),
        "if [ ! -f \"$BACKUP_FILE\" ]; then echo \"backup file not found: $BACKUP_FILE\" >&2; exit 1; fi",
        "rm -f \"$BACKUP_FILE\"",
    });
}

std::string remote_backup_restore_command(std::string_view file_name) {
    const std::string start = start_gateway_statement();
    return joined_statements({
        remote_archive_assignment("BACKUP_FILE", "$HOME/.quorvane/backups", file_name),
        "DATA_DIR=\"$HOME/.quorvane\"",
        // First, since the archive lies in the data folder that a restore cut short may have left aside.
        remote_backup_repair_command(),
        "if ! command -v tar >/dev/null 2>&1; then echo 'tar is required for restore' >&2; exit 1; fi",
        "if [ ! -f \"$BACKUP_FILE\" ]; then echo \"Backup file not found: $BACKUP_FILE\" >&2; exit 1; fi",
        // Every member must lie in .quorvane, listed as stored (-P keeps a
        // leading '/'), and no link may lead out of it, before anything is
        // stopped or moved: an archive made elsewhere must not write
        // ~/.ssh/authorized_keys, now or through a later write of the gateway's.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement, split over two lines.
        "if ! MEMBERS=$(tar -tzPf \"$BACKUP_FILE\" </dev/null); then "
        "echo 'Failed to extract backup archive.' >&2; exit 1; fi",
        "if printf '%s\\n' \"$MEMBERS\" | grep -v -e '^\\.quorvane$' -e '^\\.quorvane/' | grep -q . || "
        "printf '%s\\n' \"$MEMBERS\" | grep -q -e '/\\.\\./' -e '/\\.\\.$'; then "
        "echo 'refusing backup archive: it holds entries outside .quorvane' >&2; exit 1; fi",
        "umask 077",
        // Extracted beside the data folder first: a broken archive never touches it.
        "if ! STAGE=$(mktemp -d \"$HOME/.quorvane_restore.$$.XXXXXX\"); then "
        "echo 'failed to create a staging folder for the restore' >&2; exit 1; fi",
        std::string(process_start_function),
        // Who the repair of a later step must take for this restore while it runs.
        "process_start $$ >\"$STAGE/owner\" || true",
        "trap 'if [ ! -f \"$STAGE/safe_copy\" ]; then rm -rf \"$STAGE\"; fi' EXIT",
        "trap 'exit 1' HUP INT TERM PIPE",
        "if ! tar -xzpf \"$BACKUP_FILE\" -C \"$STAGE\" .quorvane </dev/null || [ ! -d \"$STAGE/.quorvane\" ] || "
        "[ -L \"$STAGE/.quorvane\" ]; then echo 'Failed to extract backup archive.' >&2; exit 1; fi",
        std::string(links_stay_inside_function),
        "if ! links_stay_inside \"$STAGE/.quorvane\"; then "
        "echo 'refusing backup archive: it holds links that lead outside .quorvane' >&2; exit 1; fi",
        "SAFE_BAK=\"$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)\"",
        "while [ -e \"$SAFE_BAK\" ]; do sleep 1; SAFE_BAK=\"$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)\"; done",
        stop_gateway_statement(),
        // From here on a restore cut short is finished by the next backup, restore or start; one given
        // up while the gateway stopped leaves the data folder as it was.
        "if ! printf '%s\\n' \"${SAFE_BAK##*/}\" > \"$STAGE/safe_copy\"; then " + start +
            "; echo 'failed to prepare the restore' >&2; exit 1; fi",
        "MOVED_OLD=0",
        "if [ -d \"$DATA_DIR\" ]; then if mv \"$DATA_DIR\" \"$SAFE_BAK\"; then MOVED_OLD=1; else rm -rf \"$STAGE\"; " +
            start + "; echo \"failed to move $DATA_DIR aside\" >&2; exit 1; fi; fi",
        "if ! mv \"$STAGE/.quorvane\" \"$DATA_DIR\"; then if [ \"$MOVED_OLD\" -eq 1 ]; then mv \"$SAFE_BAK\" \"$DATA_DIR\"; "
        "fi; rm -rf \"$STAGE\"; " +
            start + "; echo 'failed to put the restored data folder in place' >&2; exit 1; fi",
        // The host's archives stay listed: the current backups folder moves into the restored data folder.
        "if [ \"$MOVED_OLD\" -eq 1 ] && [ -d \"$SAFE_BAK/backups\" ]; then rm -rf \"$DATA_DIR/backups\"; "
        "if ! mv \"$SAFE_BAK/backups\" \"$DATA_DIR/backups\"; then " +
            start + "; echo \"restored, but the backups folder stayed in $SAFE_BAK/backups\" >&2; exit 1; fi; fi",
        "rm -rf \"$STAGE\"",
        repair_and_start_gateway_statement(),
    });
}

std::optional<std::string> parse_remote_backup_file_path(std::string_view output) {
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with(marker_prefix)) continue;
        std::string_view rest = trim_white_space(line.substr(marker_prefix.size()));
        if (rest.empty()) return std::nullopt;
        return std::string(rest);
    }
    return std::nullopt;
}

Result<fs::path> download_remote_backup_to_local(const AppHandle& app, gateway::SshSession& session,
                                                 std::string_view remote_path,
                                                 std::optional<std::string_view> instance_id) {
    std::string_view trimmed = remote_path;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::size_t slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        return fail("invalid remote backup path '" + std::string(remote_path) + "'");
    }
    auto name = validate_backup_file_name(last);
    if (!name) return std::move(name).take_error();
    auto dir = resolve_backup_dir(app, instance_id);
    if (!dir) return std::move(dir).take_error();
    fs::path mirror = *dir / *name;
    auto downloaded = gateway::download_remote_file(session, remote_path, mirror);
    if (!downloaded) return fail(mirror_failure_text(downloaded.error(), remote_path, mirror));
    return mirror;
}

Result<CreateQuorvaneBackupResponse> create_remote_backup(const AppHandle& app,
                                                          const CreateQuorvaneBackupRequest& request) {
    auto session = gateway::open_ssh_session(*request.remote, gateway::default_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    auto capture =
        gateway::ssh_exec_streamed(*session, remote_backup_create_command(), {}, archive_stream_options(app));
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        return fail(exit_status_failure("create remote backup", capture->exit_status, capture->stderr_text));
    }

    std::optional<std::string> marker = parse_remote_backup_file_path(capture->stdout_text);
    std::optional<Result<fs::path>> mirror;
    if (marker) {
        mirror.emplace(download_remote_backup_to_local(app, *session, *marker, scope_of(request.backup_scope)));
    }

    auto listing = list_remote_backups_impl(*request.remote);
    if (!listing) return std::move(listing).take_error();
    const QuorvaneBackupItem* made = listing->backups.empty() ? nullptr : &listing->backups.front();
    // The archive the line reported is the answer, not merely the newest one.
    if (marker) {
        made = nullptr;
        for (const auto& item : listing->backups) {
            if (item.file_path == *marker) made = &item;
        }
    }
    if (!made) return fail("backup completed but no remote backup file was found");

    CreateQuorvaneBackupResponse response{listing->backup_dir, *made, "Remote backup completed successfully.",
                                          std::nullopt};
    if (mirror && *mirror) {
        response.local_mirror_path = path_text(**mirror);
        response.message =
            "Remote backup completed successfully. Local mirror saved to: " + *response.local_mirror_path;
    } else if (mirror) {
        response.message =
            "Remote backup completed successfully, but downloading the local mirror failed: " + mirror->error();
    }
    return response;
}

Result<DeleteQuorvaneBackupResponse> delete_remote_backup(const AppHandle&,
                                                          const DeleteQuorvaneBackupRequest& request) {
    auto name = validate_backup_file_name(request.file_name);
    if (!name) return std::move(name).take_error();
    auto session = gateway::open_ssh_session(*request.remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_capture(*session, remote_backup_delete_command(*name));
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        return fail(exit_status_failure("delete remote Quorvane backup", capture->exit_status, capture->stderr_text));
    }
    return DeleteQuorvaneBackupResponse{true, std::move(*name), "Remote backup deleted successfully."};
}

Result<RestoreQuorvaneBackupResponse> restore_remote_backup(const AppHandle& app,
                                                            const RestoreQuorvaneBackupRequest& request) {
    auto name = validate_backup_file_name(request.file_name);
    if (!name) return std::move(name).take_error();
    auto session = gateway::open_ssh_session(*request.remote, gateway::default_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    auto capture =
        gateway::ssh_exec_streamed(*session, remote_backup_restore_command(*name), {}, archive_stream_options(app));
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) {
        return fail(exit_status_failure("restore remote Quorvane backup", capture->exit_status, capture->stderr_text));
    }
    return RestoreQuorvaneBackupResponse{true, std::move(*name), "Remote backup restored successfully."};
}

// ---- Commands ----

Result<CreateQuorvaneBackupResponse> create_quorvane_backup(const AppHandle& app,
                                                            const std::optional<CreateQuorvaneBackupRequest>& request) {
    if (request && request->remote) return create_remote_backup(app, *request);
    return create_quorvane_backup_impl(app, request ? scope_of(request->backup_scope) : std::nullopt);
}

Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup(const AppHandle& app,
                                                            const DeleteQuorvaneBackupRequest& request) {
    if (request.remote) return delete_remote_backup(app, request);
    return delete_quorvane_backup_impl(app, request);
}

Result<RestoreQuorvaneBackupResponse> restore_quorvane_backup(const AppHandle& app,
                                                              const RestoreQuorvaneBackupRequest& request) {
    if (request.remote) return restore_remote_backup(app, request);
    return restore_quorvane_backup_impl(app, request);
}

}  // namespace qa::lifecycle
