// Child processes through GIO's GSubprocess. Each run uses plain threads: one
// blocking reader per output pipe (so a child that fills stderr first never
// stalls on a full pipe while we wait on stdout), a writer for standard input,
// and a waiter for the exit; the calling thread only waits on a condition
// variable, which also gives the time-out a clock without a main loop.
#include "qa/platform/process.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qa/streamed_lines.hpp"

namespace qa::platform {
namespace {

// A child that ignores SIGTERM gets this long before SIGKILL.
constexpr std::chrono::milliseconds kTerminateGrace{2000};
// After the child has ended, a grandchild that kept our pipe open (a daemon
// started without redirecting its output) must not hold the caller forever:
// the readers get this long to reach the end of the stream, then stop.
constexpr std::chrono::milliseconds kDrainGrace{2000};

std::string message_of(const GError* error, const char* fallback) {
    return error != nullptr ? std::string(error->message) : std::string(fallback);
}

// Runs in the forked child before exec. The child leads a process group of its
// own so that a time-out ends everything it started, not only the first
// program; SIGPIPE is reset because an ignored signal survives exec.
// With `parent` (end_with_parent), the child is also told to end with us; a
// parent that died before the request took hold is no longer our parent.
void child_setup(gpointer parent) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
#ifdef __linux__
    if (parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) raise(SIGTERM);
    }
#endif
}

GSubprocessLauncher* make_launcher(const ProcessRequest& request, GSubprocessFlags flags) {
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(flags);
    for (const auto& name : request.unset_env) g_subprocess_launcher_unsetenv(launcher, name.c_str());
    for (const auto& [name, value] : request.env)
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    if (!request.working_dir.empty()) g_subprocess_launcher_set_cwd(launcher, request.working_dir.c_str());
    gpointer parent = request.end_with_parent ? GINT_TO_POINTER(static_cast<gint>(getpid())) : nullptr;
    g_subprocess_launcher_set_child_setup(launcher, child_setup, parent, nullptr);
    return g_steal_pointer(&launcher);
}

// The started child (a new reference), or null with `error` set.
GSubprocess* spawn(const ProcessRequest& request, GSubprocessFlags flags, GError** error) {
    if (request.argv.empty() || request.argv.front().empty()) {
        g_set_error_literal(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "No program to run.");
        return nullptr;
    }
    // Look argv[0] up on the PATH the child will have, not on ours.
    flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_SEARCH_PATH_FROM_ENVP);
    g_autoptr(GSubprocessLauncher) launcher = make_launcher(request, flags);
    std::vector<const char*> argv;
    argv.reserve(request.argv.size() + 1);
    for (const auto& arg : request.argv) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return g_subprocess_launcher_spawnv(launcher, argv.data(), error);
}

// One output stream of a run: kept within the limit, or handed over line by line.
struct OutputStream {
    explicit OutputStream(OutputLimit limit) : captured(limit) {}

    BoundedOutput captured;
    std::function<void(std::string_view)> on_line;
    std::optional<std::string> error;
    bool open = true;

    // The first cause only; noting it must not throw where memory has run out.
    void note_error(std::string_view cause) noexcept {
        try {
            if (!error) error.emplace(cause);
        } catch (...) {
        }
    }
};

// Shared between the calling thread and its helper threads for one run.
// Readers hold it too, so one left reading after the drain wait keeps the
// child's pipes, its callback and its buffer alive for as long as it reads.
struct RunState {
    // The cancellables are made last, once nothing that may throw is left to construct.
    explicit RunState(OutputLimit limit) : output_limit(limit), stdout_stream(limit), stderr_stream(limit) {
        stop_output = g_cancellable_new();
        stop_input = g_cancellable_new();
    }
    ~RunState() {
        g_clear_object(&child);
        g_clear_object(&stop_output);
        g_clear_object(&stop_input);
    }
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    std::mutex mutex;
    std::condition_variable changed;
    bool exited = false;
    bool stdin_open = false;
    bool stop_requested = false;

    GSubprocess* child = nullptr;
    // Stop readers and the writer that a grandchild keeps busy after the child itself has ended.
    GCancellable* stop_output = nullptr;
    GCancellable* stop_input = nullptr;
    std::function<void(std::string_view)> on_read_error;
    OutputLimit output_limit;
    OutputStream stdout_stream;
    OutputStream stderr_stream;

    void closed(bool& which) {
        std::lock_guard lock(mutex);
        which = false;
        changed.notify_all();
    }
    bool all_closed() const { return !stdout_stream.open && !stderr_stream.open && !stdin_open; }
};

// Reads one output stream to its end. A read error ends the reading; memory
// that runs out while the output is kept (or a line callback that throws)
// ends only the keeping, and the stream is drained on, so the child never
// blocks on a full pipe. The first cause is kept in `output.error`.
void read_stream(GInputStream* stream, GCancellable* cancellable, OutputStream& output, std::size_t max_line_bytes) {
    std::optional<StreamedLines> lines;
    if (output.on_line) {
        lines.emplace(max_line_bytes,
                      [&on_line = output.on_line](std::string_view line, std::string_view) { on_line(line); });
    }
    bool keeping = true;
    auto stop_keeping = [&](const char* cause) {
        keeping = false;
        lines.reset();
        output.note_error(cause);
    };
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        g_autoptr(GError) error = nullptr;
        gssize got = g_input_stream_read(stream, buffer.data(), buffer.size(), cancellable, &error);
        if (got == 0) break;
        if (got < 0) {
            // The drain wait cancels a stream that a leftover process holds open: no error of the stream.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                output.note_error(message_of(error, "The output could not be read."));
            break;
        }
        if (!keeping) continue;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        try {
            if (lines) {
                lines->feed(chunk);
            } else {
                output.captured.append(chunk);
            }
        } catch (const std::exception& fault) {
            stop_keeping(fault.what());
        } catch (...) {
            stop_keeping("the output could not be kept");
        }
    }
    if (!lines) return;
    try {
        lines->finish();
    } catch (const std::exception& fault) {
        output.note_error(fault.what());
    } catch (...) {
        output.note_error("the output could not be kept");
    }
}

// The reader thread's whole work: nothing may leave it, since an exception
// leaving a thread ends the application.
void read_and_report(const std::shared_ptr<RunState>& state, GInputStream* stream, OutputStream& output) {
    try {
        read_stream(stream, state->stop_output, output, state->output_limit.max_bytes);
        if (output.error && state->on_read_error) state->on_read_error(*output.error);
    } catch (...) {
        // Only the report itself can fail here; the run still ends normally.
    }
    state->closed(output.open);
}

void write_stdin(GOutputStream* stream, GCancellable* cancellable, const std::string& text) {
    // A child that exits without reading its input would make write() raise
    // SIGPIPE, which ends the whole program by default. Blocking it on this
    // thread alone turns it into EPIPE; the pending signal is dropped when
    // the thread ends, so the process-wide disposition stays untouched.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

    // Written by hand in PIPE_BUF pieces after a poll: a blocking write of
    // more than the pipe has room for could not be cancelled, and a
    // grandchild that holds our input without reading it would pin us.
    int fd = g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(stream));
    GPollFD watched[2] = {{fd, G_IO_OUT, 0}, {}};
    bool can_cancel = cancellable && g_cancellable_make_pollfd(cancellable, &watched[1]);
    std::string_view rest(text);
    while (!rest.empty()) {
        if (can_cancel) {
            watched[0].revents = watched[1].revents = 0;
            if (g_poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[1].revents) break;
        }
        ssize_t written =
            ::write(fd, rest.data(), can_cancel ? std::min<std::size_t>(rest.size(), PIPE_BUF) : rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            break;  // EPIPE: the child no longer reads
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (can_cancel) g_cancellable_release_fd(cancellable);
    g_output_stream_close(stream, nullptr, nullptr);
}

void signal_child(GSubprocess* child, int signal_number) {
    const char* id = g_subprocess_get_identifier(child);
    if (!id) return;  // already reaped
    pid_t pid = static_cast<pid_t>(std::atol(id));
    if (pid <= 0) return;
    // The whole group first (see child_setup); the child itself in case it
    // moved to another group.
    kill(-pid, signal_number);
    g_subprocess_send_signal(child, signal_number);
}

}  // namespace

void ProcessStopper::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (on_stop_) on_stop_();
}

bool ProcessStopper::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ProcessStopper::attach(std::function<void()> on_stop) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        on_stop();
        return;
    }
    on_stop_ = std::move(on_stop);
}

void ProcessStopper::detach() {
    std::lock_guard lock(mutex_);
    on_stop_ = nullptr;
}

Result<ProcessOutcome> run_process(const ProcessRequest& request) {
    // Made before the child, so that running short of memory here leaves no child behind.
    auto state = std::make_shared<RunState>(request.output_limit);
    state->stdin_open = request.stdin_text.has_value();
    state->stdout_stream.on_line = request.on_stdout_line;
    state->stderr_stream.on_line = request.on_stderr_line;
    state->on_read_error = request.on_read_error;

    int flags = G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (request.stdin_text) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
    g_autoptr(GError) error = nullptr;
    state->child = spawn(request, static_cast<GSubprocessFlags>(flags), &error);
    if (state->child == nullptr) return fail(message_of(error, "The program could not be started."));
    GSubprocess* child = state->child;

    ProcessOutcome outcome;
    // jthreads join on every way out, so a failure to create one of them
    // (after the child is already running) ends the child and unwinds cleanly.
    std::jthread stdout_reader, stderr_reader, stdin_writer, waiter;
    try {
        stdout_reader = std::jthread(
            [state] { read_and_report(state, g_subprocess_get_stdout_pipe(state->child), state->stdout_stream); });
        stderr_reader = std::jthread(
            [state] { read_and_report(state, g_subprocess_get_stderr_pipe(state->child), state->stderr_stream); });
        if (request.stdin_text)
            stdin_writer = std::jthread([state, &text = *request.stdin_text] {
                write_stdin(g_subprocess_get_stdin_pipe(state->child), state->stop_input, text);
                state->closed(state->stdin_open);
            });
        waiter = std::jthread([state] {
            g_subprocess_wait(state->child, nullptr, nullptr);
            std::lock_guard lock(state->mutex);
            state->exited = true;
            state->changed.notify_all();
        });
    } catch (const std::exception& e) {
        // No thread could be made (or no memory for one).
        signal_child(child, SIGKILL);
        g_cancellable_cancel(state->stop_input);
        g_cancellable_cancel(state->stop_output);
        return fail(e.what());
    }

    // The stopper's callback only marks the run; this thread does the ending,
    // so a stop and a time-out take the same road. Never called with the
    // run's lock held, since stop() holds the stopper's lock while calling.
    if (request.stopper) {
        request.stopper->attach([state] {
            std::lock_guard lock(state->mutex);
            state->stop_requested = true;
            state->changed.notify_all();
        });
    }

    bool stdout_left_open = false, stderr_left_open = false;
    {
        std::unique_lock lock(state->mutex);
        auto exited_or_stopped = [&] { return state->exited || state->stop_requested; };
        bool timed_out = false;
        if (request.timeout) {
            auto deadline = std::chrono::steady_clock::now() + *request.timeout;
            timed_out = !state->changed.wait_until(lock, deadline, exited_or_stopped);
        } else {
            state->changed.wait(lock, exited_or_stopped);
        }
        if (!state->exited) {
            outcome.timed_out = timed_out;
            outcome.stopped = !timed_out;
            signal_child(child, SIGTERM);
            if (!state->changed.wait_for(lock, kTerminateGrace, [&] { return state->exited; }))
                signal_child(child, SIGKILL);
        }
        state->changed.wait(lock, [&] { return state->exited; });
        if (!state->changed.wait_for(lock, request.drain_timeout.value_or(kDrainGrace),
                                     [&] { return state->all_closed(); })) {
            outcome.drain_timed_out = true;
            g_cancellable_cancel(state->stop_input);
            if (request.keep_reading_after_drain) {
                stdout_left_open = state->stdout_stream.open;
                stderr_left_open = state->stderr_stream.open;
            } else {
                g_cancellable_cancel(state->stop_output);
            }
        }
    }
    if (request.stopper) request.stopper->detach();
    waiter.join();
    if (stdin_writer.joinable()) stdin_writer.join();
    // A reader left open owns its share of the state and ends with its stream.
    if (stdout_left_open) {
        stdout_reader.detach();
    } else {
        stdout_reader.join();
        outcome.stdout_text = take_with_cut_note(state->stdout_stream.captured);
        outcome.stdout_cut_bytes = state->stdout_stream.captured.dropped_bytes();
        outcome.read_error = state->stdout_stream.error;
    }
    if (stderr_left_open) {
        stderr_reader.detach();
    } else {
        stderr_reader.join();
        outcome.stderr_text = take_with_cut_note(state->stderr_stream.captured);
        outcome.stderr_cut_bytes = state->stderr_stream.captured.dropped_bytes();
        if (!outcome.read_error) outcome.read_error = state->stderr_stream.error;
    }

    if (g_subprocess_get_if_exited(child)) {
        outcome.exit_code = g_subprocess_get_exit_status(child);
    } else if (g_subprocess_get_if_signaled(child)) {
        outcome.signal = g_subprocess_get_term_sig(child);
    }
    return outcome;
}

Result<void> start_detached_process(const ProcessRequest& request) {
    int flags = G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE;
    if (request.stdin_text) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
    g_autoptr(GError) error = nullptr;
    // GSubprocess reaps its child on GLib's worker thread even when nobody
    // waits, so dropping our reference here leaves no zombie behind.
    g_autoptr(GSubprocess) child = spawn(request, static_cast<GSubprocessFlags>(flags), &error);
    if (child == nullptr) return fail(message_of(error, "The program could not be started."));
    if (request.stdin_text) {
        try {
            std::thread writer([writing = static_cast<GSubprocess*>(child), text = *request.stdin_text] {
                g_autoptr(GSubprocess) owned = writing;
                write_stdin(g_subprocess_get_stdin_pipe(owned), nullptr, text);
            });
            // Our reference is the writer's once it runs: it drops it when the input is written.
            child = nullptr;
            writer.detach();
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    return {};
}

}  // namespace qa::platform
