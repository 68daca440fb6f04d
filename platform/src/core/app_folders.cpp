#include "qa/platform/app_folders.hpp"

#include <cstdlib>
#include <system_error>

namespace qa::platform {

namespace {

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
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
        const auto shared = exe_dir.parent_path() / "share" / "quorvane-assistant";
        std::error_code error;
        folders.resources = std::filesystem::is_directory(shared, error) ? shared : exe_dir;
    }
    auto data_home = env_path("XDG_DATA_HOME");
    if (data_home.empty()) data_home = env_path("HOME") / ".local" / "share";
    folders.data = data_home / std::string(bundle_identifier);
    return folders;
}

}  // namespace qa::platform
