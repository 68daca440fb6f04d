// Local runs of the gateway tool and of helper programs for the dashboard.
// Every one has an upper bound: the screens poll every 31 s, and a tool that
// hangs must end with a clear text instead of holding a worker for good.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "qa/result.hpp"

namespace qa::dashboard {

// The runner's answer (output, or its failure texts); a run ended at its
// bound fails with "quorvane ARGS failed (timed out after N s)", followed by
// ". OUTPUT" when it printed something.
Result<std::string> run_quorvane_bounded(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

// Two outputs as one text: `out` when `err` is blank, `err` when `out` is
// blank, else both joined by a line feed (blankness judged after trimming).
std::string combined_output(std::string_view out, std::string_view err);

}  // namespace qa::dashboard
