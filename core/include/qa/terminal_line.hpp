// Output meant for a terminal, read as a terminal would show it. Progress
// reports (a package manager's percentages, a download's bar) rewrite one
// line with carriage returns; kept as written they are either one endless
// line or, with each return read as a line end, a flood of repeated lines.
#pragma once

#include <string>
#include <string_view>

namespace qa {

// `line` (no line feed in it) as it stands on a terminal once written: a
// carriage return takes the cursor back to the line's start and what follows
// overwrites what stood there, character by character; a backspace steps back
// one character; "ESC [ K" erases to the end of the line ("ESC [ 1 K": up to
// the cursor, "ESC [ 2 K": all of it). Other escape sequences stay where they
// were written, in front of the character that follows them. Invalid UTF-8
// bytes count as one character each.
std::string line_as_it_stands(std::string_view line);

// Shortens a line still being written (no line feed yet) without changing how
// it will stand: what lies before its last carriage return is replaced by what
// it shows. A line rewritten without end then holds no more than its widest
// state and what came after the last return.
void fold_unfinished_line(std::string& line);

}  // namespace qa
