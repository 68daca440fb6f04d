// Pieces shared by the commands that run a shipped script once (uninstall,
// channel plugin): how a bound reads in an error text, and how a script's
// text travels to a remote host inside a command line.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "qa/result.hpp"

namespace qa::lifecycle {

// "600 s" for whole seconds, else "1500 ms".
inline std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// `base` with "_X" appended for as long as `text` contains it, so that no line
// of the text can end the here-document early.
inline std::string heredoc_marker(std::string base, std::string_view text) {
    while (text.find(base) != std::string_view::npos) base += "_X";
    return base;
}

// Lines that write `text` unchanged into `target` (a shell word, already
// quoted) through a quoted here-document: nothing in the text is expanded.
inline std::string heredoc_write_command(std::string_view target, std::string_view text, std::string_view marker) {
    std::string command = "cat > " + std::string(target) + " <<'" + std::string(marker) + "'\n";
    command += text;
    if (text.empty() || text.back() != '\n') command += '\n';
    command += marker;
    command += '\n';
    return command;
}

// The whole file as it is, or the system's text on why it cannot be read.
inline Result<std::string> read_script_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::generic_category().message(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("read error");
    return text.str();
}

}  // namespace qa::lifecycle
