/*
 * Builds the ordered list of install steps and drives them one after another. The loop in
 * run_install_steps does not know how a step is carried out: an InstallStepRunner does the work,
 * an InstallRunStyle sets the pauses and wording, and InstallEvents reports the progress. Each
 * path out of the loop sends one "done" event as its last act and returns the same success flag
 * and code to the caller. A first step that finds the product already present leads to a shortcut
 * straight to the last step.
 */
#include "qa/lifecycle/install_pipeline.hpp"

#include "qa/gateway/scripts.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

// The order of install_step_table is the order of execution. The first script that cannot be
// resolved fails the whole build, so a caller does not get a partial pipeline.
Result<std::vector<InstallPipelineStep>> build_install_pipeline(const fs::path& scripts_root,
                                                                std::string_view target_os) {
    std::vector<InstallPipelineStep> steps;
    steps.reserve(install_step_table.size());
    for (const auto& row : install_step_table) {
        auto path = gateway::resolve_script_path_in(scripts_root, target_os, row.script_id);
        if (!path) {
            return fail("missing install script for step '" + std::string(row.label) + "' on target '" +
                        std::string(target_os) + "'");
        }
        steps.push_back({std::string(row.label), std::move(*path)});
    }
    return steps;
}

// Looks beside the first script only, which relies on the step scripts sharing one folder.
std::vector<fs::path> install_shared_files(std::span<const InstallPipelineStep> pipeline) {
    if (pipeline.empty()) return {};
    return install_shared_files_beside(pipeline.front().script_path);
}

std::vector<fs::path> install_shared_files_beside(const fs::path& script) {
    std::vector<fs::path> files;
    for (std::string_view name : install_shared_file_names) {
        fs::path file = script.parent_path() / name;
        std::error_code ignored;
        // Shared files are optional: one that is absent, or cannot be examined, is left out of the
        // result without an error.
        if (fs::is_regular_file(file, ignored)) files.push_back(std::move(file));
    }
    return files;
}

std::string next_install_run_id(const Clock& clock) {
    // Static, so that local and mock runs started in this process draw their ids from one
    // generator.
    static MillisecondIds run_ids;
    return "run-" + std::to_string(run_ids.next(clock));
}

InstallRunStyle local_install_style(const Timings& timings) {
    InstallRunStyle style;
    style.step_pause = timings.install_step_pause;
    return style;
}

InstallRunStyle remote_install_style(const Timings& timings) {
    InstallRunStyle style;
    style.step_pause = timings.remote_install_step_pause;
    style.announce_completed_steps = false;
    // A remote script that exits with 3 ends its run with code 3; under the local style the same
    // failure ends with 1.
    style.failed_step_ends_with_its_status = true;
    style.existing_installation_line =
        "[installer] Existing Quorvane installation detected on remote host. Remaining steps were skipped.";
    return style;
}

namespace {

// The first step found the gateway installed: skip to the runtime.
InstallRunEnding take_existing_installation_shortcut(const InstallEvents& events,
                                                     std::span<const InstallPipelineStep> steps,
                                                     InstallStepRunner& runner, const InstallRunStyle& style) {
    const std::size_t total = steps.size();
    // Needs at least one step, or the subtraction would wrap around. The caller meets this by
    // calling from inside its loop.
    const std::size_t last = total - 1;
    const StepProgress progress = install_step_progress(last, total);
    const std::string& label = steps[last].label;

    events.log(system_stream, style.existing_installation_line);
    events.log(system_stream, "[installer] Preparing Quorvane runtime prerequisites...");
    // The steps between the first and the last get no state events; the log line above tells the
    // user that they were skipped.
    events.step(last, total, label, StepStatus::running, progress.running);
    auto ready = runner.prepare_runtime();
    if (ready) {
        events.log(system_stream, "[installer] Quorvane runtime is ready.");
        events.step(last, total, label, StepStatus::success, 100);
        events.done(true, 0);
        return {true, 0};
    }
    events.log(stderr_stream,
               "[installer] Quorvane was installed, but gateway auto-start is not ready yet: " + ready.error());
    events.step(last, total, label, StepStatus::error, progress.error);
    events.error(ready.error());
    // The script itself exited with 0 and only the runtime is not ready, so the run counts as
    // failed while its code stays 0.
    events.done(false, 0);
    return {false, 0};
}

}  // namespace

// Steps run strictly in order and the first failure stops the run. An empty list skips the loop
// and ends at once as a success.
InstallRunEnding run_install_steps(const InstallEvents& events, std::span<const InstallPipelineStep> steps,
                                   InstallStepRunner& runner, const InstallRunStyle& style, const Clock& clock) {
    const std::size_t total = steps.size();
    for (std::size_t index = 0; index < total; ++index) {
        const InstallPipelineStep& step = steps[index];
        const StepProgress progress = install_step_progress(index, total);

        events.step(index, total, step.label, StepStatus::waiting, progress.waiting);
        events.log(stdout_stream,
                   "[installer] Preparing step " + std::to_string(index + 1) + "/" + std::to_string(total) + "...");
        clock.sleep_for(style.step_pause);
        events.step(index, total, step.label, StepStatus::running, progress.running);
        events.log(stdout_stream, "[installer] " + step.label + "...");

        auto ran = runner.run_step(step);
        // The runner could not carry out the step at all, so there is no exit status to pass on
        // and the code is 1 in both styles.
        if (!ran) {
            events.step(index, total, step.label, StepStatus::error, progress.error);
            events.error(ran.error());
            events.done(false, 1);
            return {false, 1};
        }
        const InstallStepExit exit = *ran;
        // A script that failed has not shown that the installation is
        // usable, whatever it printed: its failure stands, here and remotely.
        if (index == 0 && exit.already_installed && exit.exit_code == 0) {
            return take_existing_installation_shortcut(events, steps, runner, style);
        }
        // Comes after the shortcut test, so a first step that announces an installation but exits
        // with 1 lands here as an ordinary failure.
        if (exit.exit_code != 0) {
            const std::int32_t done_code = style.failed_step_ends_with_its_status ? exit.exit_code : 1;
            events.step(index, total, step.label, StepStatus::error, progress.error);
            events.error(runner.failed_step_text(step, exit.exit_code));
            events.done(false, done_code);
            return {false, done_code};
        }
        // The flag can still be set here for a later step, since only the first one takes the
        // shortcut. Such a step succeeds without the "completed" line.
        if (style.announce_completed_steps && !exit.already_installed) {
            events.log(stdout_stream, "[installer] " + step.label + " completed.");
        }
        events.step(index, total, step.label, StepStatus::success, progress.success);
    }
    events.done(true, 0);
    return {true, 0};
}

}  // namespace qa::lifecycle
