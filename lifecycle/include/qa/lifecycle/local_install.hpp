// Installing the gateway on this machine: the command answers with a run id
// at once and a detached thread does the run, reporting only through the
// install events. A simulated run sends the same kind of events and changes
// nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app_handle.hpp"
#include "qa/lifecycle/install_pipeline.hpp"
#include "qa/lifecycle/install_requests.hpp"
#include "qa/result.hpp"

namespace qa::lifecycle {

// "mock" when the text, lower-cased, is exactly "mock"; "real" otherwise
// (also when absent, and for "mock" with a blank around it).
std::string install_mode(const std::optional<std::string>& mode);

// The command. Real runs need the target to be this machine's system.
Result<StartInstallResponse> start_install(const AppHandle& app, const StartInstallRequest& request);
// The same with the scripts taken from another scripts root.
Result<StartInstallResponse> start_install_from(const AppHandle& app, const StartInstallRequest& request,
                                                const std::filesystem::path& scripts_root);

// Start the detached thread of a run; the caller keeps no handle. Fails only
// when no thread can be created.
Result<void> spawn_real_install(const AppHandle& app, std::string run_id, std::vector<InstallPipelineStep> pipeline,
                                std::string target_os);
Result<void> spawn_mock_install(const AppHandle& app, std::string target_os, std::string run_id);

// The bodies of those threads, for callers that run them in place.
InstallRunEnding run_real_install(const InstallEvents& events, std::span<const InstallPipelineStep> pipeline,
                                  std::string_view target_os);
InstallRunEnding run_mock_install(const InstallEvents& events, std::string_view target_os);

// A fresh private folder (mode 0700, made by mkdtemp under the temporary
// folder, so no other user can have prepared it) that is removed with
// everything in it when this object goes.
class StagingFolder {
public:
    static Result<StagingFolder> create(std::string_view run_id);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

struct StagedPipeline {
    StagingFolder folder;
    std::vector<InstallPipelineStep> steps;  // the same labels, the copies' paths
};

// Copies every step script (mode 0755) into a new staging folder, and the
// files the steps share (install_shared_files) beside them. On a failure the
// folder is removed again.
Result<StagedPipeline> stage_install_pipeline_scripts(std::string_view run_id,
                                                      std::span<const InstallPipelineStep> pipeline);

// Runs one staged script with /bin/bash in its folder, each output line sent
// as it arrives, and waits for it without a time limit. After it exits, its
// output streams get `timings.install_drain_timeout` to end; a stream held
// open longer (by a process the script left behind) is announced with a
// "system" line and still read on its own, its lines still sent.
Result<InstallStepExit> run_install_script(const InstallEvents& events, const std::filesystem::path& script,
                                           const Timings& timings);

}  // namespace qa::lifecycle
