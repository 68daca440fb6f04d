// Text operations shared by every reader of the gateway tool's output, local
// or remote: the cleaning that makes terminal output comparable, trimming and
// the joining of partial failures.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/text.hpp"

namespace qa::gateway {

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking
// beginning) replaced by U+FFFD.
std::string utf8_with_replacements(std::string_view bytes);

// Terminal control sequences dropped (ESC '[' ... final byte; a lone ESC alone),
// carriage returns made line feeds, each line trimmed of Unicode white space,
// empty lines dropped, the rest joined by line feeds without a final one.
// Invalid UTF-8 in `text` is replaced by U+FFFD on the way.
std::string clean_quorvane_output_text(std::string_view text);

// The lines of `text` (qa::output_lines) trimmed of white space, empty ones left out.
std::vector<std::string> non_empty_trimmed_lines(std::string_view text);

// Two outputs (standard output and standard error, in the caller's order) read
// as UTF-8 with invalid sequences replaced and trimmed, the non-empty ones
// joined by one line feed. Not otherwise cleaned: the tool's own words stay.
std::string joined_trimmed_output(std::string_view first, std::string_view second);

// A child's exit code in decimal, or "unknown" when a signal ended it.
using qa::exit_code_text;

// Trimming is the same on every floor.
using qa::trim_white_space;

// The trimmed text, or none when it is absent or empty once trimmed.
std::optional<std::string> non_empty_string(std::optional<std::string_view> text);

// The pieces of `text` between `separator` characters, in order, each trimmed
// of white space, empty ones left out: none for a blank text. The pieces view
// into `text`, which must outlive them.
std::vector<std::string_view> split_trimmed_non_empty(std::string_view text, char separator);

// Adds one failure of a composite read to its `sourceError`: partial failures
// are separated by " | " in the order they happened, each cut as error texts
// cut outside input (qa::error_input), since a failure may carry all that a
// tool printed.
void append_source_error(std::optional<std::string>& accumulated, std::string error);

}  // namespace qa::gateway
