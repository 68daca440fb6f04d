// Pieces shared by the commands that carry a shipped script (installation,
// uninstall, channel plugin, backups): reading its text (gateway's, shared
// with the skills), and the failure text of a remote command. How a bound reads in an error text (duration_text) comes
// with qa/timings.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qa/gateway/scripts.hpp"
#include "qa/result.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

using gateway::read_script_text;

}  // namespace qa::lifecycle
