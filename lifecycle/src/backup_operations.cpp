/*
 * Creates, deletes and restores Quorvane backups, on this machine or on a host reached over SSH;
 * the three command functions at the end choose the side by whether the request names a remote.
 * Local work resolves a backup folder and runs shell scripts as child processes. Remote create and
 * restore pack the scripts into one shell line, send it over a session and read its output and
 * exit status, while remote delete sends a short line of its own. Create and restore run a repair
 * script before the main one, and file names from a request are validated before they become part
 * of a path or a command. Failures travel back as Result values, but a failed repair does not stop
 * the work that follows it.
 */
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
#include "qa/gateway/tool_search_path.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

// A line of script output that starts with this word carries the path of the archive just made;
// parse_remote_backup_file_path looks for it.
constexpr std::string_view marker_prefix = "__BACKUP_FILE__";

// The view borrows the request's string, so the request must outlive every use of the result. No
// scope stays nullopt, which resolve_backup_dir receives as it is.
std::optional<std::string_view> scope_of(const std::optional<BackupScopeRequest>& scope) {
    if (!scope) return std::nullopt;
    return std::string_view(scope->instance_id);
}

// Gives one line with "; " between statements: "a", "b" and "c" become "a; b; c". A later
// statement runs even when an earlier one fails, so a statement that must stop the line has to
// exit by itself.
std::string joined_statements(std::initializer_list<std::string> statements) {
    std::string line;
    for (const auto& statement : statements) {
        if (!line.empty()) line += "; ";
        line += statement;
    }
    return line;
}

// The host's backup folder as its shell reads it, $HOME expanded.
constexpr std::string_view remote_backups_folder = "$HOME/.quorvane/backups";

// The host's backup folder followed by the name as one single-quoted word:
// the shell expands $HOME and interprets nothing of the name.
std::string remote_archive_word(std::string_view file_name) {
    return "\"" + std::string(remote_backups_folder) + "/\"" + gateway::shell_single_quote(file_name);
}

// The step completes the sentence "failed to ...", so callers pass a bare verb phrase such as
// "create remote backup".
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

// The session is handed back together with the output so that a caller can go on using the same
// connection, as the mirror download does after a remote backup.
struct RemoteScriptRun {
    gateway::SshSession session;
    std::string stdout_text;
};

// Runs a line of the remote scripts (`command`) on a session of its own, kept
// for what follows: "failed to STEP (exit code: N): STDERR" when it fails.
Result<RemoteScriptRun> run_remote_script_line(const AppHandle& app,
                                               const gateway::RemoteQuorvaneConnectionRequest& remote,
                                               Result<std::string> command, std::string_view step) {
    // The command arrives as a Result so that callers can pass a builder's return value straight
    // in; a script that could not be read is reported here, before a connection is opened.
    if (!command) return std::move(command).take_error();
    auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_streamed(*session, *command, {}, archive_stream_options(app));
    if (!capture) return std::move(capture).take_error();
    // A command that ran but ended with a non-zero status is still a successful capture, so the
    // status needs its own check. The session is dropped on this way out.
    if (capture->exit_status != 0) {
        return fail(exit_status_failure(step, capture->exit_status, capture->stderr_text));
    }
    return RemoteScriptRun{std::move(*session), std::move(capture->stdout_text)};
}

// The text of one output stream as the failure texts show it.
std::string trimmed_output(std::string_view bytes) {
    // Bytes that are not valid UTF-8 are replaced before trimming, so the result can be joined to
    // messages whatever a script printed.
    return std::string(trim_white_space(utf8::with_replacements(bytes)));
}

// The download's own texts, in the words of a backup mirror.
std::string mirror_failure_text(const std::string& error, std::string_view remote_path, const fs::path& mirror) {
    // Swaps a known opening of the downloader's message and keeps the cause after it: "failed to
    // download remote file '/b/x': timed out" becomes "failed to download remote backup '/b/x':
    // timed out". The openings must match the downloader's wording exactly. The local ones are
    // matched with mirror.string() but rewritten with path_text, the form used in messages.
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
    // An unfamiliar message is kept whole behind the general opening, so a change in the
    // downloader's wording costs only some repetition and not the cause.
    return "failed to download remote backup '" + remote + "': " + error;
}

// The validated name goes into the response, and the full path is what delete and restore act on.
struct LocalArchive {
    std::string file_name;
    fs::path path;
};

// The rule on the name, the scope folder, and an entry at that path.
Result<LocalArchive> existing_local_archive(const AppHandle& app, std::string_view requested_name,
                                            const std::optional<BackupScopeRequest>& scope) {
    // The name has to pass validation before it is joined to the folder, since the joined path is
    // later unlinked or given to the restore script.
    auto name = validate_backup_file_name(requested_name);
    if (!name) return std::move(name).take_error();
    auto dir = resolve_backup_dir(app, scope_of(scope));
    if (!dir) return std::move(dir).take_error();
    fs::path path = *dir / *name;
    // stat follows symbolic links, so a link whose target is gone counts as not found, and so does
    // any other stat failure. A folder of that name passes this check.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail("backup file '" + path_text(path) + "' was not found.");
    return LocalArchive{std::move(*name), std::move(path)};
}

// The files the backup scripts share, which each sources from its own folder.
constexpr std::string_view shared_script_name = "backup_common";
constexpr std::string_view tool_path_script_name = "gateway_tool_path";

// <scripts root>/backup_restore/<this machine's target>/<name>.sh, when an
// entry is there.
std::optional<fs::path> local_backup_script(const fs::path& scripts_root, std::string_view script_name) {
    const std::string target = gateway::normalize_target_os(gateway::local_target_os);
    fs::path script = scripts_root / "backup_restore" / target /
                      (std::string(script_name) + "." + std::string(gateway::script_extension(target)));
    // A relative scripts root is refused, so the script found never depends on the current working
    // directory.
    struct stat info {};
    if (!scripts_root.is_absolute() || ::stat(script.c_str(), &info) != 0) return std::nullopt;
    return script;
}

// A script a host runs after the repair: its name, the variables set for it
// and its arguments, as shell words.
struct RemoteRun {
    std::string_view script_name;
    std::string environment;
    std::string arguments;
};

// One command line that runs the backup scripts on a host, through sh
// whatever the login shell (zsh, the default on macOS, ends a line at a
// pattern that matches nothing). The scripts come from backup_restore/common,
// since the same ones serve every system and the host's is not asked; they
// are written into a private folder (mktemp -d) from quoted here-documents,
// so nothing in them is expanded. The repair runs first, over the host's
// backup folder, then `run`, whose status is the line's. The folder goes on
// every way out that the shell lives to see, a run given up included (it is
// ended with TERM first).
Result<std::string> remote_backup_line(const fs::path& scripts_root, const std::optional<RemoteRun>& run) {
    // The private folder is made before the EXIT trap that removes it, and the signal trap turns a
    // signal into an ordinary exit so that the EXIT trap runs then too. If mktemp fails, the line
    // ends with status 1 before anything is written. umask 077 keeps the files written afterwards
    // readable by their owner alone.
    std::string text =
        "umask 077\n"
        "dir=$(mktemp -d /tmp/quorvane-assistant-backup-XXXXXXXXXX) || exit 1\n"
        "trap 'rm -rf \"$dir\"' EXIT\n"
        "trap 'exit 1' HUP INT TERM PIPE\n";
    // The two shared files go along on every run because the scripts source them from their own
    // folder, which on the host is the temporary one.
    std::vector<std::string_view> names{shared_script_name, tool_path_script_name, repair_script_name};
    if (run) names.push_back(run->script_name);
    for (std::string_view name : names) {
        const std::string file = std::string(name) + ".sh";
        const fs::path path = scripts_root / "backup_restore" / "common" / file;
        // Scripts are read at the time the line is built, so one that cannot be read fails the
        // whole command before the host is contacted.
        auto script = read_script_text(path);
        if (!script) return fail("failed to read backup/restore script '" + path_text(path) + "': " + script.error());
        text += heredoc_write_command("\"$dir/" + file + "\"", *script,
                                      heredoc_marker("__QUORVANE_BACKUP_SCRIPT__", *script));
    }
    // Nothing tests the repair's status, so a run that follows goes ahead even if the repair
    // failed. Without a run, the repair is the last command and its status becomes the line's.
    // Input comes from /dev/null so that a script cannot wait on the session's input.
    text += "sh \"$dir/" + std::string(repair_script_name) + ".sh\" \"" + std::string(remote_backups_folder) +
            "\" </dev/null\n";
    if (run) {
        // The variables stand directly before sh and so apply to that one script only, as in
        // BACKUP_DIR="$HOME/.quorvane/backups" sh "$dir/NAME.sh" </dev/null. Environment and
        // arguments are inserted as shell text, so the caller must have quoted them already.
        if (!run->environment.empty()) text += run->environment + " ";
        text += "sh \"$dir/" + std::string(run->script_name) + ".sh\"";
        if (!run->arguments.empty()) text += " " + run->arguments;
        text += " </dev/null\n";
    }
    // Quoting the whole text as one word keeps the login shell from expanding $HOME or $dir; the
    // inner sh does that.
    return "sh -c " + gateway::shell_single_quote(text);
}

}  // namespace

// ---- Local ----

Result<std::string> run_backup_restore_script_in(const fs::path& scripts_root, const fs::path& backup_dir,
                                                 std::string_view script_name,
                                                 const std::vector<std::string>& arguments, const Timings& timings) {
    auto found = local_backup_script(scripts_root, script_name);
    if (!found) {
        return fail("missing backup/restore script '" + std::string(script_name) + "' for target '" +
                    gateway::normalize_target_os(gateway::local_target_os) + "'");
    }
    const fs::path& script = *found;

    platform::ProcessRequest request;
    request.argv = {"sh", script.string()};
    // Arguments go into argv one by one with no shell parsing them, so paths with spaces need no
    // quoting here, unlike on the remote side.
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.env.emplace_back("BACKUP_DIR", backup_dir.string());
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.timeout = timings.backup_script_timeout;
    request.output_limit = log_output_limit;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run backup script '" + path_text(script) + "': " + outcome.error());

    std::string output = trimmed_output(outcome->stdout_text);
    std::string errors = trimmed_output(outcome->stderr_text);
    // Standard error follows standard output on a new line: "done" and "warn" give "done\nwarn",
    // while "warn" alone gets no leading newline.
    if (!errors.empty()) output += (output.empty() ? "" : "\n") + errors;

    const std::string named = "backup/restore script '" + path_text(script) + "'";
    // The timeout is tested before the exit status, so a script that was stopped is reported with
    // the time it was allowed rather than as an ordinary failure.
    if (outcome->timed_out) {
        std::string text = named + " did not finish within " + duration_text(timings.backup_script_timeout);
        return fail(output.empty() ? text : text + ". " + output);
    }
    if (outcome->succeeded()) return output;
    // A process may end without an exit code, and the message then says "unknown" in its place.
    std::string code = outcome->exit_code ? std::to_string(*outcome->exit_code) : "unknown";
    std::string text = named + " failed (exit code: " + code + ")";
    return fail(output.empty() ? text : text + ". " + output);
}

// Passes the folders directly under the root to the repair script as arguments, one per scope
// folder. This is best effort: a missing script, an unreadable root or a failed run is not
// reported, so callers cannot learn from it whether anything was repaired.
void repair_interrupted_backup_work(const fs::path& scripts_root, const std::optional<fs::path>& backups_root,
                                    const Timings& timings) {
    auto script = local_backup_script(scripts_root, repair_script_name);
    if (!script) return;
    platform::ProcessRequest request;
    request.argv = {"sh", script->string()};
    request.env.push_back(gateway::quorvane_search_path_variable());
    // With this error code the iterator does not throw when the root cannot be opened, for
    // instance before the first backup; it is then empty and the script runs without folder
    // arguments.
    std::error_code ignored;
    if (backups_root) {
        for (const auto& scope : fs::directory_iterator(*backups_root, ignored)) {
            if (scope.is_directory(ignored)) request.argv.push_back(scope.path().string());
        }
    }
    request.timeout = timings.backup_script_timeout;
    (void)platform::run_process(request);
}

// Fills in the scope's folder and the app's scripts root and timings. The folder is resolved
// first, so a bad scope fails before any script is looked up.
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
    // The parent of the scope's folder is passed, so the repair covers the sibling scopes as well
    // as the one being backed up.
    repair_interrupted_backup_work(gateway::scripts_root(app), dir->parent_path(), *app.timings);
    // The names are taken after the repair and before the script. Anything the repair leaves in
    // the folder therefore counts as earlier and cannot be mistaken for the new archive.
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
        // With earlier names a and b and a listing of c, b, a, the answer is c. The comparison is
        // by name alone, and if several names are new, the first in the listing's order is
        // returned.
        if (earlier.contains(item.file_name)) continue;
        return CreateQuorvaneBackupResponse{std::move(listing->backup_dir), std::move(item),
                                            "Backup completed successfully.", std::nullopt};
    }
    return fail("backup script completed but no backup file was found");
}

Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup_impl(const AppHandle& app,
                                                                 const DeleteQuorvaneBackupRequest& request) {
    // A missing file is reported as not found here, before the unlink is tried.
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
    // Going up twice from the archive gives the folder that holds the scopes: /b/s/x leads to /b.
    // The repair has to finish before the restore script reads the archive.
    repair_interrupted_backup_work(gateway::scripts_root(app), archive->path.parent_path().parent_path(), *app.timings);
    auto ran =
        run_backup_restore_script(app, scope_of(request.backup_scope), restore_script_name, {archive->path.string()});
    if (!ran) return std::move(ran).take_error();
    return RestoreQuorvaneBackupResponse{true, std::move(archive->file_name), "Backup restored successfully."};
}

// ---- Remote ----

Result<std::string> remote_backup_repair_command(const fs::path& scripts_root) {
    // With no run given, the line only repairs, and its exit status is that of the repair script.
    return remote_backup_line(scripts_root, std::nullopt);
}

Result<std::string> remote_backup_create_command(const fs::path& scripts_root) {
    // BACKUP_DIR is set in double quotes so that the host's shell expands $HOME; single quotes
    // would hand the script a literal $HOME.
    return remote_backup_line(
        scripts_root, RemoteRun{backup_script_name, "BACKUP_DIR=\"" + std::string(remote_backups_folder) + "\"", {}});
}

// Needs none of the script files, so it cannot fail to build. For the name x the line starts with
// BACKUP_FILE="$HOME/.quorvane/backups/"'x'. The name is quoted here but not validated;
// delete_remote_backup does that beforehand.
std::string remote_backup_delete_command(std::string_view file_name) {
    return joined_statements({
        "BACKUP_FILE=" + remote_archive_word(file_name),
        "if [ ! -f \"$BACKUP_FILE\" ]; then echo \"backup file not found: $BACKUP_FILE\" >&2; exit 1; fi",
        "rm -f \"$BACKUP_FILE\"",
    });
}

// The restore script gets the archive as its only argument and no BACKUP_DIR. As with delete, the
// caller validates the name first.
Result<std::string> remote_backup_restore_command(const fs::path& scripts_root, std::string_view file_name) {
    return remote_backup_line(scripts_root, RemoteRun{restore_script_name, {}, remote_archive_word(file_name)});
}

// Scans line by line for the marker at the very start of a line: "log\n__BACKUP_FILE__ /b/x\r\n"
// gives "/b/x". The first marked line decides, so a marker with nothing after it gives nullopt
// even if a later line has a path.
std::optional<std::string> parse_remote_backup_file_path(std::string_view output) {
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // The last line may lack a newline; emptying the view then ends the loop after that line
        // has been examined.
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
    // Only the local name is derived from the trimmed form: "/b/x/" gives "x". A lone "/" is kept
    // by the loop, leaves an empty last part and is refused below. The download itself uses the
    // path as it was passed in.
    std::string_view trimmed = remote_path;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::size_t slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        return fail("invalid remote backup path '" + std::string(remote_path) + "'");
    }
    // This name comes from the host's output rather than from the request, so it must pass the
    // same rule before it is joined to a local folder.
    auto name = validate_backup_file_name(last);
    if (!name) return std::move(name).take_error();
    auto dir = resolve_backup_dir(app, instance_id);
    if (!dir) return std::move(dir).take_error();
    // The mirror lands in the scope's own backup folder, under the same name as on the host.
    fs::path mirror = *dir / *name;
    auto downloaded = gateway::download_remote_file(session, remote_path, mirror);
    if (!downloaded) return fail(mirror_failure_text(downloaded.error(), remote_path, mirror));
    return mirror;
}

// Requires request.remote to be set, as create_quorvane_backup checks. The backup scope affects
// only where the local mirror is stored; the folder on the host is fixed.
Result<CreateQuorvaneBackupResponse> create_remote_backup(const AppHandle& app,
                                                          const CreateQuorvaneBackupRequest& request) {
    auto run = run_remote_script_line(app, *request.remote, remote_backup_create_command(gateway::scripts_root(app)),
                                      "create remote backup");
    if (!run) return std::move(run).take_error();

    std::optional<std::string> marker = parse_remote_backup_file_path(run->stdout_text);
    // Three states matter later: empty means no path was reported and no download tried, an error
    // means the download failed, and a value is the mirror's path. A failed download changes only
    // the message, because the archive already exists on the host.
    std::optional<Result<fs::path>> mirror;
    if (marker) {
        mirror.emplace(download_remote_backup_to_local(app, run->session, *marker, scope_of(request.backup_scope)));
    }

    auto listing = list_remote_backups_impl(*request.remote);
    if (!listing) return std::move(listing).take_error();
    // Without a marker the first listed item stands in as the answer, and an empty listing leaves
    // null, which is reported below.
    const QuorvaneBackupItem* made = listing->backups.empty() ? nullptr : &listing->backups.front();
    // The archive the line reported is the answer, not merely the newest one.
    if (marker) {
        // Once a path was reported, the fallback is dropped and only an item with exactly that
        // path will do. If the listing lacks it, the request fails instead of naming another
        // archive.
        made = nullptr;
        for (const auto& item : listing->backups) {
            if (item.file_path == *marker) made = &item;
        }
    }
    if (!made) return fail("backup completed but no remote backup file was found");

    CreateQuorvaneBackupResponse response{listing->backup_dir, *made, "Remote backup completed successfully.",
                                          std::nullopt};
    // The outer test asks whether a download was tried, the inner one whether it succeeded; the
    // else branch below relies on that order to read the error.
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
    // A bad name is refused before a connection is opened. The request's backup scope is not used,
    // since the host has a single backup folder here.
    auto name = validate_backup_file_name(request.file_name);
    if (!name) return std::move(name).take_error();
    auto session = gateway::open_ssh_session(*request.remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_capture(*session, remote_backup_delete_command(*name));
    if (!capture) return std::move(capture).take_error();
    // The missing-file test in the delete command arrives here as status 1, with its explanation
    // in stderr_text.
    if (capture->exit_status != 0) {
        return fail(exit_status_failure("delete remote Quorvane backup", capture->exit_status, capture->stderr_text));
    }
    return DeleteQuorvaneBackupResponse{true, std::move(*name), "Remote backup deleted successfully."};
}

Result<RestoreQuorvaneBackupResponse> restore_remote_backup(const AppHandle& app,
                                                            const RestoreQuorvaneBackupRequest& request) {
    auto name = validate_backup_file_name(request.file_name);
    if (!name) return std::move(name).take_error();
    auto run =
        run_remote_script_line(app, *request.remote, remote_backup_restore_command(gateway::scripts_root(app), *name),
                               "restore remote Quorvane backup");
    if (!run) return std::move(run).take_error();
    return RestoreQuorvaneBackupResponse{true, std::move(*name), "Remote backup restored successfully."};
}

// ---- Commands ----

Result<CreateQuorvaneBackupResponse> create_quorvane_backup(const AppHandle& app,
                                                            const std::optional<CreateQuorvaneBackupRequest>& request) {
    // This check is what lets create_remote_backup dereference the remote without testing it. With
    // no request at all, the backup is local and has no scope.
    if (request && request->remote) return create_remote_backup(app, *request);
    return create_quorvane_backup_impl(app, request ? scope_of(request->backup_scope) : std::nullopt);
}

Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup(const AppHandle& app,
                                                            const DeleteQuorvaneBackupRequest& request) {
    // The remote decides first: when it is set, the local folder is not touched, even if the
    // request also carries a backup scope.
    if (request.remote) return delete_remote_backup(app, request);
    return delete_quorvane_backup_impl(app, request);
}

Result<RestoreQuorvaneBackupResponse> restore_quorvane_backup(const AppHandle& app,
                                                              const RestoreQuorvaneBackupRequest& request) {
    // The remote function dereferences request.remote unconditionally, so it must be reached only
    // through this test.
    if (request.remote) return restore_remote_backup(app, request);
    return restore_quorvane_backup_impl(app, request);
}

}  // namespace qa::lifecycle
