// Every pause and bound an operation waits on, in one record whose defaults
// are the production values. Operations read them from the application handle
// (or take the record as a parameter); tests pass shorter ones, so nothing in
// a test waits for seconds and no bound is hidden in a function body.
//
// A subsystem that needs a new wait adds its field here, with its production
// value and a line on what waits on it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qa {

struct Timings {
    using ms = std::chrono::milliseconds;

    // The whole dashboard overview, all its sources together: each is given a share of what
    // remains (its own bounds cut to it), and one that finds nothing left is skipped.
    ms dashboard_overview_bound{std::chrono::seconds{60}};
    // Dashboard reads of the local gateway tool (`gateway status`, `status --all ...`).
    ms gateway_status_timeout{std::chrono::seconds{30}};
    // The session-log token scan run by `node`.
    ms session_log_scan_timeout{std::chrono::seconds{60}};
    // Each step of the `usage.cost` token source (local dates, one call per day).
    ms usage_cost_timeout{std::chrono::seconds{20}};
    // Each attempt of the local security repair (`security audit ... --fix`).
    ms security_repair_timeout{std::chrono::minutes{2}};
    // The whole request of the latest-release check.
    ms release_request_timeout{std::chrono::seconds{4}};
    // Between the two processor readings of the local system health.
    ms cpu_sample_interval{std::chrono::milliseconds{200}};
    // How long the latest gateway release found stays the answer.
    ms release_cache_ttl{std::chrono::minutes{30}};
    // How long a channel registration (`quorvane channels add`) may run before it is ended.
    ms channel_registration_timeout{std::chrono::minutes{2}};

    // How long a writer of the gateway's document on this machine waits for another writer
    // (a thread, or another process of ours) to finish before it gives up.
    ms config_document_lock_wait{std::chrono::seconds{30}};
    // The longest pause between two tries for another process's lock on the document (they start shorter).
    ms config_document_lock_poll{50};

    // Installation runs.
    // Pause after a step's "Preparing step" line, local and simulated runs.
    ms install_step_pause{2000};
    // The same pause in a remote run.
    ms remote_install_step_pause{1000};
    // Silence of a remote step before a heartbeat line, and the least time between two.
    ms remote_install_heartbeat_interval{std::chrono::seconds{25}};
    // A remote run's SSH session: connecting, logging in and each blocking call (never a step's silence).
    ms remote_install_ssh_timeout{std::chrono::seconds{600}};
    // What stands in for a step's work in the simulated run.
    ms mock_install_step_work{800};
    // After a step's script has exited, how long its output streams may take to end
    // (a process it left behind may hold them open).
    ms install_drain_timeout{3000};

    // Runtime readiness.
    // Pause after a gateway start attempt that did not reach readiness.
    ms runtime_start_retry_pause{700};
    // Upper bound for one run of the gateway tool while the runtime is made ready.
    ms runtime_tool_timeout{std::chrono::seconds{60}};
    // Upper bound for the loopback connect that probes the gateway's port.
    ms gateway_port_probe_timeout{2000};
    // Upper bound for one whole readiness run, and for a caller's wait for its turn behind another.
    ms runtime_ready_bound{std::chrono::minutes{4}};

    // Uninstallation and plugin preparation.
    // Upper bound for the local uninstall script.
    ms uninstall_script_timeout{std::chrono::minutes{10}};
    // How long the remote uninstall may stay silent before the command gives up on it.
    ms remote_uninstall_silence_limit{std::chrono::minutes{10}};
    // Upper bound for one local `quorvane plugins ...` or repair run while a provider is prepared.
    ms plugin_command_timeout{std::chrono::minutes{10}};
    // Upper bound for the local channel plugin install script.
    ms channel_plugin_script_timeout{std::chrono::minutes{10}};

    // How long `quorvane agents list --json` may run on this machine before it is ended.
    ms agents_list_timeout{std::chrono::seconds{60}};
    // How long `quorvane agents add` or `agents delete` may run on this machine before it is ended.
    ms agent_change_timeout{std::chrono::minutes{2}};

    // Skills.
    // How long one read of the runtime's skills (a `quorvane skills` run, a program probe,
    // `which`) may run before it is ended; also the SSH time-out of the remote skills read,
    // longer than the `timeout 45` the host puts on each of its runs.
    ms skills_status_timeout{std::chrono::seconds{60}};
    // How long a skill installation (the gateway's installer under `node`, `skarvel install`,
    // a package-manager line) may run, or stay silent on a remote host, before it is ended.
    ms skill_install_timeout{std::chrono::minutes{15}};
    // How long a package-manager line for a skill waits for another package manager run (an
    // automatic update) to let go of the package database. Absent: the installer's own bound,
    // kept with its package rules in scripts/install/common/package_managers.sh.
    std::optional<ms> skill_package_lock_wait;

    // Backups.
    // Upper bound for one local backup or restore script (archiving a large data folder).
    ms backup_script_timeout{std::chrono::minutes{30}};
    // How long a remote backup creation or restore may stay silent while the host archives or extracts.
    ms remote_backup_silence_limit{std::chrono::minutes{30}};

    // Logins.
    // How long a model provider's login (`quorvane models auth login`) may run, here or on a host without a tunnel.
    ms model_auth_login_timeout{std::chrono::minutes{10}};
    // How long `quorvane models status --json` may run on this machine before it is ended.
    ms model_auth_status_timeout{std::chrono::seconds{60}};
    // How much longer than its own `--timeout` a login's gateway call may take before it is ended or given up.
    ms login_gateway_call_margin{std::chrono::seconds{15}};
    // How long the inline messaging-service login process may run before it is ended.
    ms weixin_inline_login_timeout{std::chrono::minutes{10}};

    // Terminal windows and the login launches.
    // How long a new terminal window's program is watched: one that ends within it with a
    // failure (no display, a broken emulator) is reported as a window that did not open.
    ms terminal_start_watch{1000};
    // Upper bound for the login shell's look-up of `ssh` or `expect` before a launch.
    ms local_program_probe_timeout{std::chrono::seconds{10}};
    // Age past which a secret file of ours in the temp folder is removed, at start-up and
    // before each launch: the login that wrote it has read it long before.
    ms stale_secret_file_age{std::chrono::minutes{5}};

    // Every remote run over SSH.
    // How often a remote run sends an SSH keepalive while it waits for the host (whole seconds, at least 2).
    ms ssh_keepalive_interval{std::chrono::seconds{15}};
    // How long a host may send nothing at all, keepalive answers included, before a remote run
    // is given up as a dead connection; longer than the keepalive interval.
    ms ssh_unanswered_limit{std::chrono::minutes{2}};
    // How long ending the process group of a remote command we gave up on may take, a fresh login included.
    ms remote_group_end_timeout{std::chrono::seconds{20}};
};

// The production values; one shared instance.
std::shared_ptr<const Timings> production_timings();

// How a bound reads in an error text: "600 s" for whole seconds, else "1500 ms".
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace qa
