// Where a local run finds the gateway's command: the search path this
// application inherited, with the folders the installer puts `quorvane` in
// (and the Node.js it runs on, `#!/usr/bin/env node`) placed first, in the
// order the installer's start-up block puts them there. So the application
// runs the `quorvane` that a new terminal runs, from the moment an
// installation ends: the session's search path was fixed at login, and
// Debian's ~/.profile puts ~/.local/bin on it only when that folder existed
// then, while a user without sudo gets the gateway (and Node.js) there.
//
// The folders are one list with the scripts': the build reads it from
// scripts/common/gateway_tool_path.sh, which the scripts source and whose
// gateway_tool_path is this same rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qa::gateway {

// The folders of the list for `target_os` ("macos" has Homebrew's; any other
// name the Linux list), first on the search path first, with `home` in place
// of $HOME. Folders under the home folder are left out when `home` is absent
// or not an absolute path, and a folder no search path can hold (a colon or a
// line break in its name) is left out too.
std::vector<std::string> quorvane_tool_folders(std::string_view target_os, std::optional<std::string_view> home);

// The search path `inherited` with the folders of quorvane_tool_folders that
// `folder_exists` finds placed first, then the entries of `inherited` in
// their order; each folder once, where it first comes (a slash at its end
// makes no other folder; an empty entry is the current folder, "."). An
// absent or empty `inherited` stands for the system's default search path,
// as for a program started without one.
std::string quorvane_search_path(std::optional<std::string_view> inherited, std::string_view target_os,
                                 std::optional<std::string_view> home,
                                 const std::function<bool(const std::string& folder)>& folder_exists);

// The rule for this process, now: its PATH and HOME, this build's system,
// and the folders as they stand on disk at this moment (one made since the
// application started counts).
std::string local_quorvane_search_path();

// PATH and local_quorvane_search_path(), for the environment of a local
// child that runs the gateway's command, or a script or program that does.
std::pair<std::string, std::string> quorvane_search_path_variable();

}  // namespace qa::gateway
