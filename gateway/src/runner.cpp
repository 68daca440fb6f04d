#include "qa/gateway/runner.hpp"

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"

namespace qa::gateway {

std::string joined_tool_output(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    std::string out = clean_quorvane_output_text(stdout_bytes);
    std::string err = clean_quorvane_output_text(stderr_bytes);
    if (out.empty()) return err;
    if (!err.empty()) {
        out.push_back('\n');
        out += err;
    }
    return out;
}

namespace {

QuorvaneCommandRun run_tool(const std::vector<std::string>& arguments, std::optional<std::chrono::milliseconds> timeout,
                            OutputLimit limit) {
    platform::ProcessRequest request;
    request.timeout = timeout;
    request.output_limit = limit;
    request.argv.reserve(arguments.size() + 1);
    request.argv.emplace_back(quorvane_program);
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.env.push_back(quorvane_search_path_variable());

    QuorvaneCommandRun run;
    auto outcome = platform::run_process(request);
    if (!outcome) {
        run.start_error = outcome.error();
        return run;
    }
    run.exit_code = outcome->exit_code;
    run.timed_out = outcome->timed_out;
    run.read_error = std::move(outcome->read_error);
    run.output = joined_tool_output(outcome->stdout_text, outcome->stderr_text);
    return run;
}

}  // namespace

QuorvaneCommandRun run_quorvane_command_detailed(const std::vector<std::string>& arguments) {
    return run_tool(arguments, std::nullopt, answer_output_limit);
}

QuorvaneCommandRun run_quorvane_command_detailed(const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds timeout, OutputLimit limit) {
    return run_tool(arguments, timeout, limit);
}

Result<std::string> quorvane_command_result(const std::vector<std::string>& arguments, const QuorvaneCommandRun& run) {
    if (run.start_error) return fail("failed to run 'quorvane " + arguments_text(arguments) + "': " + *run.start_error);
    if (run.read_error)
        return fail("failed to read the output of 'quorvane " + arguments_text(arguments) + "': " + *run.read_error);
    if (run.succeeded()) return run.output;
    std::string text = "quorvane " + arguments_text(arguments) + " failed (exit code: " +
                       (run.exit_code ? std::to_string(*run.exit_code) : std::string("unknown")) + ")";
    if (!run.output.empty()) text += ". " + run.output;
    return fail(std::move(text));
}

Result<std::string> run_quorvane_command(std::initializer_list<std::string_view> arguments) {
    return run_quorvane_command_owned(std::vector<std::string>(arguments.begin(), arguments.end()));
}

Result<std::string> run_quorvane_command_owned(const std::vector<std::string>& arguments) {
    return quorvane_command_result(arguments, run_quorvane_command_detailed(arguments));
}

namespace {

LocalCommandPresence probe_command(std::string_view name, std::optional<std::chrono::milliseconds> timeout) {
    // Standard input stays empty and the outputs are captured and dropped: a
    // login profile that prints or waits for input must not reach the
    // application's own streams.
    platform::ProcessRequest request{
        .argv = {"sh", "-lc", "command -v " + shell_single_quote(name) + " >/dev/null 2>&1"}, .timeout = timeout};
    request.output_limit = {0};
    auto outcome = platform::run_process(request);
    if (outcome && outcome->timed_out) return LocalCommandPresence::Unanswered;
    return outcome && outcome->succeeded() ? LocalCommandPresence::Found : LocalCommandPresence::Missing;
}

}  // namespace

bool command_exists_local(std::string_view name) {
    return probe_command(name, std::nullopt) == LocalCommandPresence::Found;
}

bool command_exists_local(std::string_view name, std::chrono::milliseconds timeout) {
    return probe_command(name, timeout) == LocalCommandPresence::Found;
}

LocalCommandPresence local_command_presence(std::string_view name, std::chrono::milliseconds timeout) {
    return probe_command(name, timeout);
}

}  // namespace qa::gateway
