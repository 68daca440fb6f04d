#include "qa/platform/app_folders.hpp"

#include <cstdlib>
#include <system_error>

#include "qa/user_folders.hpp"

namespace qa::platform {

namespace {

// Only absolute values count: a relative folder would move with the current
// folder, and with it the user's stored instance list.
std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

ApplicationFolders application_folders() {
    ApplicationFolders folders;
    folders.resources = env_path("QUORVANE_ASSISTANT_RESOURCES");
    if (folders.resources.empty()) {
        const auto exe_dir = executable_path().parent_path();
        folders.resources = exe_dir;
        // Installed, the application lies in <prefix>/bin and its helper tools in
        // <prefix>/libexec/quorvane-assistant; both share <prefix>/share/quorvane-assistant.
        for (const auto& prefix : {exe_dir.parent_path(), exe_dir.parent_path().parent_path()}) {
            const auto shared = prefix / "share" / "quorvane-assistant";
            std::error_code error;
            if (std::filesystem::is_directory(shared, error)) {
                folders.resources = shared;
                break;
            }
        }
    }
    auto data_home = env_path("XDG_DATA_HOME");
    if (data_home.empty()) {
        // No home at all leaves a relative folder, which every user of it refuses.
        auto home = home_folder();
        data_home = (home ? *home : std::filesystem::path()) / ".local" / "share";
    }
    folders.data = data_home / std::string(bundle_identifier);
    return folders;
}

}  // namespace qa::platform
