/*
 * Runs the gateway's tool once within a time limit, testing for the timeout before the general
 * reading of the result, so that a stopped run names its limit and not an ordinary exit.
 */
#include "agents_tool.hpp"

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/timings.hpp"

namespace qa::skills {

Result<std::string> run_quorvane_bounded(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    const auto run = gateway::run_quorvane_command_detailed(arguments, timeout);
    if (run.timed_out) {
        return fail("quorvane " + gateway::arguments_text(arguments) + " did not finish within " +
                    qa::duration_text(timeout) + " and was stopped");
    }
    return gateway::quorvane_command_result(arguments, run);
}

}  // namespace qa::skills
