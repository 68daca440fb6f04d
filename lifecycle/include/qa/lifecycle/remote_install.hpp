// Installing the gateway on a remote host over SSH: the command answers with
// a run id at once; a detached thread holds one session for the whole run,
// stages the six step scripts in a private folder on the host, runs them one
// after another with their output streamed as install events, and removes
// the folder again.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app_handle.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/install_events.hpp"
#include "qa/lifecycle/install_pipeline.hpp"
#include "qa/lifecycle/install_requests.hpp"
#include "qa/result.hpp"

namespace qa::lifecycle {

// The command: refuses a "windows" target ("remote windows install is not
// supported in this flow") and a missing script; makes no connection itself.
Result<StartInstallResponse> start_remote_install(const AppHandle& app, const StartRemoteInstallRequest& request);
// The same with the scripts taken from another scripts root.
Result<StartInstallResponse> start_remote_install_from(const AppHandle& app, const StartRemoteInstallRequest& request,
                                                       const std::filesystem::path& scripts_root);

// The body of the run's thread, for callers that run it in place. Every
// outcome is told through events; the staging folder is gone afterwards.
InstallRunEnding run_remote_install(const InstallEvents& events, const StartRemoteInstallRequest& request,
                                    std::span<const InstallPipelineStep> pipeline, std::string_view target_os);

// One staged step: its label and the absolute path of its script on the host.
struct RemoteInstallPipelineStep {
    std::string label;
    std::string script_path;
};

// The installation's scripts staged on a host: a fresh private folder
// (mktemp -d, 0700, a name nobody can guess, so no other user of the host can
// have prepared it) under /tmp and named for the run, and the steps in
// pipeline order with their paths there.
struct RemoteStaging {
    std::string folder;
    std::vector<RemoteInstallPipelineStep> steps;
};

// Writes each step's script (mode 0700), then the files the steps share
// (install_shared_files), into such a folder, in one command of the staging
// wrapper (gateway::remote_staging_command): the scripts travel on its
// standard input, so no command line on the host shows them, and a staging
// that fails leaves no folder. A host without /bin/bash is refused with a
// text that says so. The caller removes the folder after the run.
Result<RemoteStaging> stage_remote_install_pipeline_scripts(gateway::SshSession& session, std::string_view run_id,
                                                            std::span<const InstallPipelineStep> pipeline);

// `rm -rf` of the folder on the run's session, or over a second login when
// that session no longer carries commands. Failures are not reported.
void remove_remote_staging_folder(gateway::SshSession& session, std::string_view folder);

// Runs one step's command line on the session: each output line sent as it
// arrives, a "system" heartbeat line after each `remote_install_heartbeat_interval`
// of silence, standard input closed at once. No time limit of its own: the
// step ends when the command does or the connection fails. Answers the exit
// status the host reported and whether the output announced an existing
// installation, or an error text.
Result<InstallStepExit> run_remote_install_step_streaming(const InstallEvents& events, gateway::SshSession& session,
                                                          std::string_view command);

}  // namespace qa::lifecycle
