// The gateway's configuration document on this machine:
// ~/.quorvane/quorvane.json. Every call reads the file afresh; nothing is
// kept between calls. Writes replace the file through a temporary file and a
// rename, so a reader never sees half a document and a failed write leaves
// the old one whole; and writers in several processes take turns.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/config_document.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::gateway {

// The user's home folder (the HOME variable) joined with .quorvane and
// quorvane.json. Creates nothing. Fails with "failed to resolve home directory: ..."
Result<std::filesystem::path> resolve_quorvane_config_path(const AppHandle& app);

// The document as it is on disk, of any root type. A file that does not exist
// and a blank file read as an empty
// object; other text is read as JSON5, then as strict JSON. Fails with
// "failed to read config '<path>': ..." (also for text that is not UTF-8, and
// for a file that is there but cannot be reached) or
// "failed to parse existing config '<path>': unsupported JSON/JSON5 format".
Result<nlohmann::json> load_existing_quorvane_config(const std::filesystem::path& path);

// The file as one read of a read-modify-write found it.
struct LocalConfigFile {
    bool exists = false;
    std::string_view bytes;
};

// The document of `file` as load_existing_quorvane_config reads it, with its texts.
Result<nlohmann::json> existing_quorvane_config(const std::filesystem::path& path, const LocalConfigFile& file);

// A writer's change, as the document's new text for the file as it was read:
// none leaves the file as it is; a failure ends the write with that text.
using LocalConfigRewrite = std::function<Result<std::optional<std::string>>(const LocalConfigFile& file)>;

// The read-modify-write that every writer of the document on this machine
// runs (the saves, the clean-up, the skill switches), so that no two lose
// each other's change, whichever process they run in:
// - it holds a lock on the lock file beside the document (beside the file a
//   link leads to: `<name>.lock`, flock(2); opened for reading where it may
//   not be written) and a process-wide one from the read to the rename, and
//   gives up after `timings.config_document_lock_wait`;
// - before the rename it reads the file again: when another writer that knows
//   no lock (the gateway's own tool, an editor) changed it since it was read,
//   nothing is written and `rewrite` runs again on the new text, so that
//   change stays (a document that keeps changing is given up).
// Every write here replaces the file in one rename of a 0600 temporary file
// beside it (a linked document keeps its link, the file it points to gets the
// new content and keeps its owner where we may set it), and first removes the
// temporary files that a killed write left in those folders (ours only, and
// none whose writer still runs). `rewrite`'s failures pass unchanged; read
// failures are "failed to read config '<path>': ...", lock and write failures
// "<write_failure> '<path>': ...".
Result<void> rewrite_local_quorvane_config(const std::filesystem::path& path, const LocalConfigRewrite& rewrite,
                                           const Timings& timings = *production_timings(),
                                           std::string_view write_failure = "failed to write config");

// The save cycle of the configuration editors: creates the folder (new
// folders 0700), reads the document, copies an existing file to
// quorvane.backup-<unix seconds>.json beside it (the next free second when
// that name is taken, so an earlier copy is never overwritten), makes the
// document an object, applies `edit` and writes the document back through
// rewrite_local_quorvane_config (another writer between the read and the
// write: its text is copied and edited anew). A failure after the copy leaves
// the copy in place. Whatever mode the file had, the document and its copies
// are left 0600 (it may hold a key from now on).
Result<WrittenConfigPaths> save_local_quorvane_config(const std::filesystem::path& path, const ConfigEdit& edit,
                                                      const Timings& timings = *production_timings());

// Removes the onboarding flags and applies the runtime defaults, rewriting
// the file (without a backup copy) only when that changed something. A
// missing file is left missing.
Result<void> sanitize_local_quorvane_config(const std::filesystem::path& path,
                                            const Timings& timings = *production_timings());

// The folder and its missing parents, new ones 0700, for writers with failure
// texts of their own (the skill switches); the failure text is the system's.
Result<void> create_local_config_folder(const std::filesystem::path& folder);

}  // namespace qa::gateway
