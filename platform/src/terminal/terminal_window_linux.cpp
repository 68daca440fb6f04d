// The desktop's terminal emulator on a freedesktop system.
#include <cstdlib>

#include "qa/platform/process.hpp"
#include "qa/platform/terminal.hpp"

namespace qa::platform {

std::optional<TerminalOpenFailure> open_terminal_window(std::string_view command_line, std::chrono::milliseconds watch,
                                                        std::vector<std::pair<std::string, std::string>> env) {
    const std::string program = terminal_program(std::getenv(std::string(terminal_program_variable).c_str()));
    // A session of its own: the window must outlive us, and must not share
    // the hang-up of a terminal that this application was started from.
    auto started = start_independent_process(
        ProcessRequest{.argv = terminal_window_arguments(program, command_line), .env = std::move(env)}, watch);
    if (!started) return TerminalOpenFailure{.start_error = started.error()};
    if (!started->ended) return std::nullopt;
    return terminal_start_failure(started->exit_code);
}

}  // namespace qa::platform
