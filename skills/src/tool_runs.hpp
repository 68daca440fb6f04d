// How the skill operations run their children and word the ways they fail:
// every local child with an upper bound, and one shape of failure text,
// "<step> (exit code: N). <output>".
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/platform/process.hpp"
#include "qa/result.hpp"

namespace qa::skills {

// The gateway tool's run ended after `limit`: the runner's texts, and for a
// run the limit ended, "quorvane ARGS failed (exit code: unknown). timed out
// after N ms" followed by what it printed.
Result<std::string> bounded_quorvane_command(const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds limit);

using gateway::exit_code_text;
using gateway::joined_trimmed_output;

// "timed out after N ms": how a local run ended by its bound is told.
std::string timed_out_text(std::chrono::milliseconds limit);

// The output text of a local run, led by the time-out when that ended it.
std::string run_output_text(const platform::ProcessOutcome& outcome, std::chrono::milliseconds limit);

}  // namespace qa::skills
