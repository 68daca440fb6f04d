/*
 * Runs the gateway tool under a time limit, turning the outcome into its output or an error text,
 * and joins a program's two output streams.
 */
#include "bounded_runs.hpp"

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::dashboard {

Result<std::string> run_quorvane_bounded(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    auto run = gateway::run_quorvane_command_detailed(arguments, limit);
    // Just the timeout is worded here; other outcomes, failing exits included, go through the
    // runner's shared mapping.
    if (!run.timed_out) return gateway::quorvane_command_result(arguments, run);
    std::string text =
        "quorvane " + gateway::arguments_text(arguments) + " failed (timed out after " + qa::duration_text(limit) + ")";
    if (!run.output.empty()) text += ". " + run.output;
    return fail(std::move(text));
}

std::string combined_output(std::string_view out, std::string_view err) {
    // When both are blank, `out` comes back untrimmed.
    if (trim_white_space(err).empty()) return std::string(out);
    if (trim_white_space(out).empty()) return std::string(err);
    std::string text(out);
    text.push_back('\n');
    text += err;
    return text;
}

}  // namespace qa::dashboard
