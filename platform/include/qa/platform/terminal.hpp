// A terminal window for the user, for logins that need a person at a
// keyboard. The window runs one POSIX shell command line. The call watches
// the window's program for a moment (a terminal that cannot open a window
// ends at once, and says so only through its exit status) and then returns:
// nothing waits for the login.
//
// The rules (which program, its arguments, the macOS AppleScript) are plain
// functions; the one call into the system lives in a file per platform.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qa::platform {

// Names the program that opens the window in place of the desktop's terminal
// (tests set it to a recorder).
inline constexpr std::string_view terminal_program_variable = "QA_TERMINAL";
// Debian's alternative for the desktop's terminal emulator.
inline constexpr std::string_view default_terminal_program = "x-terminal-emulator";

// The value of QA_TERMINAL when it is set and not empty, else x-terminal-emulator.
std::string terminal_program(const char* variable_value);

// PROGRAM -e sh -c LINE: `-e` with the command and its arguments is what every
// x-terminal-emulator must accept.
std::vector<std::string> terminal_window_arguments(std::string_view program, std::string_view command_line);

// The text for the inside of an AppleScript string literal: every backslash
// doubled, then every double quote preceded by a backslash.
std::string apple_script_string_escape(std::string_view text);

// The eight arguments of `osascript` that make Terminal run the line in a new
// window and bring it to the front.
std::vector<std::string> osascript_terminal_arguments(std::string_view command_line);

// Why a window did not open: the program could not be started (the system's
// text), or it ended with a failure while it was watched (its exit code,
// "unknown" after a signal).
struct TerminalOpenFailure {
    std::string start_error;
    std::optional<std::string> exit_status;
};

// How a terminal program that ended within the watch is judged: a failure
// unless it exited with 0 (a terminal that hands the window to a server of
// its own, as several do, ends at once with 0).
std::optional<TerminalOpenFailure> terminal_start_failure(std::optional<int> exit_code);

// Opens a new terminal window running `command_line`, watching its program
// for `watch`: a program that ends within it with a failure is reported.
// `env`: variables set for the terminal's program (and so for the line it
// runs) over this process's environment.
std::optional<TerminalOpenFailure> open_terminal_window(std::string_view command_line, std::chrono::milliseconds watch,
                                                        std::vector<std::pair<std::string, std::string>> env = {});

}  // namespace qa::platform
