// The gateway's configuration document (quorvane.json) as a value: the edits
// every writer shares, how its text is read and written, and the texts that
// carry it to and from a remote host. No file or network access happens here,
// so the local store (config_store.hpp) and the remote one use the same rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/result.hpp"

namespace qa::gateway {

struct RemoteScript;

// Where a save wrote the document and, when a previous file existed, where
// its copy went. The configuration saves answer them as configPath and backupPath.
struct WrittenConfigPaths {
    std::string config_path;
    std::optional<std::string> backup_path;
};

// A caller's change to the document during a save. The document is always an
// object by then; a failed edit stops the save before anything is written.
using ConfigEdit = std::function<Result<void>(nlohmann::json& document)>;

// Runs `edit` (none: no change). Editors index into the document, and an
// exception must not cross the operation boundary, so one that escapes the
// edit becomes "failed to update config: ...".
Result<void> apply_config_edit(const ConfigEdit& edit, nlohmann::json& document);

// The object stored under `key`, for editing in place: created empty when
// missing, and replacing any value that is not an object. Chains of calls
// build a path of objects. `object` itself is made an object first when it
// is not one, so a chain never throws.
nlohmann::json& ensure_nested_object(nlohmann::json& object, std::string_view key);

// The gateway's own runtime settings: gateway.mode "local", and gateway.bind
// "loopback" and gateway.port 18789 when absent. Leaves a document that is not
// an object alone. Answers whether anything changed.
bool ensure_gateway_runtime_defaults(nlohmann::json& document);

// Removes the onboarding flags accept_tos and skip_onboarding from an object
// document and applies the runtime defaults. Answers whether anything changed.
bool sanitize_config_document(nlohmann::json& document);

// Empty, or nothing but white space (Unicode White_Space, and the byte-order mark).
bool is_blank_config_text(std::string_view text);

// The strict JSON reader (nlohmann-json), with the same nesting limit as the
// JSON5 reader, and refusing a NUL byte (which nlohmann-json would take for
// the end of the text). The failure text is nlohmann-json's message.
Result<nlohmann::json> parse_strict_json(std::string_view text);

// The document as the file holds it: two blanks of indentation, members
// sorted, non-ASCII characters as UTF-8, and one final line feed. The failure
// text is the serialiser's (a string that is not UTF-8).
Result<std::string> config_file_text(const nlohmann::json& document);

// --- Remote document texts ---

inline constexpr std::string_view remote_config_not_found_marker = "__QUORVANE_CONFIG_NOT_FOUND__";

// The script that prints the remote document, or the not-found marker
// (scripts/remote/read_config.sh).
RemoteScript remote_config_read_script();

// The document text from the read command's standard output; none when there
// is no document (blank output, or exactly the marker).
std::optional<std::string> remote_config_text_from_output(std::string_view stdout_text);

inline constexpr std::string_view remote_config_changed_marker = "__CONFIG_CHANGED__";

// The script that writes `text` as ~/.quorvane/quorvane.json on a host
// (scripts/remote/write_config.sh, the text staged beside it as data), first
// copying an existing file to quorvane.backup-<seconds>.json (the next free
// second when that name is taken), and reports both paths on standard output.
// The new content replaces the file in one rename, so a failed write leaves
// the old file whole; any failing step ends the script with a non-zero
// status. The file ends with exactly one line feed, whether or not `text` did.
//
// Where the host has flock(1), the script holds a lock on the lock file
// beside the document (`<file>.lock`, as writers on this machine do) from
// there to the rename, waiting for it at most `lock_wait` (the wait of this
// machine's writers): "another writer held its lock for N" on standard error
// when it did not come. With `as_read` (the read script's whole output when
// `text` was made from it), it first compares the document with it, and when
// another writer changed it in between, writes nothing and prints the changed
// marker (remote_config_changed), so that the caller reads again.
RemoteScript remote_config_write_script(std::string_view text, std::chrono::milliseconds lock_wait,
                                        std::optional<std::string_view> as_read = std::nullopt);

// Whether the write script found the document changed and wrote nothing.
bool remote_config_changed(std::string_view stdout_text);

// The paths that the write script reported: "~/.quorvane/quorvane.json" when it
// named no configuration path, and no backup when it named none (or an empty one).
WrittenConfigPaths written_paths_from_remote_output(std::string_view stdout_text);

}  // namespace qa::gateway
