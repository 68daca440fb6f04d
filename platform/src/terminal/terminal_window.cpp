/*
 * Builds the argument vectors that make a terminal window run one command line, through `sh -c` in
 * an emulator or through AppleScript, picks the emulator's program, and turns an exit code into
 * success or a failure.
 */
#include "qa/platform/terminal.hpp"

namespace qa::platform {

std::string terminal_program(const char* variable_value) {
    if (variable_value && *variable_value) return variable_value;
    return std::string(default_terminal_program);
}

std::vector<std::string> terminal_window_arguments(std::string_view program, std::string_view command_line) {
    return {std::string(program), "-e", "sh", "-c", std::string(command_line)};
}

std::optional<TerminalOpenFailure> terminal_start_failure(std::optional<int> exit_code) {
    if (exit_code == 0) return std::nullopt;
    return TerminalOpenFailure{.exit_status = exit_code ? std::to_string(*exit_code) : std::string("unknown")};
}

// The text lands between double quotes in the script, where a bare quote would end the string:
// `say "hi"` becomes `say \"hi\"`.
std::string apple_script_string_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> osascript_terminal_arguments(std::string_view command_line) {
    return {"-e", "tell application \"Terminal\"",
            "-e", "do script \"" + apple_script_string_escape(command_line) + "\"",
            "-e", "activate",
            "-e", "end tell"};
}

}  // namespace qa::platform
