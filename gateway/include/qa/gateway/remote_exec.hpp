// Commands run on an open SSH session, one channel each. Every text from a
// request reaches a remote command line only through shell_single_quote
// (qa/gateway/shell_quote.hpp).
//
// Common to every runner here: standard input is closed right after the
// command starts (after `input` was sent, where there is one; it is written
// while the output is read), so a command that reads it ends instead of
// waiting; standard output and standard error are drained in turn, so a
// command that fills one of them first cannot stall; output that is not
// UTF-8 is decoded with U+FFFD; a command ended by
// a signal is reported with a non-zero status (128 + the signal number) and
// the signal's name, never as status 0. A wait for output or for the close
// that lasts longer than the session's time-out fails the call (a streamed
// run may choose another bound, or none: RemoteStreamOptions), and so does a
// host that leaves the session's keepalives unanswered (ssh_session.hpp).
//
// What a run keeps of each captured stream is bounded (RemoteOutputLimits);
// a text that was cut says so in its own place ("[output cut: N bytes not
// kept]"). A cut stream is read on to the command's end, but no further than
// sixteen times its bound: a command that prints without end is given up.
//
// A run never outlives its answer on the host: every command line first
// reports the process group its shell leads, and when a run gives up on its
// command (a silence bound, the session's time-out, an unanswering host, the
// output ceiling, a broken read), that group is ended (TERM, then KILL) over
// a fresh login to the same host before the failure is answered. Processes
// that left the group on purpose (a daemon the command started) stay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/bounded_output.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/result.hpp"

namespace qa::gateway {

struct RemoteCommandCapture {
    std::int32_t exit_status = 0;
    std::string stdout_text;
    // Always empty from the pseudo-terminal variant, which merges it into stdout_text.
    std::string stderr_text;
    // The signal that ended the command ("KILL", "TERM", ...), when one did.
    std::optional<std::string> exit_signal;
};

// How much of each stream a capture keeps. By default a JSON answer's
// beginning on standard output and the end of standard error, where a
// failure says what went wrong.
struct RemoteOutputLimits {
    OutputLimit stdout_limit = answer_output_limit;
    OutputLimit stderr_limit = log_output_limit;
};

// For a script's report, whose end tells how it went, on both streams.
inline constexpr RemoteOutputLimits report_output_limits{log_output_limit, log_output_limit};

// Runs one shell command line (the remote user's shell interprets it).
// Failures: "failed to open ssh channel: ...", "failed to run remote command: ...",
// "failed to read remote stdout: ...", "failed to read remote stderr: ...",
// "failed to close ssh channel: ...", "failed to read remote exit status: ...".
// A non-zero exit status is not a failure.
Result<RemoteCommandCapture> ssh_exec_capture(SshSession& session, std::string_view command,
                                              const RemoteOutputLimits& limits = {});

// The same, with `input` written to the command's standard input before it
// is closed: the way to hand a remote command a secret, which a command line
// would show to every user of that host. Adds "failed to send input to remote
// command: ...".
Result<RemoteCommandCapture> ssh_exec_capture_with_input(SshSession& session, std::string_view command,
                                                         std::string_view input);

// Runs `script` as "TERM=dumb NO_COLOR=1 bash -lc <script quoted>" under a
// pseudo-terminal ("xterm", 240x80), where standard error joins standard
// output. Each line of that output is kept as the terminal shows it (a
// carriage return inside it rewrites it, see qa/streamed_lines.hpp), with the
// carriage returns that end it. Adds "failed to request ssh pty: ...".
Result<RemoteCommandCapture> ssh_exec_bash_pty_capture(SshSession& session, std::string_view script);

// For commands whose output is shown while they run: each complete line
// goes to the handler of its stream as it arrives, on the calling thread, by
// the rule a local child's lines follow too (qa/streamed_lines.hpp): without
// its line feed and the carriage returns before it, as it last stood on a
// terminal (a progress report as its last state), decoded whole (a character
// cut between two reads arrives intact), and kept to its beginning when it is
// longer than its stream's bound in RemoteStreamOptions::limits, the cut
// noted at its end. A last line without a line feed comes at the end. A
// stream without a handler is captured as by ssh_exec_capture.
struct RemoteLineHandlers {
    std::function<void(std::string_view line)> on_stdout_line;
    std::function<void(std::string_view line)> on_stderr_line;
    // A last line without a line feed is often the remnant of a prompt or a
    // progress bar: when set, it comes trimmed of white space at both ends
    // (possibly empty), while every line that ended keeps its blanks.
    bool trim_unterminated_last_line = false;
};

// No bound on how long a streamed command may stay silent.
inline constexpr std::chrono::milliseconds no_silence_limit = std::chrono::milliseconds::max();

// How a streamed run waits, for steps that may stay silent longer than the
// session's time-out (an installation step, an archive being written).
struct RemoteStreamOptions {
    // The longest time with nothing from the command (no output, and after
    // its output ended no close) before the run fails with "timed out:
    // nothing arrived from the remote command within N ms" in the failing
    // step's text. Absent: the session's time-out. no_silence_limit: none;
    // the run then ends only when the command does or the connection fails.
    std::optional<std::chrono::milliseconds> silence_limit;
    // Called on the calling thread once nothing has arrived for
    // `idle_interval`, then again each further `idle_interval` of silence,
    // with the time since the last output (since the start when nothing came
    // yet). Not called when the interval is zero or the callback is empty.
    std::chrono::milliseconds idle_interval{0};
    std::function<void(std::chrono::milliseconds silent_for)> on_idle;
    // What is kept of a stream without a line handler, and of each line of
    // one with a handler (its first max_bytes).
    RemoteOutputLimits limits;
};

Result<RemoteCommandCapture> ssh_exec_streamed(SshSession& session, std::string_view command,
                                               const RemoteLineHandlers& handlers,
                                               const RemoteStreamOptions& options = {});
// The same, with `input` written to the command's standard input before it is closed.
Result<RemoteCommandCapture> ssh_exec_streamed_with_input(SshSession& session, std::string_view command,
                                                          std::string_view input, const RemoteLineHandlers& handlers,
                                                          const RemoteStreamOptions& options = {});

// Runs a clean-up command over a second login to the host of `session` (its
// port and login, bounded as the end of a given-up command does), for when a
// run on `session` gave up and cut its connection. Once a second login of
// this session failed, the host is taken to be out of reach and later calls
// fail at once.
Result<RemoteCommandCapture> ssh_exec_capture_on_second_login(SshSession& session, std::string_view command);

// The gateway tool on the host: "quorvane" and the arguments single-quoted.
// Answers the cleaned standard output and standard error (joined by a line
// feed when both are non-empty), trimmed; another exit status fails with
// "remote quorvane command failed (exit code: N). OUTPUT" (or without
// ". OUTPUT" when there is none). Errors of ssh_exec_capture pass through.
Result<std::string> run_remote_quorvane_command_owned(SshSession& session, const std::vector<std::string>& arguments);

}  // namespace qa::gateway
