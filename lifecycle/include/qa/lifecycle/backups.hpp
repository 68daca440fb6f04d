// Backups of the gateway's data folder (~/.quorvane): archives listed,
// created, restored and deleted on this machine (one local folder per backup
// scope, the scripts of scripts/backup_restore doing the archiving) or on a
// remote host (its ~/.quorvane/backups, one fixed shell line per operation,
// a new archive mirrored into the request's local scope folder).
//
// Archives hold secrets: every backup folder is 0700 and every archive 0600,
// here and on the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app_handle.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

struct QuorvaneBackupItem {
    static constexpr std::string_view record_name = "QuorvaneBackupItem";

    std::string file_name;
    std::string file_path;
    // Last modification, milliseconds since the epoch; 0 when unknown or before the epoch.
    std::uint64_t created_at_ms = 0;
    std::uint64_t size_bytes = 0;

    template <class V>
    void visit(V& v) {
        v("fileName", file_name);
        v("filePath", file_path);
        v("createdAtMs", created_at_ms);
        v("sizeBytes", size_bytes);
    }
};

struct ListQuorvaneBackupsResponse {
    static constexpr std::string_view record_name = "ListQuorvaneBackupsResponse";

    std::string backup_dir;
    std::vector<QuorvaneBackupItem> backups;

    template <class V>
    void visit(V& v) {
        v("backupDir", backup_dir);
        v("backups", backups);
    }
};

struct CreateQuorvaneBackupResponse {
    static constexpr std::string_view record_name = "CreateQuorvaneBackupResponse";

    std::string backup_dir;
    QuorvaneBackupItem backup;
    std::string message;
    std::optional<std::string> local_mirror_path;

    template <class V>
    void visit(V& v) {
        v("backupDir", backup_dir);
        v("backup", backup);
        v("message", message);
        v("localMirrorPath", local_mirror_path);
    }
};

struct DeleteQuorvaneBackupResponse {
    static constexpr std::string_view record_name = "DeleteQuorvaneBackupResponse";

    bool success = true;
    std::string deleted_file_name;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("success", success);
        v("deletedFileName", deleted_file_name);
        v("message", message);
    }
};

struct RestoreQuorvaneBackupResponse {
    static constexpr std::string_view record_name = "RestoreQuorvaneBackupResponse";

    bool success = true;
    std::string restored_file_name;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("success", success);
        v("restoredFileName", restored_file_name);
        v("message", message);
    }
};

// ---- Folders, names and order ----

// The local folder name of an instance: trimmed (Unicode white space); absent
// or blank is "shared"; A-Z lower-cased, a-z 0-9 '-' '_' kept, every other
// character one '-'; '-' stripped from both ends. Nothing left: "backup scope
// instanceId is invalid".
Result<std::string> backup_scope_id(std::optional<std::string_view> instance_id);

// Where the scope folders lie: `backups` under the development tree when the
// build recorded one and it exists, else under the application's data folder.
// QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR (any non-empty value) makes a
// development build use the data folder too: tests point that at a sandbox and
// never write into the source tree.
Result<std::filesystem::path> backup_base_dir(const AppHandle& app);

// <base>/backups/<scope id>, created when missing (every missing folder 0700;
// `backups` and the scope folder made 0700 also when they exist).
// "failed to create backup directory 'PATH': REASON".
Result<std::filesystem::path> resolve_backup_dir(const AppHandle& app, std::optional<std::string_view> instance_id);
Result<std::filesystem::path> resolve_backup_dir_in(const std::filesystem::path& base,
                                                    std::optional<std::string_view> instance_id);

// The one rule for an archive's name, as the folder holds it: the listings
// show only the names it takes, and restore and deletion act only on those,
// so every name listed can be restored and deleted. Refused: an empty name
// ("backup file name is required"), a control character (check_path_name's
// text), a '/', bytes that are not UTF-8 or a U+FFFD, which a listing shows
// in their place ("invalid backup file name"), and a name that does not end
// with ".tar.gz" byte for byte ("backup file must end with .tar.gz"). Every
// other character passes: blanks anywhere, '\', quotes, '$', '`'. The name
// only ever reaches a path below the backup folder, or a shell as one
// single-quoted word.
Result<void> check_backup_archive_name(std::string_view name);

// The name a request names: as it is where the rule takes it (a listed
// name, blanks before it included), else trimmed and then held to the rule.
Result<std::string> validate_backup_file_name(std::string_view file_name);

// Newest first; equal times by file name, greater first (bytes); stable.
void sort_backups(std::vector<QuorvaneBackupItem>& items);

// The entries of one folder whose names the archive name rule takes and that
// are regular files once links are followed, in backup order. "failed to read
// backup directory 'PATH': REASON".
Result<std::vector<QuorvaneBackupItem>> scan_backup_dir(const std::filesystem::path& dir);

// ---- Listing ----

// The scope's local folder, scanned.
Result<ListQuorvaneBackupsResponse> list_quorvane_backups_impl(const AppHandle& app,
                                                               std::optional<std::string_view> instance_id);

// The line that lists the host's folder: creates it (0700), refuses a `find`
// without -printf with a clear error, and prints one entry of four
// tab-separated fields (name, path, seconds, size), ended by a NUL, per
// regular `.tar.gz` file directly in it.
std::string remote_backup_list_command();

// One entry of that listing: exactly four tab-separated fields, the third a
// number of seconds, the fourth an unsigned size ('+' allowed; both trimmed);
// else nothing. The name and the path are kept as printed.
std::optional<QuorvaneBackupItem> parse_remote_backup_line(std::string_view line);

// The host's folder over a session of its own, the entries whose names the
// archive name rule takes; backupDir "~/.quorvane/backups".
// "failed to list remote backups (exit code: N): STDERR" (or without ": STDERR").
Result<ListQuorvaneBackupsResponse> list_remote_backups_impl(const gateway::RemoteQuorvaneConnectionRequest& remote);

// The command: `remote` lists the host, otherwise the request's scope (or "shared").
Result<ListQuorvaneBackupsResponse> list_quorvane_backups(const AppHandle& app,
                                                          const std::optional<ListQuorvaneBackupsRequest>& request);

// ---- Creation, restore, deletion ----

inline constexpr std::string_view backup_script_name = "backup_quorvane";
inline constexpr std::string_view restore_script_name = "restore_quorvane";
// Finishes what killed backups and restores left (repair_interrupted_backup_work).
inline constexpr std::string_view repair_script_name = "repair_backup_work";

// Runs <scripts root>/backup_restore/<this machine's target>/<name>.sh with
// `sh`, BACKUP_DIR set to the scope folder, empty input, within
// `timings.backup_script_timeout`. Answers the trimmed standard output and
// error (joined by a line feed), or "missing backup/restore script 'NAME'
// for target 'OS'", "failed to run backup script 'PATH': REASON",
// "backup/restore script 'PATH' failed (exit code: N). OUTPUT" (N "unknown"
// after a signal; no ". OUTPUT" without output), "backup/restore script
// 'PATH' did not finish within DURATION".
Result<std::string> run_backup_restore_script(const AppHandle& app, std::optional<std::string_view> instance_id,
                                              std::string_view script_name, const std::vector<std::string>& arguments);
Result<std::string> run_backup_restore_script_in(const std::filesystem::path& scripts_root,
                                                 const std::filesystem::path& backup_dir, std::string_view script_name,
                                                 const std::vector<std::string>& arguments, const Timings& timings);

// What killed backups and restores left, found by the files they name after
// their shell's process (none whose process still runs is touched): a restore
// cut short before it began to swap folders is undone (its staging folder
// ~/.quorvane_restore.<pid>.XXXXXX removed); one cut short after, its archive
// checked, is finished (the restored folder put in place, whatever stood
// there kept aside as ~/.quorvane_old_*, and the safety copy's backups
// folder moved in); and the partial archives .quorvane_backup.<pid>.XXXXXX of
// every scope folder below `backups_root` are removed. The local backup and
// restore and the runtime's start run it first (the remote lines run the same
// script), so no data folder stays missing and no partial archive stays.
// Runs the repair script of `scripts_root` (nothing without one); best
// effort, within `timings.backup_script_timeout`; fails nothing.
void repair_interrupted_backup_work(const std::filesystem::path& scripts_root,
                                    const std::optional<std::filesystem::path>& backups_root, const Timings& timings);

// Local creation: the script's new archive, never an older one ("backup script
// completed but no backup file was found" when it made none).
Result<CreateQuorvaneBackupResponse> create_quorvane_backup_impl(const AppHandle& app,
                                                                 std::optional<std::string_view> instance_id);
// Local deletion and restore of the request's `fileName` in its scope folder:
// "backup file 'PATH' was not found." when there is no such entry.
Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup_impl(const AppHandle& app,
                                                                 const DeleteQuorvaneBackupRequest& request);
Result<RestoreQuorvaneBackupResponse> restore_quorvane_backup_impl(const AppHandle& app,
                                                                   const RestoreQuorvaneBackupRequest& request);

// The remote lines of creation and restore run the shipped scripts
// (backup_restore/common of `scripts_root`, sent inside the line) on the
// host, each after the repair of what killed ones left (as
// repair_interrupted_backup_work does here): creation with BACKUP_DIR the
// host's ~/.quorvane/backups, its marker line the script's last; restore with
// the archive of that folder named `file_name`. "failed to read backup/restore
// script 'PATH': REASON" when a script cannot be read.
Result<std::string> remote_backup_create_command(const std::filesystem::path& scripts_root);
Result<std::string> remote_backup_restore_command(const std::filesystem::path& scripts_root,
                                                  std::string_view file_name);
// The repair alone, for the host's ~/.quorvane/backups: also run by the
// remote runtime's start before anything writes the data folder.
Result<std::string> remote_backup_repair_command(const std::filesystem::path& scripts_root);
std::string remote_backup_delete_command(std::string_view file_name);

// The archive path of the first line that begins with "__BACKUP_FILE__", trimmed; nothing when empty or absent.
std::optional<std::string> parse_remote_backup_file_path(std::string_view output);

// The remote archive copied over SCP into the scope folder (0600, through a
// temporary file and a rename). Answers the mirror's path, or "invalid remote
// backup path 'PATH'", the file-name rule's texts, "failed to download remote
// backup 'PATH': REASON", "failed to create local backup mirror 'PATH': REASON",
// "failed to write local backup mirror 'PATH': REASON".
Result<std::filesystem::path> download_remote_backup_to_local(const AppHandle& app, gateway::SshSession& session,
                                                              std::string_view remote_path,
                                                              std::optional<std::string_view> instance_id);

Result<CreateQuorvaneBackupResponse> create_remote_backup(const AppHandle& app,
                                                          const CreateQuorvaneBackupRequest& request);
Result<DeleteQuorvaneBackupResponse> delete_remote_backup(const AppHandle& app,
                                                          const DeleteQuorvaneBackupRequest& request);
Result<RestoreQuorvaneBackupResponse> restore_remote_backup(const AppHandle& app,
                                                            const RestoreQuorvaneBackupRequest& request);

// The commands: with `remote` the host's form, otherwise the local one for
// the request's scope ("shared" without a request or scope).
Result<CreateQuorvaneBackupResponse> create_quorvane_backup(const AppHandle& app,
                                                            const std::optional<CreateQuorvaneBackupRequest>& request);
Result<DeleteQuorvaneBackupResponse> delete_quorvane_backup(const AppHandle& app,
                                                            const DeleteQuorvaneBackupRequest& request);
Result<RestoreQuorvaneBackupResponse> restore_quorvane_backup(const AppHandle& app,
                                                              const RestoreQuorvaneBackupRequest& request);

}  // namespace qa::lifecycle
