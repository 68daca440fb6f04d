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

}  // namespace qa::lifecycle
