// Every local use of the gateway's command-line tool goes through this runner:
// `quorvane` found as a new terminal finds it (qa/gateway/tool_search_path.hpp:
// the inherited PATH with the folders the installer puts it in first, which
// is the PATH the tool gets), the arguments as they are (no shell), the
// environment otherwise unchanged, empty standard input, no time-out.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/bounded_output.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

// How one local run of the tool ended, for callers that must tell the tool's
// own output apart from the runner's wording around it.
struct QuorvaneCommandRun {
    std::optional<std::string> start_error;  // the tool could not be started (the system's text)
    std::optional<std::string> read_error;   // its output could not be read or kept whole (the cause)
    std::optional<int> exit_code;            // absent when a signal ended the tool
    std::string output;                      // see joined_tool_output
    bool timed_out = false;                  // the time-out ended the tool

    bool succeeded() const { return !start_error && !read_error && exit_code == 0; }
};

// Each stream keeps what `limit` allows (a JSON answer its beginning, by
// default); the output says where it was cut.
QuorvaneCommandRun run_quorvane_command_detailed(const std::vector<std::string>& arguments);
// The same, with the tool's whole process group ended when it runs longer than
// `timeout` (the run then has no exit code and `timed_out` is set).
QuorvaneCommandRun run_quorvane_command_detailed(const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds timeout,
                                                 OutputLimit limit = answer_output_limit);

// The runner's answer for a finished run: the output on exit code 0, else
// "failed to run 'quorvane ARGS': CAUSE", "failed to read the output of
// 'quorvane ARGS': CAUSE" or "quorvane ARGS failed (exit code: N). OUTPUT"
// (N is "unknown" after a signal; ". OUTPUT" left out when there is none).
Result<std::string> quorvane_command_result(const std::vector<std::string>& arguments, const QuorvaneCommandRun& run);

Result<std::string> run_quorvane_command(std::initializer_list<std::string_view> arguments);
Result<std::string> run_quorvane_command_owned(const std::vector<std::string>& arguments);

// Cleaned standard output and cleaned standard error, the empty ones left out,
// joined by one line feed (standard output first). Both streams are read as
// UTF-8 with invalid sequences replaced.
std::string joined_tool_output(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Whether `sh -lc "command -v NAME"` finds the command: the user's login
// profile counts. Never fails; a shell that cannot start answers no.
bool command_exists_local(std::string_view name);
// The same, with the shell's process group ended (and the answer no) when the
// login profile keeps it running longer than `timeout`.
bool command_exists_local(std::string_view name, std::chrono::milliseconds timeout);

// The bounded look-up, telling a missing command from a login shell that did
// not answer within `timeout`.
enum class LocalCommandPresence { Found, Missing, Unanswered };
LocalCommandPresence local_command_presence(std::string_view name, std::chrono::milliseconds timeout);

}  // namespace qa::gateway
