// Names from a request that become a file name, a path or an argument of a
// program, here or on a host: ids of agents, providers, channels, methods,
// plugins and installers, backup file names and scopes, and the like. One
// check for all of them, so that every command refuses the same way.
#pragma once

#include <string>
#include <string_view>

#include "qa/result.hpp"

namespace qa::gateway {

// Whether the text holds a control character (U+0000 to U+001F, U+007F to
// U+009F). NUL cuts a path or an argument short where the check above it
// saw the whole text; a line feed or a carriage return ends a shell line.
bool contains_control_character(std::string_view text);

// The value as a failure text shows it: cut as qa::error_input cuts outside
// input, control characters written as \uXXXX, in single quotes.
std::string quoted_request_value(std::string_view value);

// A name that becomes a file name or a path: no control character, else
// "invalid FIELD 'VALUE': must not contain control characters".
Result<void> check_path_name(std::string_view field, std::string_view value);

// A name that stands in an argument list, where a program reads what begins
// with "-" as one of its options: check_path_name, then "invalid FIELD
// 'VALUE': must not begin with '-'".
Result<void> check_argument_name(std::string_view field, std::string_view value);

// A host or user name that makes up ssh's destination on a local command
// line: check_argument_name (`ssh` reads a leading "-" as an option even
// after the destination), then no white space, which no host or user name
// holds: "invalid FIELD 'VALUE': must not contain white space".
Result<void> check_destination_name(std::string_view field, std::string_view value);

// A value that stands in an argument list after its option (a channel's
// token, key or address): the same rule as check_path_name, since a NUL would
// cut it short on its way to the program while the document keeps it whole;
// the value is not shown, as it may be a secret:
// "invalid FIELD: must not contain control characters".
Result<void> check_argument_value(std::string_view field, std::string_view value);

}  // namespace qa::gateway
