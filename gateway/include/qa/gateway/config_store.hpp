// The gateway's configuration document on this machine:
// ~/.quorvane/quorvane.json. Every call reads the file afresh; nothing is
// kept between calls. Writes replace the file through a temporary file and a
// rename, so a reader never sees half a document and a failed write leaves
// the old one whole.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/config_document.hpp"
#include "qa/result.hpp"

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

// Every local read-modify-write of the document (the save cycle, the
// clean-up, the skill switches) holds this process-wide lock, so two writers
// never lose each other's change. Not recursive: an edit must not take it.
std::unique_lock<std::mutex> lock_local_config();

// The save cycle of the configuration editors: creates the folder (new
// folders 0700), reads the document, copies an existing file to
// quorvane.backup-<unix seconds>.json beside it (the next free second when
// that name is taken, so an earlier copy is never overwritten), makes the
// document an object, applies `edit` and writes the document back. A failure
// after the copy leaves the copy in place.
//
// Common to every write here: the document and its copies are left 0600,
// whatever mode the file had (it may hold a key from now on); a linked
// document keeps its link and the file it points to gets the new content;
// and before anything is written, the temporary files that a killed write
// left in those folders are removed (ours only, and none whose writer still
// runs).
Result<WrittenConfigPaths> save_local_quorvane_config(const std::filesystem::path& path, const ConfigEdit& edit);

// Removes the onboarding flags and applies the runtime defaults, rewriting
// the file (without a backup copy) only when that changed something. A
// missing file is left missing.
Result<void> sanitize_local_quorvane_config(const std::filesystem::path& path);

// For writers with failure texts of their own (the skill switches), which
// read and edit under lock_local_config() themselves: the folder and its
// missing parents created (new folders 0700), and the document's new text put
// in place by one rename, as every write here. The failure texts are the
// system's; a failed write leaves the old file whole. Neither keeps a backup
// copy.
Result<void> create_local_config_folder(const std::filesystem::path& folder);
Result<void> replace_local_quorvane_config_text(const std::filesystem::path& path, std::string_view text);

// A path as UTF-8 text for answers and messages; bytes that are not UTF-8
// become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qa::gateway
