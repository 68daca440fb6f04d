/*
 * Installs on a remote host over SSH. The start call resolves the target, builds the local
 * pipeline and hands the run to a detached task, so the caller gets a run id back and learns the
 * rest from events. The task opens one session, stages the scripts in a new folder under /tmp,
 * lets the step loop run each staged copy through a runner, and then removes the folder. Each
 * step's command names the folder that staging returned, so staging has to succeed first.
 */
#include "qa/lifecycle/remote_install.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "qa/gateway/config_store.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/lifecycle/remote_install_connection.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/path_text.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

using gateway::shell_single_quote;

// Every later command line of the run takes the folder the staging printed,
// and the last one removes it: it must be the folder asked for (the
// wrapper's /tmp/quorvane-assistant-LABEL-, then mktemp's letters) and
// nothing else.
bool is_staging_folder_of(std::string_view path, std::string_view label) {
    // With label "install-7" the prefix is "/tmp/quorvane-assistant-install-7-". That plus "aB3x"
    // passes, while the prefix alone, "aB3/x" after it, or a second line of output after the name
    // is refused.
    const std::string prefix = "/tmp/quorvane-assistant-" + std::string(label) + "-";
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) return false;
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Steps run in the staging folder, next to the copies of the other five.
class RemoteStepRunner final : public InstallStepRunner {
public:
    // Events, session and connection are held by reference and must outlive the runner; only the
    // folder name is copied.
    RemoteStepRunner(const InstallEvents& events, gateway::SshSession& session,
                     const gateway::RemoteQuorvaneConnectionRequest& connection, std::string_view folder)
        : events_(events), session_(session), connection_(connection), folder_(folder) {}

    Result<InstallStepExit> run_step(const InstallPipelineStep& step) override {
        // The cd is part of each step's command, and the && keeps bash from starting when the
        // folder can't be entered; the step then ends with the cd's status.
        const std::string command =
            "cd " + shell_single_quote(folder_) + " && /bin/bash " + shell_single_quote(step.script_path.string());
        return run_remote_install_step_streaming(events_, session_, command);
    }

    std::string failed_step_text(const InstallPipelineStep& step, int exit_code) const override {
        return ended_command_failure("remote install step '" + step.label + "' failed", exit_code);
    }

    // The configuration is sanitized before the gateway start script runs, and a failure there
    // returns with no start tried. A start script that ran but ended non-zero fails with its
    // status and standard error.
    Result<void> prepare_runtime() override {
        auto sanitized = gateway::sanitize_remote_quorvane_config(connection_);
        if (!sanitized) return sanitized;
        auto started = gateway::ssh_exec_capture(session_, REMOTE_GATEWAY_START_SCRIPT);
        if (!started) return std::move(started).take_error();
        if (started->exit_status != 0)
            return fail(remote_runtime_failure_text(started->exit_status, started->stderr_text));
        return {};
    }

private:
    const InstallEvents& events_;
    gateway::SshSession& session_;
    const gateway::RemoteQuorvaneConnectionRequest& connection_;
    std::string folder_;
};

}  // namespace

Result<StartInstallResponse> start_remote_install(const AppHandle& app, const StartRemoteInstallRequest& request) {
    return start_remote_install_from(app, request, gateway::scripts_root(app));
}

Result<StartInstallResponse> start_remote_install_from(const AppHandle& app, const StartRemoteInstallRequest& request,
                                                       const fs::path& scripts_root) {
    std::optional<std::string_view> named_target;
    if (request.target_os) named_target = *request.target_os;
    std::string target_os = gateway::normalize_target_os(named_target);
    if (target_os == "windows") return fail("remote windows install is not supported in this flow");
    std::string run_id = next_install_run_id(*app.clock);
    // Built before the task is spawned, so a pipeline that can't be built is this call's own error
    // and not an event of a run.
    auto pipeline = build_install_pipeline(scripts_root, target_os);
    if (!pipeline) return std::move(pipeline).take_error();

    // Copies run_id and target_os, which are both moved from below.
    StartInstallResponse response{run_id, target_os, "real", "pipeline"};
    InstallEvents events{app, std::move(run_id)};
    // Taken while events is still whole: the next statement moves it into the task.
    auto on_fault = events.fault_handler();
    // The task may outlive this call, so it owns its events, pipeline and target and a copy of the
    // request.
    auto spawned = spawn_detached(
        app,
        [events = std::move(events), request, pipeline = std::move(*pipeline), target_os = std::move(target_os)] {
            run_remote_install(events, request, pipeline, target_os);
        },
        std::move(on_fault));
    if (!spawned) return fail("failed to start install run: " + spawned.error());
    return response;
}

InstallRunEnding run_remote_install(const InstallEvents& events, const StartRemoteInstallRequest& request,
                                    std::span<const InstallPipelineStep> pipeline, std::string_view target_os) {
    const Timings& timings = *events.app.timings;
    const gateway::RemoteQuorvaneConnectionRequest connection = remote_connection_from_install_request(request);
    // Ends a run that never reached its first step: the error first, then done with code 1.
    // Connection and staging failures both end here, before started is sent, because started
    // reports the staged folder.
    auto failed_before_start = [&](const std::string& text) {
        events.error(text);
        events.done(false, 1);
        return InstallRunEnding{false, 1};
    };

    auto session = gateway::open_ssh_session(connection, timings.remote_install_ssh_timeout, timings);
    if (!session) return failed_before_start(session.error());
    // A staging that fails leaves nothing: the wrapper removes its folder.
    auto staged = stage_remote_install_pipeline_scripts(*session, events.run_id, pipeline);
    if (!staged) return failed_before_start(staged.error());

    // The step loop takes local paths; the staged ones stand in for them.
    std::vector<InstallPipelineStep> steps;
    steps.reserve(staged->steps.size());
    for (const auto& step : staged->steps) steps.push_back({step.label, step.script_path});

    events.started(target_os, "real", staged->folder);
    RemoteStepRunner runner(events, *session, connection, staged->folder);
    InstallRunEnding ending =
        run_install_steps(events, steps, runner, remote_install_style(timings), *events.app.clock);
    // Runs whether the steps passed or failed; the ending is already fixed, so trouble with the
    // removal doesn't change it.
    remove_remote_staging_folder(*session, staged->folder);
    return ending;
}

Result<RemoteStaging> stage_remote_install_pipeline_scripts(gateway::SshSession& session, std::string_view run_id,
                                                            std::span<const InstallPipelineStep> pipeline) {
    const std::string label = "install-" + std::string(run_id);
    gateway::RemoteScript bundle{label, "", {}, {}};
    std::vector<std::pair<std::string, std::string>> steps;  // label, file name
    // Reads one local script into the bundle under its bare file name, since the staged copies lie
    // flat in one folder. A path ending in a slash has no file name and is refused, as is a name
    // that isn't valid UTF-8.
    auto add = [&](const fs::path& script) -> Result<std::string> {
        std::string name = script.filename().string();
        if (name.empty() || !utf8::is_well_formed(name)) return fail("invalid script path: " + path_text(script));
        auto text = read_script_text(script);
        if (!text) return fail("failed to read install script '" + path_text(script) + "': " + text.error());
        bundle.files.push_back({name, std::move(*text)});
        return name;
    };
    // The files are all read before the staging command is sent, so an unreadable one ends the
    // call with nothing to remove on the host.
    for (const auto& step : pipeline) {
        auto name = add(step.script_path);
        if (!name) return std::move(name).take_error();
        steps.emplace_back(step.label, std::move(*name));
    }
    // Shared files join the bundle but not steps: they lie beside the step scripts and are not run
    // as steps.
    for (const auto& shared : install_shared_files(pipeline)) {
        if (auto added = add(shared); !added) return std::move(added).take_error();
    }

    auto made = gateway::ssh_exec_capture_with_input(session, gateway::remote_staging_command(label, bundle.files),
                                                     gateway::remote_script_input(bundle));
    if (!made) return std::move(made).take_error();
    if (made->exit_status != 0) {
        return fail(ended_command_failure("failed to stage remote install scripts", made->exit_status,
                                          made->stderr_text, ": "));
    }
    // A view into made->stdout_text, so made must stay alive until the folder is copied below.
    // Only line ends are stripped: "NAME\r\n" becomes "NAME", while a trailing space stays and
    // fails the check.
    std::string_view folder = made->stdout_text;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.remove_suffix(1);
    if (!is_staging_folder_of(folder, label)) {
        return fail("failed to create remote staging directory: mktemp answered '" +
                    std::string(gateway::trim_white_space(made->stdout_text)) + "'");
    }

    RemoteStaging staging{std::string(folder), {}};
    staging.steps.reserve(steps.size());
    // Joined with a plain slash because these are paths on the host; the pipeline's order is kept.
    for (auto& [step_label, name] : steps) staging.steps.push_back({step_label, staging.folder + "/" + name});
    return staging;
}

void remove_remote_staging_folder(gateway::SshSession& session, std::string_view folder) {
    const std::string command = "rm -rf " + shell_single_quote(folder);
    // A completed exec ends the work here whatever status rm gave; the second login is for a
    // command that couldn't be carried out.
    if (gateway::ssh_exec_capture(session, command)) return;
    // A step that could not be read leaves the run's connection cut; the
    // folder still has to go.
    (void)gateway::ssh_exec_capture_on_second_login(session, command);
}

Result<InstallStepExit> run_remote_install_step_streaming(const InstallEvents& events, gateway::SshSession& session,
                                                          std::string_view command) {
    InstallStepOutput output(events);
    gateway::RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) { output.line(stdout_stream, line); };
    handlers.on_stderr_line = [&](std::string_view line) { output.line(stderr_stream, line); };
    handlers.trim_unterminated_last_line = true;

    gateway::RemoteStreamOptions options;
    // A step may rightly stay silent for many minutes (a large download, a
    // compile); the heartbeats show it is alive, and only its end or a broken
    // connection ends the wait.
    options.silence_limit = gateway::no_silence_limit;
    // A line keeps what a local step's line keeps.
    options.limits = gateway::report_output_limits;
    options.idle_interval = events.app.timings->remote_install_heartbeat_interval;
    options.on_idle = [&](std::chrono::milliseconds silent_for) {
        // Whole seconds, rounded down: 90500 ms reads as 90s.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silent_for).count();
        events.log(system_stream, "[installer] Remote step is still running with no new output (" +
                                      std::to_string(seconds) + "s elapsed).");
    };

    auto capture = gateway::ssh_exec_streamed(session, command, handlers, options);
    if (!capture) return std::move(capture).take_error();
    // A non-zero exit status is still a value here, left for the caller to judge; an error means
    // the streamed exec itself failed.
    return InstallStepExit{capture->exit_status, output.already_installed()};
}

}  // namespace qa::lifecycle
