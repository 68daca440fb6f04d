// The application's own folders on this machine.
#pragma once

#include <filesystem>
#include <string_view>

namespace qa::platform {

inline constexpr std::string_view bundle_identifier = "com.dorrik.quorvane-assistant";

struct ApplicationFolders {
    std::filesystem::path resources;  // shipped resources (scripts/ below it)
    std::filesystem::path data;       // the application's local data
};

// Resources: $QUORVANE_ASSISTANT_RESOURCES when set, else share/quorvane-assistant
// in the folder above the executable's (or the one above that, for the tools
// installed in libexec/quorvane-assistant) when that exists, else the executable's folder.
// Data: $XDG_DATA_HOME (default ~/.local/share, home from $HOME or else the
// user database) / bundle identifier. Relative values are ignored. Nothing is created.
ApplicationFolders application_folders();

std::filesystem::path executable_path();

}  // namespace qa::platform
