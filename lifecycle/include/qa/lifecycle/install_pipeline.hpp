// An installation run: six steps, each one script, carried out one after
// another. The step table, its resolution to script files and the step loop
// with its events are shared by the local, the simulated and the remote run;
// what differs (how a step's script runs, how the runtime is prepared after
// the existing-installation shortcut, and a few choices of wording and exit
// codes) comes in through InstallStepRunner and InstallRunStyle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app_handle.hpp"
#include "qa/clock.hpp"
#include "qa/lifecycle/install_events.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

struct InstallStepRow {
    std::string_view label;      // what "install:step" names the step
    std::string_view script_id;  // base name of the step's script file
};

inline constexpr std::array<InstallStepRow, 6> install_step_table{{
    {"Installation preparation", "init"},
    {"Environment check", "01_check_env"},
    {"Dependency installation", "02_install_deps"},
    {"Quorvane core installation", "03_install_quorvane"},
    {"Status verification", "04_verify_status"},
    {"Quorvane runtime preparation", "05_prepare_runtime"},
}};

// One resolved step: its label and the path of its script (on this machine,
// or staged on a remote host).
struct InstallPipelineStep {
    std::string label;
    std::filesystem::path script_path;
};

// Files that the steps of a target share and source from their own folder,
// staged beside them wherever the steps go: what the steps have in common,
// the package rules, the folders the gateway's command is put in (which the
// channel plugin script sources too), and the pins that the installer's tests
// put beside their copy of the scripts (no release holds that file).
inline constexpr std::array<std::string_view, 4> install_shared_file_names{"install_common.sh", "package_managers.sh",
                                                                           "gateway_tool_path.sh", "install_pins.sh"};

// The shared files that lie beside the first step's script, in the order of
// install_shared_file_names (those a folder does not have are left out).
std::vector<std::filesystem::path> install_shared_files(std::span<const InstallPipelineStep> pipeline);
// The same for one script of the install folder (the uninstaller).
std::vector<std::filesystem::path> install_shared_files_beside(const std::filesystem::path& script);

// Every row of the table resolved in `install/<target_os>/` of the scripts
// root, or "missing install script for step '<label>' on target '<target_os>'"
// for the first row without a file.
Result<std::vector<InstallPipelineStep>> build_install_pipeline(const std::filesystem::path& scripts_root,
                                                                std::string_view target_os);

// "run-" and the start time in milliseconds since the Unix epoch (0 before
// it). A run started in the same millisecond as the previous one of this
// process, or after the clock went back, gets the next unused millisecond:
// two runs never share an id, and with it their events.
std::string next_install_run_id(const Clock& clock);

// How one step's script ended: its exit status (-1 when a signal ended it)
// and whether its output announced an existing installation.
struct InstallStepExit {
    int exit_code = 0;
    bool already_installed = false;
};

class InstallStepRunner {
public:
    virtual ~InstallStepRunner() = default;
    // Runs the step's script to its end, sending its output lines as they
    // come (InstallStepOutput). An error text: the script could not be run or
    // its output not read.
    virtual Result<InstallStepExit> run_step(const InstallPipelineStep& step) = 0;
    // The failure text of a step whose script ended with a non-zero status.
    virtual std::string failed_step_text(const InstallPipelineStep& step, int exit_code) const = 0;
    // Makes the gateway runtime ready once the first step found an existing
    // installation and the remaining steps are skipped.
    virtual Result<void> prepare_runtime() = 0;
};

// Where the runs differ in their events.
struct InstallRunStyle {
    // Pause between a step's "Preparing step" line and its "running" event.
    std::chrono::milliseconds step_pause{0};
    // "[installer] <label> completed." before each "success" (unless the step
    // announced an existing installation).
    bool announce_completed_steps = true;
    // "install:done" after a failed script carries its status (else 1).
    bool failed_step_ends_with_its_status = false;
    std::string_view existing_installation_line =
        "[installer] Existing Quorvane installation detected. Remaining steps were skipped.";
};

InstallRunStyle local_install_style(const Timings& timings);
InstallRunStyle remote_install_style(const Timings& timings);

// What "install:done" said.
struct InstallRunEnding {
    bool success = false;
    std::optional<std::int32_t> exit_code;
};

// Carries out `steps` in order and sends every event from the first step's
// "waiting" to "install:done" ("install:started" is the caller's, before;
// the clean-up is the caller's, after). Pauses through `clock`.
InstallRunEnding run_install_steps(const InstallEvents& events, std::span<const InstallPipelineStep> steps,
                                   InstallStepRunner& runner, const InstallRunStyle& style, const Clock& clock);

}  // namespace qa::lifecycle
