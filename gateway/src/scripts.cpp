#include "qa/gateway/scripts.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qa::gateway {
namespace fs = std::filesystem;

namespace {

// A path that cannot be inspected counts as missing.
bool metadata_readable(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

}  // namespace

std::string normalize_target_os(std::optional<std::string_view> name) {
    if (!name) return std::string(local_target_os);
    // ASCII lower-casing suffices: no other character lower-cases into one of
    // these keywords (U+0130 becomes "i" plus a combining dot, which cannot match).
    std::string lower(*name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("darwin") != std::string::npos) return "macos";
    if (lower.find("win") != std::string::npos) return "windows";
    if (lower.find("mac") != std::string::npos) return "macos";
    return "linux";
}

std::string_view script_extension(std::string_view target_os) { return target_os == "windows" ? "ps1" : "sh"; }

std::optional<fs::path> development_tree_dir() {
#ifdef QA_DEVELOPMENT_SOURCE_DIR
    fs::path tree(QA_DEVELOPMENT_SOURCE_DIR);
    if (metadata_readable(tree)) return tree;
#endif
    return std::nullopt;
}

fs::path scripts_root_from(const std::optional<fs::path>& development_tree, const fs::path& resource_dir) {
    std::optional<fs::path> development_scripts;
    if (development_tree) development_scripts = *development_tree / "scripts";
    if (development_scripts && metadata_readable(*development_scripts)) return *development_scripts;
    if (!resource_dir.empty()) {
        fs::path bundled = resource_dir / "scripts";
        if (metadata_readable(bundled)) return bundled;
        if (!development_scripts) return bundled;
    }
    return development_scripts.value_or(fs::path());
}

fs::path scripts_root(const AppHandle& app) {
#ifdef QA_DEVELOPMENT_SOURCE_DIR
    std::optional<fs::path> tree = fs::path(QA_DEVELOPMENT_SOURCE_DIR);
#else
    std::optional<fs::path> tree;
#endif
    return scripts_root_from(tree, app.resource_dir);
}

std::optional<fs::path> resolve_script_path_in(const fs::path& scripts_root, std::string_view target_os,
                                               std::string_view script_name) {
    // A relative root would resolve against whatever the current folder is.
    if (!scripts_root.is_absolute()) return std::nullopt;
    fs::path path = scripts_root / "install" / std::string(target_os) /
                    (std::string(script_name) + "." + std::string(script_extension(target_os)));
    if (!metadata_readable(path)) return std::nullopt;
    return path;
}

Result<std::string> read_script_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::generic_category().message(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("read error");
    return text.str();
}

std::optional<fs::path> resolve_script_path(const AppHandle& app, std::string_view target_os,
                                            std::string_view script_name) {
    return resolve_script_path_in(scripts_root(app), target_os, script_name);
}

}  // namespace qa::gateway
