// The resource scripts (installation, uninstallation, backups, channel
// plugins) and the target-system names they are organised by.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qa/app_handle.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// The target system of this machine: what the system calls "this Mac".
inline constexpr std::string_view local_target_os =
#if defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

// "macos", "linux" or "windows" for whatever system name a request carries
// ("Darwin", "Windows 11", "Ubuntu", ...). An absent name means this machine.
std::string normalize_target_os(std::optional<std::string_view> name);

// "ps1" for exactly "windows", "sh" for anything else (callers normalise first).
std::string_view script_extension(std::string_view target_os);

// The source folder a development build was made from, when the build
// recorded one and it exists now. Release builds record none.
std::optional<std::filesystem::path> development_tree_dir();

// The `scripts` folder: the development tree's when it exists, else the one
// in the application's resource folder, else (neither exists) the first
// candidate anyway, so that callers name it when they report a missing script.
std::filesystem::path scripts_root(const AppHandle& app);
std::filesystem::path scripts_root_from(const std::optional<std::filesystem::path>& development_tree,
                                        const std::filesystem::path& resource_dir);

// <scripts root>/install/<target_os>/<script_name>.<extension>, or none when
// that file does not exist (or the root is not an absolute path).
std::optional<std::filesystem::path> resolve_script_path(const AppHandle& app, std::string_view target_os,
                                                         std::string_view script_name);
std::optional<std::filesystem::path> resolve_script_path_in(const std::filesystem::path& scripts_root,
                                                            std::string_view target_os, std::string_view script_name);

// The whole file as it is, or the system's text on why it cannot be read.
Result<std::string> read_script_text(const std::filesystem::path& path);

}  // namespace qa::gateway
