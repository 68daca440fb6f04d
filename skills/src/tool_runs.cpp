/*
 * Runs local commands under a time limit and words their output, so that a run ended by the limit
 * says so ahead of whatever it had printed.
 */
#include "tool_runs.hpp"

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/text.hpp"

namespace qa::skills {
namespace {

// Empty output adds no newline, so the text never ends in a blank line.
std::string led_by(std::string lead, std::string_view output) {
    if (!output.empty()) {
        lead.push_back('\n');
        lead.append(output);
    }
    return lead;
}

}  // namespace

std::string timed_out_text(std::chrono::milliseconds limit) {
    return "timed out after " + std::to_string(limit.count()) + " ms";
}

Result<std::string> bounded_quorvane_command(const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds limit) {
    auto run = gateway::run_quorvane_command_detailed(arguments, limit);
    if (!run.timed_out) return gateway::quorvane_command_result(arguments, run);
    // A run ended by the limit has no exit code of its own, hence "unknown"; partial output is
    // kept because it may show where the tool hung.
    return fail(ended_command_failure("quorvane " + gateway::arguments_text(arguments) + " failed", "unknown",
                                      led_by(timed_out_text(limit), run.output), ". "));
}

std::string run_output_text(const platform::ProcessOutcome& outcome, std::chrono::milliseconds limit) {
    std::string output = joined_trimmed_output(outcome.stdout_text, outcome.stderr_text);
    if (!outcome.timed_out) return output;
    return led_by(timed_out_text(limit), output);
}

}  // namespace qa::skills
