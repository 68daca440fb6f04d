// What an installation run tells the window: five events, each carrying the
// run id. The local, the simulated and the remote run send the same events
// with the same progress figures and tones, so the rules live here once, as
// plain functions that keep no state and may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qa/app_handle.hpp"
#include "qa/record.hpp"

namespace qa::lifecycle {

inline constexpr std::string_view install_started_event = "install:started";
inline constexpr std::string_view install_step_event = "install:step";
inline constexpr std::string_view install_log_event = "install:log";
inline constexpr std::string_view install_error_event = "install:error";
inline constexpr std::string_view install_done_event = "install:done";

// Streams of "install:log": a step's two outputs and the run's own notices.
inline constexpr std::string_view stdout_stream = "stdout";
inline constexpr std::string_view stderr_stream = "stderr";
inline constexpr std::string_view system_stream = "system";

enum class StepStatus { waiting, running, success, error };
std::string_view step_status_text(StepStatus status);

struct InstallStartedEventPayload {
    static constexpr std::string_view record_name = "InstallStartedEventPayload";

    std::string run_id;
    std::string target_os;
    std::string mode;
    std::string script_path;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("targetOs", target_os);
        v("mode", mode);
        v("scriptPath", script_path);
    }
};

struct InstallStepEventPayload {
    static constexpr std::string_view record_name = "InstallStepEventPayload";

    std::string run_id;
    std::uint64_t step_index = 0;
    std::uint64_t step_total = 0;
    std::string step_name;
    std::string status;
    std::uint8_t progress = 0;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("stepIndex", step_index);
        v("stepTotal", step_total);
        v("stepName", step_name);
        v("status", status);
        v("progress", progress);
    }
};

struct InstallLogEventPayload {
    static constexpr std::string_view record_name = "InstallLogEventPayload";

    std::string run_id;
    std::string stream;
    std::string line;
    std::string tone;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("stream", stream);
        v("line", line);
        v("tone", tone);
    }
};

struct InstallErrorEventPayload {
    static constexpr std::string_view record_name = "InstallErrorEventPayload";

    std::string run_id;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("message", message);
    }
};

struct InstallDoneEventPayload {
    static constexpr std::string_view record_name = "InstallDoneEventPayload";

    std::string run_id;
    bool success = false;
    std::optional<std::int32_t> exit_code;

    template <class V>
    void visit(V& v) {
        v("runId", run_id);
        v("success", success);
        v("exitCode", exit_code);
    }
};

// k of `total` steps as a whole percentage: single-precision, halves away
// from zero, clamped to 0..255.
std::uint8_t install_progress_percent(std::size_t done, std::size_t total);

// The figures one step's events carry.
struct StepProgress {
    std::uint8_t waiting;  // pct(index)
    std::uint8_t running;  // waiting + 8, at most 99
    std::uint8_t success;  // pct(index + 1)
    std::uint8_t error;    // the running figure
};
StepProgress install_step_progress(std::size_t index, std::size_t total);

// "warn", "success", "info" or "muted" for a log line (stderr is always "warn").
std::string_view install_log_tone(std::string_view stream, std::string_view line);

inline constexpr std::string_view already_installed_marker = "QUORVANE_ALREADY_INSTALLED";
// Whether a line of step output announces an existing installation.
bool announces_existing_installation(std::string_view line);

// Sends "install:log" with the line exactly as given and its tone.
void emit_log_line(const AppHandle& app, std::string_view run_id, std::string_view stream, std::string_view line);
// Sends "install:step".
void emit_step_state(const AppHandle& app, std::string_view run_id, std::size_t step_index, std::size_t step_total,
                     std::string_view step_name, StepStatus status, std::uint8_t progress);

// The events of one run: where they go and the run they belong to. A copy is
// cheap and may be handed to reader threads.
struct InstallEvents {
    AppHandle app;
    std::string run_id;

    void started(std::string_view target_os, std::string_view mode, std::string_view script_path) const;
    void step(std::size_t index, std::size_t total, std::string_view name, StepStatus status,
              std::uint8_t progress) const;
    void log(std::string_view stream, std::string_view line) const;
    void error(std::string_view message) const;
    void done(bool success, std::optional<std::int32_t> exit_code) const;
    // A run whose thread failed (memory that ran out): "install run failed: CAUSE"
    // and a failed ending, so the window does not wait for it for ever.
    void fault(std::string_view cause) const;
    // For spawn_detached: `fault` on a copy of these events.
    std::function<void(std::string_view)> fault_handler() const;
};

// What a running step does with each line of its output, whoever reads it
// (the local pipe readers, the remote stream loop): the bytes decoded as
// UTF-8 (invalid sequences replaced), line ends removed, empty lines dropped,
// a line announcing an existing installation noted and never shown, every
// other line sent as "install:log" on its stream. The line must be whole: the
// reader keeps bytes back until the line feed, so no character is cut.
// Several reader threads may call `line` at once.
class InstallStepOutput {
public:
    explicit InstallStepOutput(InstallEvents events) : events_(std::move(events)) {}

    void line(std::string_view stream, std::string_view raw);
    // A stream that could not be read to its end: "stream read error: CAUSE" on "stderr".
    void read_error(std::string_view cause) const;
    bool already_installed() const { return already_installed_.load(); }

private:
    InstallEvents events_;
    std::atomic<bool> already_installed_{false};
};

}  // namespace qa::lifecycle
