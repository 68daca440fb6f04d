/*
 * Turns what happens during an install run into events for the app: its start, step states, log
 * lines, errors and its end. The payloads own copies of their text, so the views passed in need to
 * last only for the call. Raw script output enters through InstallStepOutput::line, which cleans a
 * line, holds back an "already installed" announcement as a flag and sends other text on with a
 * tone derived from its words. The progress figures are computed here too, while the order of the
 * events is up to the callers.
 */
#include "qa/lifecycle/install_events.hpp"

#include <algorithm>
#include <cmath>

#include "qa/record_json.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::lifecycle {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view step_status_text(StepStatus status) {
    switch (status) {
        case StepStatus::waiting: return "waiting";
        case StepStatus::running: return "running";
        case StepStatus::success: return "success";
        case StepStatus::error: return "error";
    }
    return "error";
}

// Gives a whole percentage: 1 of 3 is 33, 2 of 3 is 67. A total of 0 does not trap, because the
// division is done in float: 0 of 0 is NaN and gives 0, 2 of 0 is infinity and gives 255.
std::uint8_t install_progress_percent(std::size_t done, std::size_t total) {
    const float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    if (std::isnan(percent) || percent <= 0.0f) return 0;
    const float rounded = std::round(percent);
    // Converting a float that does not fit into uint8_t is undefined, so the cap has to come
    // before the cast.
    return rounded >= 255.0f ? 255 : static_cast<std::uint8_t>(rounded);
}

// With four steps, index 1 gives 25 while waiting, 33 while running and 50 on success; a failed
// step stays at the running figure. The cap of 99 keeps a running step from showing as complete.
StepProgress install_step_progress(std::size_t index, std::size_t total) {
    const std::uint8_t waiting = install_progress_percent(index, total);
    const std::uint8_t running = static_cast<std::uint8_t>(std::min(waiting + 8, 99));
    return {waiting, running, install_progress_percent(index + 1, total), running};
}

std::string_view install_log_tone(std::string_view stream, std::string_view line) {
    if (stream == stderr_stream) return "warn";
    // ASCII folding gives what full Unicode lower-casing would here: the only
    // characters outside ASCII that lower-case into ASCII are the Kelvin sign
    // (into "k", in no keyword) and the dotted capital I (into "i" followed by
    // a combining dot, which cannot sit inside a keyword).
    const std::string lower = ascii_lower(line);
    // Parts of words count, and the order of the tests settles mixed lines: "Done, 0 errors" is
    // "warn" because "error" is looked for first, while "Done with warnings" is "success".
    if (contains(lower, "error") || contains(lower, "failed") || contains(lower, "exception")) return "warn";
    if (contains(lower, "success") || contains(lower, "done") || contains(lower, "completed")) return "success";
    if (contains(lower, "warning") || contains(lower, "warn")) return "warn";
    if (contains(lower, "http://") || contains(lower, "https://")) return "info";
    return "muted";
}

bool announces_existing_installation(std::string_view line) {
    if (contains(line, already_installed_marker)) return true;
    if (contains(line, "Quorvane is already installed on this system!")) return true;
    // The two tests above need the exact text; this one ignores case and accepts the two phrases
    // anywhere in the line, in either order.
    const std::string lower = ascii_lower(line);  // as above: no keyword letter comes from outside ASCII
    return contains(lower, "quorvane") && contains(lower, "already installed");
}

void emit_log_line(const AppHandle& app, std::string_view run_id, std::string_view stream, std::string_view line) {
    emit_event(app, install_log_event,
               InstallLogEventPayload{std::string(run_id), std::string(stream), std::string(line),
                                      std::string(install_log_tone(stream, line))});
}

void emit_step_state(const AppHandle& app, std::string_view run_id, std::size_t step_index, std::size_t step_total,
                     std::string_view step_name, StepStatus status, std::uint8_t progress) {
    emit_event(app, install_step_event,
               InstallStepEventPayload{std::string(run_id), step_index, step_total, std::string(step_name),
                                       std::string(step_status_text(status)), progress});
}

void InstallEvents::started(std::string_view target_os, std::string_view mode, std::string_view script_path) const {
    emit_event(app, install_started_event,
               InstallStartedEventPayload{run_id, std::string(target_os), std::string(mode), std::string(script_path)});
}

void InstallEvents::step(std::size_t index, std::size_t total, std::string_view name, StepStatus status,
                         std::uint8_t progress) const {
    emit_step_state(app, run_id, index, total, name, status, progress);
}

void InstallEvents::log(std::string_view stream, std::string_view line) const {
    emit_log_line(app, run_id, stream, line);
}

void InstallEvents::error(std::string_view message) const {
    emit_event(app, install_error_event, InstallErrorEventPayload{run_id, std::string(message)});
}

void InstallEvents::done(bool success, std::optional<std::int32_t> exit_code) const {
    emit_event(app, install_done_event, InstallDoneEventPayload{run_id, success, exit_code});
}

// Ends a run that broke off outside its step loop. The message goes out before the end, as it does
// for a failed step.
void InstallEvents::fault(std::string_view cause) const {
    error("install run failed: " + std::string(cause));
    done(false, 1);
}

// The handler captures a copy of this object, so it still works after the original has been moved
// into the job.
std::function<void(std::string_view)> InstallEvents::fault_handler() const {
    return [events = *this](std::string_view cause) { events.fault(cause); };
}

void InstallStepOutput::line(std::string_view stream, std::string_view raw) {
    std::string text = utf8::with_replacements(raw);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return;
    if (announces_existing_installation(text)) {
        // The line is swallowed here and survives as the flag alone, which stays set for the rest
        // of the script's output.
        already_installed_.store(true);
        return;
    }
    events_.log(stream, text);
}

// Bypasses line(), so the cause is not searched for the announcement; being on stderr, it gets the
// "warn" tone.
void InstallStepOutput::read_error(std::string_view cause) const {
    events_.log(stderr_stream, "stream read error: " + std::string(cause));
}

}  // namespace qa::lifecycle
