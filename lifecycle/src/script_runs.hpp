// Pieces shared by the commands that carry a shipped script (installation,
// uninstall, channel plugin, backups): reading its text, sending that text to
// a remote host inside a command line, and the failure text of a remote
// command. How a bound reads in an error text (duration_text) comes with
// qa/timings.hpp.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "qa/result.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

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

// "WHAT (exit code: N): STDERR" with the standard error trimmed, or without
// ": STDERR" when nothing is left of it.
inline std::string exit_status_failure_text(std::string_view what, std::int32_t exit_status,
                                            std::string_view stderr_text) {
    std::string text = std::string(what) + " (exit code: " + std::to_string(exit_status) + ")";
    const std::string_view detail = trim_white_space(stderr_text);
    if (!detail.empty()) text += ": " + std::string(detail);
    return text;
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
