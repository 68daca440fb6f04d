// Quoting for POSIX shell command lines (remote commands, login-shell probes,
// terminal command lines, scripts sent to a host inside one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qa::gateway {

// The text between single quotes, each inner single quote written as '"'"';
// every other byte passes literally. The empty text gives ''.
std::string shell_single_quote(std::string_view text);

// Each argument single-quoted, joined by one space.
std::string shell_quoted_arguments(const std::vector<std::string>& arguments);

// `base` with "_X" appended for as long as `text` contains it, so that no line
// of the text can end the here-document early.
std::string heredoc_marker(std::string base, std::string_view text);

// Lines that write `text` unchanged into `target` (a shell word, already
// quoted) through a quoted here-document: nothing in the text is expanded.
std::string heredoc_write_command(std::string_view target, std::string_view text, std::string_view marker);

}  // namespace qa::gateway
