// Quoting for POSIX shell command lines (remote commands, login-shell probes,
// terminal command lines, the words a staged script is started with).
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

}  // namespace qa::gateway
