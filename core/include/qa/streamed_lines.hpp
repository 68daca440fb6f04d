// Output shown line by line while a program runs (an installation step's log,
// a login's messages), read from a local child's pipe or from a host's
// channel: one rule for both, so that a line reads the same whichever machine
// printed it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qa {

// Splits bytes into lines as they arrive. Each line, ended by its line feed,
// is handed on
// - as a terminal shows it (terminal_line.hpp): a carriage return inside it
//   rewrites it, so a progress report comes as its last state, and a line
//   still being rewritten holds only how it stands;
// - without its end (the line feed and the carriage returns before it, "\r\n"
//   and "\r\r\n" alike), which comes apart as `end` for a reader that keeps it;
// - whole: bytes wait for the line's end, so a character cut between two
//   reads arrives intact;
// - within `max_line_bytes`: a longer line keeps its beginning as it stood
//   when it passed the bound, cut where no character breaks, and then
//   " [output cut: N bytes not kept]"; a line without end costs no more.
// A last line without a line feed comes from finish(), its `end` the carriage
// returns it ended with.
class StreamedLines {
public:
    using Handler = std::function<void(std::string_view line, std::string_view end)>;

    StreamedLines(std::size_t max_line_bytes, Handler on_line)
        : max_line_bytes_(max_line_bytes), on_line_(std::move(on_line)) {}

    void feed(std::string_view bytes);
    // The stream ended.
    void finish();

private:
    void add(std::string_view bytes);
    void bound_pending();
    void end_line(std::string_view rest);
    void hand_on(std::string_view kept, std::size_t dropped, std::string_view end);

    std::size_t max_line_bytes_;
    Handler on_line_;
    std::string pending_;      // the line not yet ended, as written (folded)
    std::size_t dropped_ = 0;  // once it passed the bound: its bytes not kept
};

// The lines of a whole output read by the same rule, none cut: each as a
// terminal shows it, without its end; a last line without a line feed counts,
// an empty text has none.
std::vector<std::string> output_lines(std::string_view text);

}  // namespace qa
