// The one place that starts child programs, for the whole program. Children
// get their argument vector directly (no shell unless a shell command line is
// itself the job), no inherited descriptors, and both output pipes are read at
// the same time so that neither can fill up and stall the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qa/bounded_output.hpp"
#include "qa/result.hpp"

namespace qa::platform {

// Lets another thread end a running child early, the way a time-out does: its
// whole process group gets SIGTERM, then SIGKILL after the grace period. A
// stop that comes before the run has started ends the child as soon as it
// has. Once stopped, it stays stopped; share one per run.
class ProcessStopper {
public:
    void stop();
    bool stopped() const;

    // For run_process: `on_stop` is called once, on the thread that calls
    // stop(), or at once when the stopper was stopped already.
    void attach(std::function<void()> on_stop);
    void detach();

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::function<void()> on_stop_;
};

struct ProcessRequest {
    // argv[0] is looked up on the PATH of the environment the child gets when it holds no slash.
    std::vector<std::string> argv;
    // Variables added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Variables removed from the inherited environment.
    std::vector<std::string> unset_env;
    // Empty: the current folder.
    std::filesystem::path working_dir;
    // Absent: standard input is empty. Present: written to the child, then closed.
    std::optional<std::string> stdin_text;
    // The child is ended (SIGTERM, then SIGKILL after a grace period) when it runs longer.
    std::optional<std::chrono::milliseconds> timeout;
    // When set, that stream is handed over line by line as it arrives, from a
    // reader thread, instead of being captured: each line as a terminal shows
    // it, without its line end (qa/streamed_lines.hpp, the rule remote output
    // follows too).
    std::function<void(std::string_view line)> on_stdout_line;
    std::function<void(std::string_view line)> on_stderr_line;
    // How much of each captured stream is kept, chosen per use: a child that
    // prints without end costs this much memory and no more. The rest is
    // counted, and the kept text says where it was cut. A streamed line keeps
    // its first `max_bytes` (the cut noted at its end).
    OutputLimit output_limit = answer_output_limit;
    // Called from a reader thread, once per stream at most, when an output
    // stream could not be read to its end (the system's text); the reader
    // then ends. Memory that runs out while output is kept (or a line
    // callback that throws) is reported here too, but the reader drains the
    // stream on without keeping it, so the child never blocks on a full pipe.
    std::function<void(std::string_view message)> on_read_error;
    // After the child has ended, how long its output streams may take to reach
    // their end (a process it left behind can hold them open). Absent: 2 s.
    std::optional<std::chrono::milliseconds> drain_timeout;
    // When the drain wait passes: false stops reading; true leaves the streams
    // that are still open being read on their own until they end, each line
    // still handed to its callback (so the callbacks must own what they use).
    // A captured stream left open that way is missing from the outcome.
    bool keep_reading_after_drain = false;
    // Another thread may end the child through this (see ProcessStopper).
    std::shared_ptr<ProcessStopper> stopper;
    // The child gets SIGTERM when this process ends, however it ends (a
    // crash or SIGKILL included), so a login left running does not outlive
    // the application. Linux only; run_process's caller waits on the child,
    // so the thread that started it lives as long as it does.
    bool end_with_parent = false;
};

struct ProcessOutcome {
    // Captured output (empty for a streamed stream), with the cut note of
    // qa/bounded_output.hpp where the output limit cut it.
    std::string stdout_text;
    std::string stderr_text;
    std::size_t stdout_cut_bytes = 0;  // bytes that the output limit did not keep
    std::size_t stderr_cut_bytes = 0;
    // Why an output stream was not read or kept whole, if it was not (the
    // first such cause of either stream).
    std::optional<std::string> read_error;
    std::optional<int> exit_code;  // absent when the child was ended by a signal
    std::optional<int> signal;     // the terminating signal, if any
    bool timed_out = false;        // the time-out ended the child
    bool stopped = false;          // the request's stopper ended the child
    bool drain_timed_out = false;  // an output stream was still open when the drain wait ended

    bool succeeded() const { return exit_code && *exit_code == 0; }
};

// Runs the child to its end and answers how it ended, or a text saying why it
// could not be started (the system's error). Blocks the calling thread: call
// it from worker threads only.
Result<ProcessOutcome> run_process(const ProcessRequest& request);

// Starts a child that nobody waits for (a link handler); its outputs are
// discarded and it is reaped in the background.
Result<void> start_detached_process(const ProcessRequest& request);

// How a program started by start_independent_process fared while it was watched.
struct IndependentStart {
    bool ended = false;            // it ended within the watch
    std::optional<int> exit_code;  // when it ended: its exit code, absent after a signal
    std::optional<int> signal;     // when it ended by a signal: that signal
};

// Starts a child that leaves this process altogether (a terminal window the
// user keeps open for hours): it leads a session of its own, is handed to
// init through an intermediate child (no watch, thread or zombie stays with
// us), and gets /dev/null for its three streams. Only argv, env, unset_env
// and working_dir count. The intermediate child watches the program for
// `watch` first and answers whether it ended within that time, and how; so
// this call returns after at most `watch` once the program has been
// executed. Answers the system's text when it could not be executed.
Result<IndependentStart> start_independent_process(const ProcessRequest& request, std::chrono::milliseconds watch);

}  // namespace qa::platform
