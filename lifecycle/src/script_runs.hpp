// Pieces shared by the commands that carry a shipped script (installation,
// uninstall, channel plugin, backups): reading its text and sending that text
// to a remote host inside a command line (both gateway's, shared with the
// skills), and the failure text of a remote command. How a bound reads in an error text (duration_text) comes with
// qa/timings.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/result.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

using gateway::heredoc_marker;
using gateway::heredoc_write_command;
using gateway::read_script_text;

// "WHAT (exit code: N): STDERR" with the standard error trimmed, or without
// ": STDERR" when nothing is left of it.
inline std::string exit_status_failure_text(std::string_view what, std::int32_t exit_status,
                                            std::string_view stderr_text) {
    std::string text = std::string(what) + " (exit code: " + std::to_string(exit_status) + ")";
    const std::string_view detail = trim_white_space(stderr_text);
    if (!detail.empty()) text += ": " + std::string(detail);
    return text;
}

}  // namespace qa::lifecycle
