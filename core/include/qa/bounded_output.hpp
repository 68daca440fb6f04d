// Output we read from a child program or a remote host is kept up to a bound
// chosen per use: a tool that prints without end must cost a fixed amount of
// memory, never the application. A JSON answer keeps its beginning (that is
// what a reader parses); a log or a script's report keeps its end (that is
// where it says how it ended). The answer says when something was cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qa {

struct OutputLimit {
    enum class Keep { head, tail };
    std::size_t max_bytes;
    Keep keep = Keep::head;
};

// A JSON answer or a short report of the gateway tool or a host.
inline constexpr OutputLimit answer_output_limit{std::size_t{4} << 20, OutputLimit::Keep::head};
// A log, or the output of a script whose end tells how it went.
inline constexpr OutputLimit log_output_limit{std::size_t{1} << 20, OutputLimit::Keep::tail};

// Collects bytes as they arrive and keeps at most `max_bytes` of them (the
// tail variant holds up to twice that between trims, so an append costs
// amortised linear time). The text it hands out never starts or ends inside
// a UTF-8 sequence that the cut broke.
class BoundedOutput {
public:
    explicit BoundedOutput(OutputLimit limit) : limit_(limit) {}

    void append(std::string_view bytes);

    // Whether bytes were dropped, and how many.
    bool cut() const { return dropped_ > 0; }
    std::size_t dropped_bytes() const { return dropped_; }
    // Every byte appended, kept or not: each one is still held, was handed
    // out by take(), or was dropped.
    std::size_t total_bytes() const { return buffer_.size() + taken_ + dropped_; }

    // The kept text; the collector is empty afterwards (its counts stay).
    std::string take();

    OutputLimit limit() const { return limit_; }

private:
    OutputLimit limit_;
    std::string buffer_;
    std::size_t dropped_ = 0;
    std::size_t taken_ = 0;  // bytes handed out by take()
};

// The line an answer carries in place of what was cut, in the output's own
// place: "[output cut: 123 bytes not kept]".
std::string output_cut_note(std::size_t dropped_bytes);

// take(), with the note where the cut was (before a tail, after a head); the
// text alone when nothing was cut. The collector is empty afterwards.
std::string take_with_cut_note(BoundedOutput& output);

}  // namespace qa
