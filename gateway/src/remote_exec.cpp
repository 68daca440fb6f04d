#include "qa/gateway/remote_exec.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned channel_window_size = 2 * 1024 * 1024;
constexpr unsigned channel_packet_size = 32768;
// Reads per stream before the other one gets its turn, so a flood on one
// stream cannot starve the other.
constexpr int reads_per_turn = 16;

enum class Terminal { none, pty };

// Frees the channel on every road out. After a failure in the middle of a
// command the connection is cut first: the server may never close the
// channel, and libssh2 would otherwise wait the whole time-out again.
class ChannelGuard {
public:
    explicit ChannelGuard(SshSession::State& state) : state_(state) {}
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;
    ~ChannelGuard() {
        if (!channel) return;
        if (broken) state_.break_connection();
        libssh2_session_set_blocking(state_.session, 1);
        libssh2_channel_free(channel);
    }
    LIBSSH2_CHANNEL* channel = nullptr;
    bool broken = false;

private:
    SshSession::State& state_;
};

// libssh2 goes non-blocking only while the streams are pumped; everything
// else on the session relies on blocking calls bounded by its time-out.
class NonBlocking {
public:
    explicit NonBlocking(LIBSSH2_SESSION* session) : session_(session) { libssh2_session_set_blocking(session_, 0); }
    ~NonBlocking() { libssh2_session_set_blocking(session_, 1); }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    LIBSSH2_SESSION* session_;
};

// Waits until the socket is ready in the direction libssh2 is blocked on,
// or until `deadline`.
void wait_for_socket(const SshSession::State& state, Clock::time_point deadline) {
    int directions = libssh2_session_block_directions(state.session);
    pollfd waiting{state.socket, 0, 0};
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) waiting.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) waiting.events |= POLLOUT;
    const auto now = Clock::now();
    if (deadline <= now) return;
    // Clock::time_point::max() stands for no deadline; its distance from now
    // still fits the count, and the poll is capped below anyway.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // libssh2 sometimes answers "would block" without naming a direction;
    // a short nap then keeps the loop from spinning.
    if (waiting.events == 0) {
        waiting.events = POLLIN;
        left = std::min<long long>(left, 10);
    }
    ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60000)));
}

// How long the pump waits for the command: at most `limit` of silence (none
// at all for no_silence_limit), waking for the idle callback on the way.
class SilenceWatch {
public:
    SilenceWatch(std::chrono::milliseconds session_timeout, const RemoteStreamOptions* options)
        : limit_(options && options->silence_limit ? *options->silence_limit : session_timeout),
          session_limit_(!options || !options->silence_limit),
          interval_(options && options->on_idle ? options->idle_interval : std::chrono::milliseconds{0}),
          on_idle_(options ? &options->on_idle : nullptr),
          last_output_(Clock::now()),
          last_idle_(last_output_) {
        if (limit_.count() < 1) limit_ = std::chrono::milliseconds{1};
    }

    void output_arrived() { last_output_ = Clock::now(); }

    bool silent_too_long() const { return bounded() && Clock::now() - last_output_ >= limit_; }

    // Calls back once each interval of silence.
    void idle_pass() {
        if (interval_.count() <= 0) return;
        const auto now = Clock::now();
        if (now - last_output_ < interval_ || now - last_idle_ < interval_) return;
        last_idle_ = now;
        (*on_idle_)(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_output_));
    }

    // When the pump has to look again even if the socket stays quiet.
    Clock::time_point wake_at() const {
        auto wake = Clock::time_point::max();
        if (bounded()) wake = last_output_ + limit_;
        if (interval_.count() > 0) wake = std::min(wake, std::max(last_output_, last_idle_) + interval_);
        return wake;
    }

    std::string timeout_text() const {
        if (session_limit_) {
            return "timed out: nothing arrived from the remote command within the session time-out of " +
                   std::to_string(limit_.count()) + " ms";
        }
        return "timed out: nothing arrived from the remote command within " + std::to_string(limit_.count()) + " ms";
    }

private:
    bool bounded() const { return limit_ != no_silence_limit; }

    std::chrono::milliseconds limit_;
    bool session_limit_;
    std::chrono::milliseconds interval_;
    const std::function<void(std::chrono::milliseconds)>* on_idle_;
    Clock::time_point last_output_;
    Clock::time_point last_idle_;
};

// Signal numbers are the same on every POSIX system for these names.
int signal_number(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 11> numbers{{{"HUP", 1},
                                                                               {"INT", 2},
                                                                               {"QUIT", 3},
                                                                               {"ILL", 4},
                                                                               {"TRAP", 5},
                                                                               {"ABRT", 6},
                                                                               {"FPE", 8},
                                                                               {"KILL", 9},
                                                                               {"SEGV", 11},
                                                                               {"ALRM", 14},
                                                                               {"TERM", 15}}};
    for (const auto& [known, number] : numbers) {
        if (name == known) return number;
    }
    return 127;
}

// One output stream of the channel while it is pumped.
struct StreamSink {
    int stream_id;
    const std::function<void(std::string_view)>* on_line = nullptr;
    bool trim_last_line = false;
    std::string bytes;    // everything, when captured
    std::string pending;  // a line not yet complete, when streamed
    bool done = false;

    void take(const char* data, std::size_t size) {
        if (!on_line || !*on_line) {
            bytes.append(data, size);
            return;
        }
        pending.append(data, size);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            send(std::string_view(pending.data() + start, end - start));
        }
        pending.erase(0, start);
    }

    void finish() {
        if (on_line && *on_line && !pending.empty()) {
            send(pending, trim_last_line);
            pending.clear();
        }
    }

    // Decoding whole lines only keeps a character cut between two reads
    // intact. Terminals and some tools end lines with "\r\r\n".
    void send(std::string_view line, bool trim = false) const {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string text = utf8_with_replacements(line);
        (*on_line)(trim ? trim_white_space(text) : std::string_view(text));
    }
};

Result<RemoteCommandCapture> run_on_channel(SshSession& session, std::string_view command, Terminal terminal,
                                            const std::string_view* input, const RemoteLineHandlers* handlers,
                                            const RemoteStreamOptions* options = nullptr) {
    SshSession::State& state = session.state();
    LIBSSH2_SESSION* ssh = state.session;
    const std::chrono::milliseconds timeout = state.timeout;
    libssh2_session_set_blocking(ssh, 1);

    ChannelGuard guard(state);
    guard.channel = libssh2_channel_open_ex(ssh, "session", sizeof "session" - 1, channel_window_size,
                                            channel_packet_size, nullptr, 0);
    if (!guard.channel) return fail("failed to open ssh channel: " + ssh_last_error(ssh));
    LIBSSH2_CHANNEL* channel = guard.channel;

    if (terminal == Terminal::pty) {
        if (libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE) != 0) {
            return fail("failed to configure ssh extended data handling: " + ssh_last_error(ssh));
        }
        if (libssh2_channel_request_pty_ex(channel, "xterm", sizeof "xterm" - 1, nullptr, 0, 240, 80, 0, 0) != 0) {
            return fail("failed to request ssh pty: " + ssh_last_error(ssh));
        }
    }
    if (libssh2_channel_process_startup(channel, "exec", sizeof "exec" - 1, command.data(),
                                        static_cast<unsigned>(command.size())) != 0) {
        guard.broken = true;
        return fail("failed to run remote command: " + ssh_last_error(ssh));
    }

    // Input is written whole before any output is read. That is safe for the
    // documents sent here: the remote side consumes them at once, and what it
    // prints meanwhile waits in the channel's 2 MiB window; a command that
    // never reads them fails with the session time-out instead of hanging.
    if (input) {
        std::string_view rest = *input;
        while (!rest.empty()) {
            ssize_t written = libssh2_channel_write(channel, rest.data(), rest.size());
            if (written < 0) {
                guard.broken = true;
                return fail("failed to send input to remote command: " + ssh_last_error(ssh));
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Closing standard input lets a command that reads it finish, instead of
    // waiting for input that never comes until the time-out.
    if (libssh2_channel_send_eof(channel) != 0) {
        guard.broken = true;
        return fail((input ? "failed to send input to remote command: " : "failed to close remote standard input: ") +
                    ssh_last_error(ssh));
    }

    const bool trim_last_line = handlers && handlers->trim_unterminated_last_line;
    StreamSink out{0, handlers ? &handlers->on_stdout_line : nullptr, trim_last_line};
    StreamSink err{SSH_EXTENDED_DATA_STDERR, handlers ? &handlers->on_stderr_line : nullptr, trim_last_line};
    if (terminal == Terminal::pty) err.done = true;

    auto failure = [&](std::string text) {
        guard.broken = true;
        return fail(std::move(text));
    };
    auto read_failure_text = [&](const StreamSink& sink, const std::string& cause) {
        return std::string(sink.stream_id == 0 ? "failed to read remote stdout: " : "failed to read remote stderr: ") +
               cause;
    };

    {
        NonBlocking nonblocking(ssh);
        std::array<char, 32768> buffer;
        SilenceWatch watch(timeout, options);
        while (!out.done || !err.done) {
            bool progress = false;
            for (StreamSink* sink : {&out, &err}) {
                for (int turn = 0; !sink->done && turn < reads_per_turn; ++turn) {
                    ssize_t n = libssh2_channel_read_ex(channel, sink->stream_id, buffer.data(), buffer.size());
                    if (n > 0) {
                        sink->take(buffer.data(), static_cast<std::size_t>(n));
                        progress = true;
                        continue;
                    }
                    if (n == LIBSSH2_ERROR_EAGAIN) break;
                    if (n < 0) return failure(read_failure_text(*sink, ssh_last_error(ssh)));
                    // Zero is the end of this stream only once the server
                    // sent EOF and no data of either stream is left queued.
                    if (libssh2_channel_eof(channel)) {
                        sink->finish();
                        sink->done = true;
                    }
                    break;
                }
            }
            if (progress) {
                watch.output_arrived();
                continue;
            }
            if (out.done && err.done) break;
            if (watch.silent_too_long()) {
                return failure(read_failure_text(out.done ? err : out, watch.timeout_text()));
            }
            watch.idle_pass();
            wait_for_socket(state, watch.wake_at());
        }

        // A command may close its output and still run for a while (a
        // daemon that detaches); that wait counts as silence too.
        watch.output_arrived();
        for (;;) {
            int rc = libssh2_channel_wait_closed(channel);
            if (rc == 0) break;
            if (rc != LIBSSH2_ERROR_EAGAIN) return failure("failed to close ssh channel: " + ssh_last_error(ssh));
            if (watch.silent_too_long()) return failure("failed to close ssh channel: " + watch.timeout_text());
            watch.idle_pass();
            wait_for_socket(state, watch.wake_at());
        }
    }

    RemoteCommandCapture capture;
    capture.exit_status = libssh2_channel_get_exit_status(channel);
    char* signal_name = nullptr;
    size_t signal_length = 0;
    if (libssh2_channel_get_exit_signal(channel, &signal_name, &signal_length, nullptr, nullptr, nullptr, nullptr) !=
        0) {
        return fail("failed to read remote exit status: " + ssh_last_error(ssh));
    }
    if (signal_name) {
        // libssh2 leaves the status at 0 for a command killed by a signal;
        // callers must see a failure, so the shell's convention applies.
        std::string name(signal_name, signal_length);
        libssh2_free(ssh, signal_name);
        capture.exit_status = 128 + signal_number(name);
        capture.exit_signal = std::move(name);
    }
    capture.stdout_text = utf8_with_replacements(out.bytes);
    capture.stderr_text = utf8_with_replacements(err.bytes);
    return capture;
}

}  // namespace

Result<RemoteCommandCapture> ssh_exec_capture(SshSession& session, std::string_view command) {
    return run_on_channel(session, command, Terminal::none, nullptr, nullptr);
}

Result<RemoteCommandCapture> ssh_exec_capture_with_input(SshSession& session, std::string_view command,
                                                         std::string_view input) {
    return run_on_channel(session, command, Terminal::none, &input, nullptr);
}

Result<RemoteCommandCapture> ssh_exec_bash_pty_capture(SshSession& session, std::string_view script) {
    const std::string command = "TERM=dumb NO_COLOR=1 bash -lc " + shell_single_quote(script);
    return run_on_channel(session, command, Terminal::pty, nullptr, nullptr);
}

Result<RemoteCommandCapture> ssh_exec_streamed(SshSession& session, std::string_view command,
                                               const RemoteLineHandlers& handlers,
                                               const RemoteStreamOptions& options) {
    return run_on_channel(session, command, Terminal::none, nullptr, &handlers, &options);
}

Result<std::string> run_remote_quorvane_command_owned(SshSession& session, const std::vector<std::string>& arguments) {
    auto capture = ssh_exec_capture(session, quorvane_shell_line(arguments));
    if (!capture) return std::move(capture).take_error();
    std::string output(trim_white_space(joined_tool_output(capture->stdout_text, capture->stderr_text)));
    if (capture->exit_status == 0) return output;
    std::string text = "remote quorvane command failed (exit code: " + std::to_string(capture->exit_status) + ")";
    if (!output.empty()) text += ". " + output;
    return fail(std::move(text));
}

}  // namespace qa::gateway
