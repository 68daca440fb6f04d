// The bounded local run that every agent command makes of the gateway's tool.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "qa/result.hpp"

namespace qa::skills {

// The runner's answer for `quorvane ARGUMENTS`, the tool's whole process
// group ended once it has run for `timeout`: the tool sometimes hangs, and a
// hung child must not pin a worker. A run ended that way fails with
// "quorvane ARGUMENTS did not finish within N s and was stopped".
Result<std::string> run_quorvane_bounded(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout);

}  // namespace qa::skills
