/*
 * Builds the PATH value that puts the gateway's tool folders ahead of the folders already
 * inherited. A space-separated list for the target system is split and expanded against the home
 * folder, then filtered by a caller-supplied existence test. The inherited entries follow in their
 * own order, and a folder met twice keeps its first place. The core takes its inputs as arguments;
 * the local wrapper feeds it this process's environment and the real disk.
 */
#include "qa/gateway/tool_search_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "qa/gateway/scripts.hpp"
#include "tool_folders.hpp"

namespace qa::gateway {
namespace {

constexpr std::string_view home_word = "$HOME";

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t end = text.find(' ', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return out;
}

// The same folder however it is written at its end: "/usr/local/bin/" is
// "/usr/local/bin", and the empty entry is the current folder.
std::string folder_key(std::string_view entry) {
    while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
    return entry.empty() ? std::string(".") : std::string(entry);
}

// What a program started without PATH searches (confstr's _CS_PATH).
std::string system_default_search_path() {
    // With no buffer, confstr only reports the size needed, its terminating NUL included; 0 means
    // there is no value, and the fixed text below is used.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size > 1) {
        std::string text(size, '\0');
        confstr(_CS_PATH, text.data(), size);
        text.resize(size - 1);
        return text;
    }
    return "/usr/bin:/bin";
}

}  // namespace

std::vector<std::string> quorvane_tool_folders(std::string_view target_os, std::optional<std::string_view> home) {
    // Any target other than "macos" gets the Linux list.
    const std::string_view list =
        target_os == "macos" ? generated::gateway_tool_folders_macos : generated::gateway_tool_folders_linux;
    std::vector<std::string> folders;
    for (std::string_view word : words(list)) {
        std::string folder;
        // The slash must follow at once: with home "/home/a", "$HOME/bin" becomes "/home/a/bin",
        // while "$HOMER/bin" stays literal.
        if (word.starts_with(home_word) && word.substr(home_word.size()).starts_with('/')) {
            // Without an absolute home the entry is dropped, since it would otherwise depend on
            // the current folder.
            if (!home || !home->starts_with('/')) continue;
            folder = std::string(*home) + std::string(word.substr(home_word.size()));
        } else {
            folder = std::string(word);
        }
        // A colon inside a folder would split it into two PATH entries.
        if (folder.find_first_of(":\n") != std::string::npos) continue;
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::string quorvane_search_path(std::optional<std::string_view> inherited, std::string_view target_os,
                                 std::optional<std::string_view> home,
                                 const std::function<bool(const std::string& folder)>& folder_exists) {
    // An empty inherited value counts as unset.
    const std::string given = inherited && !inherited->empty() ? std::string(*inherited) : system_default_search_path();
    std::set<std::string> seen;
    std::string path;
    bool first = true;
    auto add = [&](std::string_view entry) {
        if (!seen.insert(folder_key(entry)).second) return;
        // A flag, not path.empty(): a leading empty entry adds no text yet still needs its colon,
        // so ":/bin" stays ":/bin".
        if (!first) path.push_back(':');
        path += entry;
        first = false;
    };
    for (const auto& folder : quorvane_tool_folders(target_os, home)) {
        // Only tool folders must exist; inherited entries are kept unchecked.
        if (folder_exists(folder)) add(folder);
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = given.find(':', start);
        add(std::string_view(given).substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        // After a trailing colon this equals the length, and the next pass adds one last empty
        // entry.
        start = colon + 1;
    }
    return path;
}

std::string local_quorvane_search_path() {
    // Read at each run: nothing in this process changes them, but the folders
    // on disk change under it.
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): no thread sets the environment
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    return quorvane_search_path(path ? std::optional<std::string_view>(path) : std::nullopt, local_target_os,
                                home ? std::optional<std::string_view>(home) : std::nullopt,
                                [](const std::string& folder) {
                                    std::error_code ignored;
                                    // The error_code overload does not throw on a failed lookup;
                                    // such a folder counts as absent.
                                    return std::filesystem::is_directory(folder, ignored);
                                });
}

std::pair<std::string, std::string> quorvane_search_path_variable() { return {"PATH", local_quorvane_search_path()}; }

}  // namespace qa::gateway
