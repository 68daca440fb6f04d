/*
 * Starts an installation on this machine, either real or as a mock that only pauses.
 * start_install_from settles target, mode and run id, hands the work to a detached job and returns
 * at once; from then on the caller learns about the run through events carrying that id. A real
 * run first copies its scripts into a temporary folder, then runs them from there through the
 * shared step loop, with LocalStepRunner turning script output into log events. The folder is
 * owned by the staged pipeline and is deleted with it, so that object has to outlive the loop.
 */
#include "qa/lifecycle/local_install.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "qa/gateway/config_store.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

// Scripts run from a staging folder of their own, so that a step sees the
// copies of its five siblings beside it.
class LocalStepRunner final : public InstallStepRunner {
public:
    // Keeps a reference, so the events must outlive the runner. run_real_install ensures this by
    // creating the runner as a local beside events it received from its caller.
    explicit LocalStepRunner(const InstallEvents& events) : events_(events) {}

    Result<InstallStepExit> run_step(const InstallPipelineStep& step) override {
        return run_install_script(events_, step.script_path, *events_.app.timings);
    }
    std::string failed_step_text(const InstallPipelineStep&, int exit_code) const override {
        return "install command exited with non-zero status (" + std::to_string(exit_code) + ")";
    }
    Result<void> prepare_runtime() override {
        return ensure_quorvane_runtime_ready(true, runtime_readiness_options(events_.app));
    }

private:
    const InstallEvents& events_;
};

// Pauses in place of scripts; nothing on the machine changes.
class MockStepRunner final : public InstallStepRunner {
public:
    explicit MockStepRunner(const AppHandle& app) : app_(app) {}

    // Ignores the step, which is why run_mock_install can leave the script paths empty.
    Result<InstallStepExit> run_step(const InstallPipelineStep&) override {
        app_.clock->sleep_for(app_.timings->mock_install_step_work);
        return InstallStepExit{};
    }
    std::string failed_step_text(const InstallPipelineStep&, int) const override { return {}; }
    Result<void> prepare_runtime() override { return {}; }

private:
    const AppHandle& app_;
};

std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

}  // namespace

// Only "mock" in some mix of cases selects the mock; a missing value and other text select a real
// installation. There is no trimming, so "MOCK" is a mock but " mock" with a leading space is
// real.
std::string install_mode(const std::optional<std::string>& mode) {
    if (!mode) return "real";
    // The Kelvin sign is the one character outside ASCII that full Unicode
    // lower-casing turns into a letter of "mock".
    std::string lower;
    std::string_view rest(*mode);
    static constexpr std::string_view kelvin = "\xE2\x84\xAA";
    for (std::size_t at = rest.find(kelvin); at != std::string_view::npos; at = rest.find(kelvin)) {
        // Folds the text before the sign and puts a plain "k" in its place, then continues after
        // its three bytes. "MOC" followed by the sign becomes "moc" + "k", which matches.
        lower += ascii_lower(rest.substr(0, at)) + "k";
        rest.remove_prefix(at + kelvin.size());
    }
    lower += ascii_lower(rest);
    return lower == "mock" ? "mock" : "real";
}

Result<StartInstallResponse> start_install(const AppHandle& app, const StartInstallRequest& request) {
    return start_install_from(app, request, gateway::scripts_root(app));
}

Result<StartInstallResponse> start_install_from(const AppHandle& app, const StartInstallRequest& request,
                                                const fs::path& scripts_root) {
    std::optional<std::string_view> named_target;
    if (request.target_os) named_target = *request.target_os;
    std::string target_os = gateway::normalize_target_os(named_target);
    std::string mode = install_mode(request.mode);
    std::string run_id = next_install_run_id(*app.clock);
    StartInstallResponse response{run_id, target_os, mode, "pipeline"};

    // Handled before the host check below, so a mock can be run for a target other than this
    // machine.
    if (mode == "mock") {
        auto spawned = spawn_mock_install(app, target_os, run_id);
        if (!spawned) return fail("failed to start install run: " + spawned.error());
        return response;
    }
    if (target_os != gateway::local_target_os) {
        return fail("real mode only supports host-matched target currently (host=" +
                    std::string(gateway::local_target_os) + ", target=" + target_os + ")");
    }
    auto pipeline = build_install_pipeline_in(scripts_root, target_os);
    // A pipeline that cannot be built is returned to the caller as an error before anything is
    // spawned, so no event is sent for that run id.
    if (!pipeline) return std::move(pipeline).take_error();
    auto spawned = spawn_real_install(app, run_id, std::move(*pipeline), target_os);
    if (!spawned) return fail("failed to start install run: " + spawned.error());
    return response;
}

Result<void> spawn_real_install(const AppHandle& app, std::string run_id, std::vector<InstallPipelineStep> pipeline,
                                std::string target_os) {
    InstallEvents events{app, std::move(run_id)};
    // Has to be taken before events is moved into the job below, because the handler copies the
    // object as it is at this moment.
    auto on_fault = events.fault_handler();
    return spawn_detached(
        app,
        [events = std::move(events), pipeline = std::move(pipeline), target_os = std::move(target_os)] {
            run_real_install(events, pipeline, target_os);
        },
        std::move(on_fault));
}

Result<void> spawn_mock_install(const AppHandle& app, std::string target_os, std::string run_id) {
    InstallEvents events{app, std::move(run_id)};
    auto on_fault = events.fault_handler();
    return spawn_detached(
        app, [events = std::move(events), target_os = std::move(target_os)] { run_mock_install(events, target_os); },
        std::move(on_fault));
}

InstallRunEnding run_real_install(const InstallEvents& events, std::span<const InstallPipelineStep> pipeline,
                                  std::string_view target_os) {
    auto staged = stage_install_pipeline_scripts(events.run_id, pipeline);
    // Staging failed before "started" was sent, so listeners see an error and an end for a run id
    // whose start they did not hear of.
    if (!staged) {
        events.error(staged.error());
        events.done(false, 1);
        return {false, 1};
    }
    events.started(target_os, "real", "pipeline");
    LocalStepRunner runner(events);
    // The staging folder goes with `staged`, after "install:done".
    return run_install_steps(events, staged->steps, runner, local_install_style(*events.app.timings),
                             *events.app.clock);
}

InstallRunEnding run_mock_install(const InstallEvents& events, std::string_view target_os) {
    events.started(target_os, "mock", "mock://install/" + std::string(target_os) + "/pipeline");
    std::vector<InstallPipelineStep> steps;
    steps.reserve(install_step_table.size());
    // The same table as for a real run supplies the labels, so a mock shows the same steps in the
    // same order.
    for (const auto& row : install_step_table) steps.push_back({std::string(row.label), {}});
    MockStepRunner runner(events.app);
    return run_install_steps(events, steps, runner, local_install_style(*events.app.timings), *events.app.clock);
}

Result<StagingFolder> StagingFolder::create(std::string_view run_id) {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) return fail("failed to create staging directory: " + error.message());
    std::string pattern = (temp / ("quorvane-installer-" + std::string(run_id) + "-XXXXXX")).string();
    // mkdtemp creates the folder with access for its owner only and writes the chosen name over
    // the X characters in pattern, which is why pattern is read again afterwards. errno must be
    // fetched before another call can change it.
    if (!mkdtemp(pattern.data())) return fail("failed to create staging directory: " + system_error_text(errno));
    return StagingFolder(fs::path(pattern));
}

// A moved-from path may hold anything, so it is cleared explicitly. Otherwise the destructor of
// the old object could delete the folder that the new one now owns.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

StagingFolder::~StagingFolder() {
    // An empty path marks an object that has given its folder away.
    if (path_.empty()) return;
    std::error_code ignored;
    // Removal is best effort: a destructor has no way to return the error, and the error_code
    // overload keeps a file system failure from being thrown.
    fs::remove_all(path_, ignored);
}

// Copies the step scripts and their shared files flat into one new folder and returns steps that
// point at the copies. On an early return the folder goes with `staged`, together with what was
// copied so far.
Result<StagedPipeline> stage_install_pipeline_scripts(std::string_view run_id,
                                                      std::span<const InstallPipelineStep> pipeline) {
    auto folder = StagingFolder::create(run_id);
    if (!folder) return std::move(folder).take_error();
    StagedPipeline staged{std::move(*folder), {}};
    auto stage = [&](const fs::path& script) -> Result<fs::path> {
        const fs::path name = script.filename();
        if (name.empty()) return fail("invalid script path: " + path_text(script));
        const fs::path copy = staged.folder.path() / name;
        std::error_code error;
        // Without an overwrite option the copy fails when the name is already there, so two
        // sources with the same file name make staging fail instead of replacing one another.
        fs::copy_file(script, copy, error);
        if (error) {
            return fail("failed to stage script '" + path_text(script) + "' to '" + path_text(copy) +
                        "': " + error.message());
        }
        fs::permissions(copy, static_cast<fs::perms>(0755), error);
        if (error)
            return fail("failed to set permissions for staged script '" + path_text(copy) + "': " + error.message());
        return copy;
    };
    for (const auto& step : pipeline) {
        auto copy = stage(step.script_path);
        if (!copy) return std::move(copy).take_error();
        staged.steps.push_back({step.label, std::move(*copy)});
    }
    // Takes the original pipeline, because the shared files lie beside the original scripts. The
    // copies are not added to the steps: they are there to be found by the scripts, not to be run.
    for (const auto& shared : install_shared_files(pipeline)) {
        auto copy = stage(shared);
        if (!copy) return std::move(copy).take_error();
    }
    return staged;
}

// Runs one script with bash in its own folder and streams its output as log events. A non-zero
// exit is a normal result here; the error return is for a script whose folder is unknown or whose
// process could not be run.
Result<InstallStepExit> run_install_script(const InstallEvents& events, const fs::path& script,
                                           const Timings& timings) {
    const fs::path folder = script.parent_path();
    if (folder.empty()) return fail("failed to determine script directory for '" + path_text(script) + "'");

    // Shared with the reader threads, which may outlive this call when a
    // process the script left behind keeps its output open.
    auto output = std::make_shared<InstallStepOutput>(events);
    platform::ProcessRequest request;
    request.argv = {"/bin/bash", script.string()};
    request.working_dir = folder;
    // The steps find the gateway's command (and a Node.js they installed) as
    // the runs after them do.
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.on_stdout_line = [output](std::string_view line) { output->line(stdout_stream, line); };
    request.on_stderr_line = [output](std::string_view line) { output->line(stderr_stream, line); };
    request.drain_timeout = timings.install_drain_timeout;
    request.keep_reading_after_drain = true;
    request.output_limit = log_output_limit;
    request.on_read_error = [output](std::string_view cause) { output->read_error(cause); };

    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to start install process: " + outcome.error());
    // Does not fail the step: the process has already ended, so its exit code still decides.
    if (outcome->drain_timed_out) {
        events.log(system_stream, "[installer] Stream drain timed out after process exit; continuing.");
    }
    // -1 stands for an ending without an exit code and counts as a failure in the step loop. The
    // flag is read at this moment, so an announcement that arrives after a timed-out drain no
    // longer has an effect.
    return InstallStepExit{outcome->exit_code.value_or(-1), output->already_installed()};
}

}  // namespace qa::lifecycle
