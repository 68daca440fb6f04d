// The user's own folders as every floor finds and makes them: one answer for
// where home is, and one way of making a folder that only its owner may read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "qa/result.hpp"

namespace qa {

// HOME when it holds an absolute path; an empty or relative one counts as
// unset, since it would put files wherever the process happens to be.
std::optional<std::filesystem::path> home_from_environment();

// The user's home folder as the platform reports it: HOME when absolute, else
// the password database's entry of the real user. Fails with
// `no_home_folder_text` when neither gives an absolute path.
Result<std::filesystem::path> home_folder();
// The same rule for a given HOME value (none: unset) and user id.
Result<std::filesystem::path> home_folder_of(std::optional<std::string_view> home_variable, uid_t user);

inline constexpr std::string_view no_home_folder_text =
    "neither HOME nor the password database names an absolute home folder";

// `folder` made, with every missing folder above it, each new one 0700, or
// found already there; an existing one of this user loses every permission
// of its group and of others (its owner's stay as they are). A link in the
// folder's own place is followed only when this user made it and it leads to
// a folder; another user's link, or one leading nowhere, is refused, so a
// planted link cannot lead the files meant for it (or the mode change)
// elsewhere. Folders above it are taken as the path leads. The failure text
// is the system's, or `link_in_folder_place_text`.
Result<void> make_private_folder(const std::filesystem::path& folder);

inline constexpr std::string_view link_in_folder_place_text = "a symbolic link stands in the folder's place";

}  // namespace qa
