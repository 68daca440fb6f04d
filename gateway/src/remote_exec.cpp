#include "qa/gateway/remote_exec.hpp"

#include <libssh/callbacks.h>
// ssh_send_keepalive is declared with the server's functions in libssh 0.10;
// it sends the client's keepalive@openssh.com all the same.
#include <libssh/server.h>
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
#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"
#include "ssh_dialogue.hpp"
#include "ssh_session_state.hpp"

namespace qa::gateway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t read_buffer_size = 32768;
// Reads per stream before the other one gets its turn, so a flood on one
// stream cannot starve the other.
constexpr int reads_per_turn = 16;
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
// channel, and every later call on it would wait the whole time-out again.
class ChannelGuard {
public:
    ChannelGuard(SshSession::State& state, ssh_channel_callbacks callbacks) : state_(state), callbacks_(callbacks) {}
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;
    ~ChannelGuard() {
        if (broken) state_.break_connection();
        if (channel) {
            // libssh may keep the channel until the host's close arrives; the
            // run that owns the callbacks is gone by then.
            ssh_remove_channel_callbacks(channel, callbacks_);
            ssh_channel_free(channel);
        }
    }
    ssh_channel channel = nullptr;
    bool broken = false;

private:
    SshSession::State& state_;
    ssh_channel_callbacks callbacks_;
};

// Waits until the socket has something to read (or, while libssh holds
// output it could not write yet, room to write), or until `deadline`.
void wait_for_socket(const SshSession::State& state, Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return;
    // Clock::time_point::max() stands for no deadline; its distance from now
    // still fits the count, and the poll is capped below anyway.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd waiting{state.socket, POLLIN, 0};
    if (ssh_get_poll_flags(state.session) & SSH_WRITE_PENDING) waiting.events |= POLLOUT;
    ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60000)));
}

// Whether the host still answers while a run waits for it: keepalives go
// out, and a host that sends nothing at all for the session's unanswered
// limit is taken for gone. The host is heard through any byte it sends, a
// keepalive's answer or the command's output alike.
class HostWatch {
public:
    explicit HostWatch(SshSession::State& state) : state_(state), started_(Clock::now()), last_sent_(started_) {
        keepalives_ = state.keepalive_interval.count() > 0 && state.unanswered_limit.count() > 0;
    }

    bool host_gone() const {
        state_.note_traffic();
        return keepalives_ && Clock::now() - last_heard() >= state_.unanswered_limit;
    }

    std::string host_gone_text() const {
        return "the host stopped answering: nothing arrived from it within " + duration_text(state_.unanswered_limit) +
               ", keepalives included";
    }

    // Waits for the socket until `until`, the next keepalive or the moment
    // the host counts as gone. A connection that a keepalive finds broken
    // is the answer.
    Result<void> wait(Clock::time_point until) {
        state_.note_traffic();
        auto wake = until;
        if (keepalives_) {
            const auto now = Clock::now();
            const auto heard = last_heard();
            if (now - heard >= state_.keepalive_interval && now - last_sent_ >= state_.keepalive_interval) {
                send_keepalive();
                last_sent_ = now;
                if (!ssh_is_connected(state_.session)) return fail(ssh_last_error(state_.session));
            }
            wake = std::min(wake, std::max(heard, last_sent_) + state_.keepalive_interval);
            wake = std::min(wake, heard + state_.unanswered_limit);
        }
        wait_for_socket(state_, wake);
        return {};
    }

private:
    Clock::time_point last_heard() const { return std::max(state_.last_inbound, started_); }

    // libssh keeps one keepalive in flight: a call while the last one is
    // unanswered sends nothing, and the first call after its answer only
    // settles it. A second call sends the new one then.
    void send_keepalive() {
        const auto sent_before = state_.traffic.out_bytes;
        ssh_send_keepalive(state_.session);
        if (state_.traffic.out_bytes == sent_before) ssh_send_keepalive(state_.session);
    }

    SshSession::State& state_;
    Clock::time_point started_;
    Clock::time_point last_sent_;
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

// One output stream of the channel while it is pumped: captured, handed
// on line by line, read as a terminal shows it, or spoken with (a dialogue).
struct StreamSink {
    int stream;  // 0: standard output, 1: standard error
    const std::function<void(std::string_view)>* on_line;
    bool trim_last_line;
    // Lines as a terminal shows them, kept with their ends (the pseudo-terminal capture).
    bool terminal;
    RemoteDialogue* dialogue;
    BoundedOutput captured;
    // Lines handed on, or kept as a terminal shows them; a line keeps at most
    // what the stream's bound keeps of the whole.
    std::optional<StreamedLines> lines;
    bool finishing = false;
    std::size_t bytes_read = 0;
    // What the dialogue answered and not yet sent, or why it gave up.
    std::string replies;
    std::optional<std::string> dialogue_failure;
    bool done = false;

    StreamSink(int id, const std::function<void(std::string_view)>* handler, bool trim, bool as_terminal,
               RemoteDialogue* talker, OutputLimit limit)
        : stream(id),
          on_line(handler && *handler ? handler : nullptr),
          trim_last_line(trim),
          terminal(as_terminal),
          dialogue(talker),
          captured(limit) {
        if (on_line || terminal) {
            lines.emplace(limit.max_bytes,
                          [this](std::string_view line, std::string_view end) { line_ended(line, end); });
        }
    }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    void take(std::string_view bytes) {
        if (dialogue) {
            if (dialogue_failure) return;
            auto answer = dialogue->take(bytes);
            if (answer) {
                replies += *answer;
            } else {
                dialogue_failure = std::move(answer).take_error().text;
            }
            return;
        }
        if (lines) {
            lines->feed(bytes);
        } else {
            captured.append(bytes);
        }
    }

    // The stream ended: a line without a feed is the last one.
    void finish() {
        if (!lines) return;
        finishing = true;
        lines->finish();
    }

    // How much a captured stream may print before the run gives up on it.
    std::size_t read_ceiling() const { return read_ceiling_factor * captured.limit().max_bytes; }
    bool past_ceiling() const { return !on_line && !dialogue && bytes_read > read_ceiling(); }

    std::string text() { return utf8_with_replacements(take_with_cut_note(captured)); }

private:
    void line_ended(std::string_view line, std::string_view end) {
        if (terminal) {
            captured.append(line);
            captured.append(end);
            return;
        }
        // Decoding whole lines only keeps a character cut between two reads intact.
        const std::string text = utf8_with_replacements(line);
        (*on_line)(finishing && trim_last_line ? trim_white_space(text) : std::string_view(text));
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
// sends keepalives and bounds it. The command's input (what the caller
// gives, or a dialogue's answers) is written while its output is read, so
// neither side waits on the other.
class ChannelRun {
public:
    ChannelRun(SshSession& session, Terminal terminal, const std::string_view* input,
               const RemoteLineHandlers* handlers, const RemoteStreamOptions* options, const RemoteOutputLimits& limits,
               RemoteDialogue* dialogue)
        : state_(session.state()),
          ssh_(state_.session),
          terminal_(terminal),
          input_(input ? *input : std::string_view{}),
          has_input_(input != nullptr),
          options_(options),
          dialogue_(dialogue),
          guard_(state_, &callbacks_),
          host_(state_),
          out_(0, handlers ? &handlers->on_stdout_line : nullptr, handlers && handlers->trim_unterminated_last_line,
               terminal == Terminal::pty, dialogue, limits.stdout_limit),
          err_(1, handlers ? &handlers->on_stderr_line : nullptr, handlers && handlers->trim_unterminated_last_line,
               false, nullptr, limits.stderr_limit) {
        ssh_callbacks_init(&callbacks_);
        callbacks_.userdata = this;
        callbacks_.channel_exit_status_function = &ChannelRun::on_exit_status;
        callbacks_.channel_exit_signal_function = &ChannelRun::on_exit_signal;
        ssh_set_blocking(ssh_, 0);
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
        auto started = until_done("failed to run remote command: ",
                                  [&] { return ssh_channel_request_exec(guard_.channel, line.c_str()); });
        if (!started) return give_up(started.error());
        started_ = true;
        if (dialogue_) out_.replies = dialogue_->opening();
        if (auto pumped = pump(); !pumped) return give_up(pumped.error());
        if (auto closed = wait_closed(); !closed) return give_up(closed.error());
        return capture();
    }

    // Calls a libssh function of the channel again while it would block,
    // within the session's time-out and while the host answers.
    template <class Call>
    Result<void> until_done(std::string_view failure, Call call) {
        const auto deadline = Clock::now() + state_.timeout;
        for (;;) {
            const int rc = call();
            if (rc == SSH_OK) return {};
            if (rc != SSH_AGAIN) return fail(std::string(failure) + ssh_last_error(ssh_));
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
        guard_.channel = ssh_channel_new(ssh_);
        if (!guard_.channel) return fail("failed to open ssh channel: " + ssh_last_error(ssh_));
        ssh_set_channel_callbacks(guard_.channel, &callbacks_);
        auto opened =
            until_done("failed to open ssh channel: ", [&] { return ssh_channel_open_session(guard_.channel); });
        if (!opened || terminal_ != Terminal::pty) return opened;
        return until_done("failed to request ssh pty: ",
                          [&] { return ssh_channel_request_pty_size(guard_.channel, "xterm", 240, 80); });
    }

    std::string_view input_failure() const {
        return has_input_ || dialogue_ ? "failed to send input to remote command: "
                                       : "failed to close remote standard input: ";
    }

    // Writes what the window takes of the input, then closes it once all of
    // it went (a dialogue's once it is finished): a command that reads its
    // input then ends instead of waiting.
    Result<void> send_input(bool& progress) {
        if (input_closed_) return {};
        if (auto sent = write_out(input_, progress); !sent || !input_.empty()) return sent;
        std::string_view replies = out_.replies;
        auto sent = write_out(replies, progress);
        out_.replies.erase(0, out_.replies.size() - replies.size());
        if (!sent || !out_.replies.empty()) return sent;
        if (dialogue_ && !dialogue_->finished()) return {};
        if (ssh_channel_send_eof(guard_.channel) == SSH_ERROR) {
            return fail(std::string(input_failure()) + ssh_last_error(ssh_));
        }
        input_closed_ = true;
        return {};
    }

    // Writes as much of `pending` as the channel's window takes now.
    Result<void> write_out(std::string_view& pending, bool& progress) {
        while (!pending.empty()) {
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(pending.size(), std::size_t{1} << 20));
            const int written = ssh_channel_write(guard_.channel, pending.data(), chunk);
            if (written < 0) return fail(std::string(input_failure()) + ssh_last_error(ssh_));
            if (written == 0) break;
            pending.remove_prefix(static_cast<std::size_t>(written));
            progress = true;
        }
        return {};
    }

    // The text of a wait that failed: the input still going out, or the stream waited on.
    std::string waiting_failure_text(const std::string& cause) const {
        if (!input_.empty()) return std::string(input_failure()) + cause;
        return read_failure_text(out_.done ? err_ : out_, cause);
    }

    static std::string read_failure_text(const StreamSink& sink, const std::string& cause) {
        return std::string(sink.stream == 0 ? "failed to read remote stdout: " : "failed to read remote stderr: ") +
               cause;
    }

    // Under a pseudo-terminal both streams are one: whatever the host sends
    // on standard error joins standard output.
    void deliver(StreamSink& sink, std::string_view bytes) {
        if (&sink == &out_ || terminal_ == Terminal::pty) {
            report_.take(bytes, out_);
        } else {
            sink.take(bytes);
        }
    }

    Result<void> pump() {
        std::array<char, read_buffer_size> buffer{};
        silence_.emplace(state_.timeout, options_);
        while (!out_.done || !err_.done) {
            bool progress = false;
            if (auto sent = send_input(progress); !sent) return sent;
            for (StreamSink* sink : {&out_, &err_}) {
                for (int turn = 0; !sink->done && turn < reads_per_turn; ++turn) {
                    const int n =
                        ssh_channel_read_nonblocking(guard_.channel, buffer.data(), read_buffer_size, sink->stream);
                    if (n > 0) {
                        sink->bytes_read += static_cast<std::size_t>(n);
                        deliver(*sink, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                        if (out_.dialogue_failure) return fail(*out_.dialogue_failure);
                        progress = true;
                        if (sink->past_ceiling()) {
                            return fail(read_failure_text(*sink, "the command printed more than " +
                                                                     std::to_string(sink->read_ceiling()) +
                                                                     " bytes without ending"));
                        }
                        continue;
                    }
                    // The end of this stream: the host sent EOF and nothing of it is left.
                    if (n == SSH_EOF) {
                        sink->done = true;
                    } else if (n < 0) {
                        return fail(read_failure_text(*sink, ssh_last_error(ssh_)));
                    }
                    break;
                }
            }
            if (progress) {
                silence_->output_arrived();
                continue;
            }
            if (out_.done && err_.done) break;
            if (silence_->silent_too_long()) return fail(waiting_failure_text(silence_->timeout_text()));
            if (host_.host_gone()) return fail(waiting_failure_text(host_.host_gone_text()));
            silence_->idle_pass();
            if (auto waited = host_.wait(silence_->wake_at()); !waited) {
                return fail(waiting_failure_text(waited.error()));
            }
        }
        report_.settle(out_);
        out_.finish();
        err_.finish();
        if (out_.dialogue_failure) return fail(*out_.dialogue_failure);
        return {};
    }

    bool exit_known() const { return exit_status_ || exit_signal_; }

    // A command may close its output and still run for a while (a daemon
    // that detaches); that wait counts as silence too. The exit status comes
    // before the host closes the channel, and ends the wait.
    Result<void> wait_closed() {
        silence_->output_arrived();
        for (;;) {
            // Reads whatever the host sent: the exit status, the close.
            (void)ssh_channel_get_exit_status(guard_.channel);
            if (exit_known() || ssh_channel_is_closed(guard_.channel)) {
                if (!ssh_is_connected(ssh_) && !exit_known()) {
                    return fail("failed to close ssh channel: " + ssh_last_error(ssh_));
                }
                return {};
            }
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
        if (exit_signal_) {
            // A command killed by a signal has no exit status; callers must
            // see a failure, so the shell's convention applies.
            capture.exit_status = 128 + signal_number(*exit_signal_);
            capture.exit_signal = *exit_signal_;
        } else if (exit_status_) {
            capture.exit_status = *exit_status_;
        } else {
            return fail("failed to read remote exit status: the host closed the channel without one");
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

    // Called by libssh inside our calls, on this thread; nothing may escape into C.
    static void on_exit_status(ssh_session, ssh_channel, int status, void* run) noexcept {
        static_cast<ChannelRun*>(run)->exit_status_ = status;
    }
    static void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                               void* run) noexcept {
        try {
            static_cast<ChannelRun*>(run)->exit_signal_ = std::string(signal ? signal : "");
        } catch (...) {
            static_cast<ChannelRun*>(run)->exit_signal_.reset();
        }
    }

    SshSession::State& state_;
    ssh_session ssh_;
    Terminal terminal_;
    std::string_view input_;
    bool has_input_;
    const RemoteStreamOptions* options_;
    RemoteDialogue* dialogue_;
    ssh_channel_callbacks_struct callbacks_{};
    ChannelGuard guard_;
    HostWatch host_;
    StreamSink out_;
    StreamSink err_;
    GroupReportReader report_;
    std::optional<SilenceWatch> silence_;
    std::optional<int> exit_status_;
    std::optional<std::string> exit_signal_;
    bool started_ = false;
    bool input_closed_ = false;
};

Result<RemoteCommandCapture> run_on_channel(SshSession& session, std::string_view command, Terminal terminal,
                                            const std::string_view* input, const RemoteLineHandlers* handlers,
                                            const RemoteStreamOptions* options, const RemoteOutputLimits& limits,
                                            RemoteDialogue* dialogue = nullptr) {
    ChannelRun run(session, terminal, input, handlers, options, limits, dialogue);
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

Result<RemoteCommandCapture> ssh_exec_streamed_with_input(SshSession& session, std::string_view command,
                                                          std::string_view input, const RemoteLineHandlers& handlers,
                                                          const RemoteStreamOptions& options) {
    return run_on_channel(session, command, Terminal::none, &input, &handlers, &options, options.limits);
}

Result<RemoteCommandCapture> ssh_exec_dialogue(SshSession& session, std::string_view command,
                                               RemoteDialogue& dialogue) {
    return run_on_channel(session, command, Terminal::none, nullptr, nullptr, nullptr, {}, &dialogue);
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
    return fail(ended_command_failure("remote quorvane command failed", capture->exit_status, output, ". "));
}

}  // namespace qa::gateway
