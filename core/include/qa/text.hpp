// Text rules shared by every floor: what counts as white space when a text
// from outside is trimmed, and the letter-case folding used for comparing
// names, keys and methods (ASCII only: a Unicode case fold would make a
// Turkish dotless i or a German sharp s equal to names the gateway keeps apart).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qa {

// Unicode's White_Space property (ASCII blanks, NEL, NBSP, the U+2000 block, ...).
bool is_white_space(char32_t code_point);

// `text` without leading and trailing Unicode white space. Invalid UTF-8 is
// never white space, so it is kept.
std::string_view trim_white_space(std::string_view text);

// `text` with the ASCII letters A to Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equal once both are lower-cased by ascii_lower.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// Input from outside (a request's field, a command name) as an error text
// quotes it: at most `error_input_max_bytes` of it, cut where no character is
// broken and followed by "… (N more bytes)" when cut, so that a field of
// megabytes does not come back as an error of megabytes.
inline constexpr std::size_t error_input_max_bytes = 200;
std::string error_input(std::string_view text);

// The failure text of a command that ended: "WHAT (exit code: CODE)", then,
// when `output` is not blank, `separator` (": " or ". ", as the step's own
// text has it) and the output trimmed of white space. CODE is the exit code,
// or "unknown" where a signal ended the command.
std::string ended_command_failure(std::string_view what, std::string_view code, std::string_view output = {},
                                  std::string_view separator = {});
std::string ended_command_failure(std::string_view what, long long code, std::string_view output = {},
                                  std::string_view separator = {});
std::string ended_command_failure(std::string_view what, std::optional<int> code, std::string_view output = {},
                                  std::string_view separator = {});

// A child's exit code in decimal, or "unknown" when a signal ended it.
std::string exit_code_text(std::optional<int> exit_code);

}  // namespace qa
