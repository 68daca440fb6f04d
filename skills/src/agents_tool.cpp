#include "agents_tool.hpp"

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/runner.hpp"

namespace qa::skills {

namespace {

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

Result<std::string> run_quorvane_bounded(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    const auto run = gateway::run_quorvane_command_detailed(arguments, timeout);
    if (run.timed_out) {
        return fail("quorvane " + gateway::arguments_text(arguments) + " did not finish within " +
                    duration_text(timeout) + " and was stopped");
    }
    return gateway::quorvane_command_result(arguments, run);
}

}  // namespace qa::skills
