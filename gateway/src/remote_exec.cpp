#include "qa/gateway/remote_exec.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/utf8.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned channel_window_size = 2 * 1024 * 1024;
constexpr unsigned channel_packet_size = 32768;
// Reads per stream before the other one gets its turn, so a flood on one
// stream cannot starve the other.
constexpr int reads_per_turn = 16;
// A line that never ends (a progress bar without feeds, a stream of zero
// bytes) must not grow without bound while it waits for its feed.
constexpr std::size_t max_line_bytes = 64 * 1024;
// A cut stream is read on for the command's exit status and a tail's last
// words; a command still printing after this many times its bound prints
// without end.
constexpr std::size_t read_ceiling_factor = 16;

// The first line every command prints: the process group its shell leads.
// OpenSSH's server starts the shell of each command in a session of its own
// (with or without a terminal, on Linux and macOS alike), so the shell's
// process id names the group of everything it starts that did not leave it.
constexpr std::string_view group_report = "__QUORVANE_ASSISTANT_GROUP__ ";
// Output looked through for that line before the run goes on without it (a
// login profile that talks comes before it).
constexpr std::size_t group_report_search_bytes = 4096;

enum class Terminal { none, pty };

std::string reporting_group(std::string_view command) {
    return "printf '" + std::string(group_report) + "%s\\n' \"$$\"; " + std::string(command);
}

// TERM first, so that the command's traps run (a wrapper removes its
// temporary script); KILL for what outlasts about two seconds. /bin/sh
// because the login shell may not be a POSIX one (zsh on macOS).
std::string group_end_command(long group) {
    return "/bin/sh -c 'G=$1; kill -s TERM -- \"-$G\" 2>/dev/null || exit 0; n=0; "
           "while kill -s 0 -- \"-$G\" 2>/dev/null; do n=$((n + 1)); "
           "if [ \"$n\" -gt 10 ]; then kill -s KILL -- \"-$G\" 2>/dev/null; exit 0; fi; "
           "sleep 0.2 2>/dev/null || sleep 1; done' sh " +
           std::to_string(group);
}

// A second session to the host of `state`. Once one could not be made, the
// host is out of reach (a partition, a host gone down): later clean-ups of
// the same run fail at once instead of each waiting the whole bound again.
Result<SshSession> second_login(SshSession::State& state) {
    if (!state.login) return fail("no second login is possible from this session");
    if (state.second_login_failed) return fail("the host was out of reach for a second login");
    auto fresh = reopen_ssh_session(state, state.group_end_timeout);
    if (!fresh) state.second_login_failed = true;
    return fresh;
}

// Ends the process group `group` on the host of `state` over a fresh login:
// the session that gave up may be dead, or busy with the channel it left.
void end_remote_group(SshSession::State& state, long group) {
    auto fresh = second_login(state);
    if (fresh) (void)ssh_exec_capture(*fresh, group_end_command(group));
}

// Frees the channel on every road out. After a failure in the middle of a
// command the connection is cut first: the server may never close the
// channel, and libssh2 would otherwise wait the whole time-out again.
class ChannelGuard {
public:
    explicit ChannelGuard(SshSession::State& state) : state_(state) {}
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;
    ~ChannelGuard() {
        if (broken) state_.break_connection();
        libssh2_session_set_blocking(state_.session, 1);
        if (channel) libssh2_channel_free(channel);
    }
    LIBSSH2_CHANNEL* channel = nullptr;
    bool broken = false;

private:
    SshSession::State& state_;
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

// Whether the host still answers while a run waits for it: keepalives go
// out (libssh2 spaces them), and a host that sends nothing at all for the
// session's unanswered limit is taken for gone. The host is heard through
// any byte it sends, a keepalive's answer or the command's output alike.
class HostWatch {
public:
    explicit HostWatch(SshSession::State& state) : state_(state), started_(Clock::now()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(state.keepalive_interval).count();
        keepalives_ = seconds > 0 && state.unanswered_limit.count() > 0;
        if (keepalives_) libssh2_keepalive_config(state.session, 1, static_cast<unsigned>(seconds));
    }

    bool host_gone() const { return keepalives_ && Clock::now() - last_heard() >= state_.unanswered_limit; }

    std::string host_gone_text() const {
        return "the host stopped answering: nothing arrived from it within " + duration_text(state_.unanswered_limit) +
               ", keepalives included";
    }

    // Waits for the socket until `until`, the next keepalive or the moment
    // the host counts as gone. A keepalive that cannot be sent at all is a
    // broken connection: its text is the answer.
    Result<void> wait(Clock::time_point until) {
        auto wake = until;
        if (keepalives_) {
            const auto now = Clock::now();
            const auto heard = last_heard();
            if (now - heard < state_.keepalive_interval) {
                wake = std::min(wake, heard + state_.keepalive_interval);
            } else {
                int seconds_to_next = 1;
                // A packet still half sent must be finished first (libssh2
                // refuses another one meanwhile); the host's bound decides.
                if (!(libssh2_session_block_directions(state_.session) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) {
                    int rc = libssh2_keepalive_send(state_.session, &seconds_to_next);
                    if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN && rc != LIBSSH2_ERROR_BAD_USE) {
                        return fail(ssh_last_error(state_.session));
                    }
                }
                wake = std::min(wake, now + std::chrono::seconds(std::max(seconds_to_next, 1)));
            }
            wake = std::min(wake, heard + state_.unanswered_limit);
        }
        wait_for_socket(state_, wake);
        return {};
    }

private:
    Clock::time_point last_heard() const { return std::max(state_.last_inbound, started_); }

    SshSession::State& state_;
    Clock::time_point started_;
    bool keepalives_ = false;
};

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

// The length of the longest beginning of `text` no longer than `size` that
// does not end inside a UTF-8 sequence (all of it when none fits whole).
std::size_t whole_characters(std::string_view text, std::size_t size) {
    auto inside = [&](std::size_t at) {
        return at < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[at]));
    };
    std::size_t end = size;
    for (int back = 0; back < 3 && end > 0 && inside(end); ++back) --end;
    // Not UTF-8 here: any cut is as good as another.
    return end == 0 || inside(end) ? size : end;
}

// One output stream of the channel while it is pumped.
struct StreamSink {
    int stream_id;
    const std::function<void(std::string_view)>* on_line;
    bool trim_last_line;
    BoundedOutput captured;
    std::string pending;  // a line not yet complete, when streamed
    bool done = false;

    StreamSink(int id, const std::function<void(std::string_view)>* handler, bool trim, OutputLimit limit)
        : stream_id(id), on_line(handler && *handler ? handler : nullptr), trim_last_line(trim), captured(limit) {}

    void take(std::string_view bytes) {
        if (!on_line) {
            captured.append(bytes);
            return;
        }
        pending.append(bytes);
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = pending.find('\n', start);
            const std::string_view rest(pending.data() + start,
                                        (end == std::string::npos ? pending.size() : end) - start);
            if (rest.size() > max_line_bytes) {
                const std::size_t piece = whole_characters(rest, max_line_bytes);
                send(rest.substr(0, piece));
                start += piece;
                continue;
            }
            if (end == std::string::npos) break;
            send(rest);
            start = end + 1;
        }
        pending.erase(0, start);
    }

    void finish() {
        if (on_line && !pending.empty()) {
            send(pending, trim_last_line);
            pending.clear();
        }
    }

    // How much a captured stream may print before the run gives up on it.
    std::size_t read_ceiling() const { return read_ceiling_factor * captured.limit().max_bytes; }
    bool past_ceiling() const { return !on_line && captured.total_bytes() > read_ceiling(); }

    std::string text() { return utf8_with_replacements(with_cut_note(captured)); }

    // Decoding whole lines only keeps a character cut between two reads
    // intact. Terminals and some tools end lines with "\r\r\n".
    void send(std::string_view line, bool trim = false) const {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string text = utf8_with_replacements(line);
        (*on_line)(trim ? trim_white_space(text) : std::string_view(text));
    }
};

// Takes the group report out of standard output: the bytes before it (a
// profile's words) and after it go on to the stream.
class GroupReportReader {
public:
    void take(std::string_view bytes, StreamSink& sink) {
        if (settled_) {
            sink.take(bytes);
            return;
        }
        held_.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; !settled_ && (end = held_.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(held_.data() + start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.starts_with(group_report)) {
                line.remove_prefix(group_report.size());
                long value = 0;
                auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
                if (error == std::errc{} && rest == line.data() + line.size() && value > 1) {
                    group_ = value;
                    settled_ = true;
                    continue;
                }
            }
            sink.take(std::string_view(held_.data() + start, end + 1 - start));
        }
        held_.erase(0, start);
        looked_at_ += start;
        if (settled_ || looked_at_ + held_.size() > group_report_search_bytes) settle(sink);
    }

    // The stream ended: whatever is held back belongs to it.
    void settle(StreamSink& sink) {
        settled_ = true;
        if (!held_.empty()) sink.take(held_);
        held_.clear();
    }

    std::optional<long> group() const { return group_; }

private:
    std::string held_;
    std::size_t looked_at_ = 0;
    bool settled_ = false;
    std::optional<long> group_;
};

// One command on its own channel, from the open to the exit status. The
// whole run is non-blocking, so every wait goes through one place that
// sends keepalives and bounds it.
class ChannelRun {
public:
    ChannelRun(SshSession& session, Terminal terminal, const std::string_view* input,
               const RemoteLineHandlers* handlers, const RemoteStreamOptions* options, const RemoteOutputLimits& limits)
        : state_(session.state()),
          ssh_(state_.session),
          terminal_(terminal),
          input_(input),
          options_(options),
          guard_(state_),
          host_(state_),
          out_(0, handlers ? &handlers->on_stdout_line : nullptr, handlers && handlers->trim_unterminated_last_line,
               limits.stdout_limit),
          err_(SSH_EXTENDED_DATA_STDERR, handlers ? &handlers->on_stderr_line : nullptr,
               handlers && handlers->trim_unterminated_last_line, limits.stderr_limit) {
        libssh2_session_set_blocking(ssh_, 0);
        if (terminal == Terminal::pty) err_.done = true;
    }

    Result<RemoteCommandCapture> run(std::string_view command) {
        try {
            return run_command(command);
        } catch (const std::exception& fault) {
            // No memory for what arrived, or a line handler's own failure:
            // given up like any other cause, the command ended on the host.
            return give_up(std::string("failed to read remote output: ") + fault.what());
        }
    }

private:
    Result<RemoteCommandCapture> run_command(std::string_view command) {
        if (auto opened = open_channel(); !opened) return std::move(opened).take_error();
        const std::string line = reporting_group(command);
        auto started = until_done("failed to run remote command: ", [&] {
            return libssh2_channel_process_startup(guard_.channel, "exec", sizeof "exec" - 1, line.data(),
                                                   static_cast<unsigned>(line.size()));
        });
        if (!started) return give_up(started.error());
        started_ = true;
        if (auto sent = send_input(); !sent) return give_up(sent.error());
        if (auto pumped = pump(); !pumped) return give_up(pumped.error());
        if (auto closed = wait_closed(); !closed) return give_up(closed.error());
        return capture();
    }

    // Calls a libssh2 function of the channel again while it would block,
    // within the session's time-out and while the host answers.
    template <class Call>
    Result<void> until_done(std::string_view failure, Call call) {
        const auto deadline = Clock::now() + state_.timeout;
        for (;;) {
            const int rc = call();
            if (rc == 0) return {};
            if (rc != LIBSSH2_ERROR_EAGAIN) return fail(std::string(failure) + ssh_last_error(ssh_));
            // Given up in the middle of a call: the transport cannot be trusted with another one.
            if (host_.host_gone()) return broken(std::string(failure) + host_.host_gone_text());
            if (Clock::now() >= deadline) {
                return broken(std::string(failure) +
                              "timed out: the host did not answer within the session time-out of " +
                              std::to_string(state_.timeout.count()) + " ms");
            }
            if (auto waited = host_.wait(deadline); !waited) return broken(std::string(failure) + waited.error());
        }
    }

    Result<void> open_channel() {
        auto opened = until_done("failed to open ssh channel: ", [&] {
            guard_.channel = libssh2_channel_open_ex(ssh_, "session", sizeof "session" - 1, channel_window_size,
                                                     channel_packet_size, nullptr, 0);
            return guard_.channel ? 0 : libssh2_session_last_errno(ssh_);
        });
        if (!opened || terminal_ != Terminal::pty) return opened;
        auto merged = until_done("failed to configure ssh extended data handling: ", [&] {
            return libssh2_channel_handle_extended_data2(guard_.channel, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
        });
        if (!merged) return merged;
        return until_done("failed to request ssh pty: ", [&] {
            return libssh2_channel_request_pty_ex(guard_.channel, "xterm", sizeof "xterm" - 1, nullptr, 0, 240, 80, 0,
                                                  0);
        });
    }

    // Input is written whole before any output is read. That is safe for
    // the documents sent here: the remote side consumes them at once, and
    // what it prints meanwhile waits in the channel's 2 MiB window; a command
    // that never reads them fails with the session time-out instead of hanging.
    // Closing standard input afterwards lets a command that reads it finish.
    Result<void> send_input() {
        const std::string failure =
            input_ ? "failed to send input to remote command: " : "failed to close remote standard input: ";
        std::string_view rest = input_ ? *input_ : std::string_view{};
        while (!rest.empty()) {
            ssize_t written = 0;
            auto sent = until_done(failure, [&] {
                written = libssh2_channel_write(guard_.channel, rest.data(), rest.size());
                return written < 0 ? static_cast<int>(written) : 0;
            });
            if (!sent) return sent;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        return until_done(failure, [&] { return libssh2_channel_send_eof(guard_.channel); });
    }

    std::string read_failure_text(const StreamSink& sink, const std::string& cause) const {
        return std::string(sink.stream_id == 0 ? "failed to read remote stdout: " : "failed to read remote stderr: ") +
               cause;
    }

    void deliver(StreamSink& sink, std::string_view bytes) {
        if (&sink == &out_) {
            report_.take(bytes, out_);
        } else {
            sink.take(bytes);
        }
    }

    Result<void> pump() {
        std::array<char, 32768> buffer;
        silence_.emplace(state_.timeout, options_);
        while (!out_.done || !err_.done) {
            bool progress = false;
            for (StreamSink* sink : {&out_, &err_}) {
                for (int turn = 0; !sink->done && turn < reads_per_turn; ++turn) {
                    ssize_t n = libssh2_channel_read_ex(guard_.channel, sink->stream_id, buffer.data(), buffer.size());
                    if (n > 0) {
                        deliver(*sink, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                        progress = true;
                        if (sink->past_ceiling()) {
                            return fail(read_failure_text(*sink, "the command printed more than " +
                                                                     std::to_string(sink->read_ceiling()) +
                                                                     " bytes without ending"));
                        }
                        continue;
                    }
                    if (n == LIBSSH2_ERROR_EAGAIN) break;
                    if (n < 0) return fail(read_failure_text(*sink, ssh_last_error(ssh_)));
                    // Zero is the end of this stream only once the server
                    // sent EOF and no data of either stream is left queued.
                    if (libssh2_channel_eof(guard_.channel)) {
                        if (sink == &out_) report_.settle(out_);
                        sink->finish();
                        sink->done = true;
                    }
                    break;
                }
            }
            if (progress) {
                silence_->output_arrived();
                continue;
            }
            if (out_.done && err_.done) break;
            const StreamSink& waiting_on = out_.done ? err_ : out_;
            if (silence_->silent_too_long()) return fail(read_failure_text(waiting_on, silence_->timeout_text()));
            if (host_.host_gone()) return fail(read_failure_text(waiting_on, host_.host_gone_text()));
            silence_->idle_pass();
            if (auto waited = host_.wait(silence_->wake_at()); !waited) {
                return fail(read_failure_text(waiting_on, waited.error()));
            }
        }
        return {};
    }

    // A command may close its output and still run for a while (a daemon
    // that detaches); that wait counts as silence too.
    Result<void> wait_closed() {
        silence_->output_arrived();
        for (;;) {
            int rc = libssh2_channel_wait_closed(guard_.channel);
            if (rc == 0) return {};
            if (rc != LIBSSH2_ERROR_EAGAIN) return fail("failed to close ssh channel: " + ssh_last_error(ssh_));
            if (silence_->silent_too_long()) return fail("failed to close ssh channel: " + silence_->timeout_text());
            if (host_.host_gone()) return fail("failed to close ssh channel: " + host_.host_gone_text());
            silence_->idle_pass();
            if (auto waited = host_.wait(silence_->wake_at()); !waited) {
                return fail("failed to close ssh channel: " + waited.error());
            }
        }
    }

    Result<RemoteCommandCapture> capture() {
        RemoteCommandCapture capture;
        capture.exit_status = libssh2_channel_get_exit_status(guard_.channel);
        char* signal_name = nullptr;
        size_t signal_length = 0;
        if (libssh2_channel_get_exit_signal(guard_.channel, &signal_name, &signal_length, nullptr, nullptr, nullptr,
                                            nullptr) != 0) {
            return fail("failed to read remote exit status: " + ssh_last_error(ssh_));
        }
        if (signal_name) {
            // libssh2 leaves the status at 0 for a command killed by a signal;
            // callers must see a failure, so the shell's convention applies.
            std::string name(signal_name, signal_length);
            libssh2_free(ssh_, signal_name);
            capture.exit_status = 128 + signal_number(name);
            capture.exit_signal = std::move(name);
        }
        capture.stdout_text = out_.text();
        capture.stderr_text = err_.text();
        return capture;
    }

    Result<void> broken(std::string text) {
        guard_.broken = true;
        return fail(std::move(text));
    }

    // Once the command may be running, giving up on it ends it on the host too.
    Result<RemoteCommandCapture> give_up(std::string text) {
        guard_.broken = true;
        if (started_) {
            if (auto group = report_.group()) end_remote_group(state_, *group);
        }
        return fail(std::move(text));
    }

    SshSession::State& state_;
    LIBSSH2_SESSION* ssh_;
    Terminal terminal_;
    const std::string_view* input_;
    const RemoteStreamOptions* options_;
    ChannelGuard guard_;
    HostWatch host_;
    StreamSink out_;
    StreamSink err_;
    GroupReportReader report_;
    std::optional<SilenceWatch> silence_;
    bool started_ = false;
};

Result<RemoteCommandCapture> run_on_channel(SshSession& session, std::string_view command, Terminal terminal,
                                            const std::string_view* input, const RemoteLineHandlers* handlers,
                                            const RemoteStreamOptions* options, const RemoteOutputLimits& limits) {
    ChannelRun run(session, terminal, input, handlers, options, limits);
    return run.run(command);
}

}  // namespace

Result<RemoteCommandCapture> ssh_exec_capture(SshSession& session, std::string_view command,
                                              const RemoteOutputLimits& limits) {
    return run_on_channel(session, command, Terminal::none, nullptr, nullptr, nullptr, limits);
}

Result<RemoteCommandCapture> ssh_exec_capture_with_input(SshSession& session, std::string_view command,
                                                         std::string_view input) {
    return run_on_channel(session, command, Terminal::none, &input, nullptr, nullptr, {});
}

Result<RemoteCommandCapture> ssh_exec_bash_pty_capture(SshSession& session, std::string_view script) {
    const std::string command = "TERM=dumb NO_COLOR=1 bash -lc " + shell_single_quote(script);
    return run_on_channel(session, command, Terminal::pty, nullptr, nullptr, nullptr, {});
}

Result<RemoteCommandCapture> ssh_exec_streamed(SshSession& session, std::string_view command,
                                               const RemoteLineHandlers& handlers, const RemoteStreamOptions& options) {
    return run_on_channel(session, command, Terminal::none, nullptr, &handlers, &options, options.limits);
}

Result<RemoteCommandCapture> ssh_exec_capture_on_second_login(SshSession& session, std::string_view command) {
    auto fresh = second_login(session.state());
    if (!fresh) return std::move(fresh).take_error();
    return ssh_exec_capture(*fresh, command);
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
