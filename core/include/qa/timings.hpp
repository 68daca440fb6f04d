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

namespace qa {

struct Timings {
    using ms = std::chrono::milliseconds;

    // How long the latest gateway release found stays the answer.
    ms release_cache_ttl{std::chrono::minutes{30}};
    // How long a channel registration (`quorvane channels add`) may run before it is ended.
    ms channel_registration_timeout{std::chrono::minutes{2}};

    // Installation runs.
    // Pause after a step's "Preparing step" line, local and simulated runs.
    ms install_step_pause{2000};
    // The same pause in a remote run.
    ms remote_install_step_pause{1000};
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

    // How long `quorvane agents list --json` may run on this machine before it is ended.
    ms agents_list_timeout{std::chrono::seconds{60}};
    // How long `quorvane agents add` or `agents delete` may run on this machine before it is ended.
    ms agent_change_timeout{std::chrono::minutes{2}};

    // Logins.
    // How long a model provider's login (`quorvane models auth login`) may run, here or on a host without a tunnel.
    ms model_auth_login_timeout{std::chrono::minutes{10}};
    // How long `quorvane models status --json` may run on this machine before it is ended.
    ms model_auth_status_timeout{std::chrono::seconds{60}};
    // How much longer than its own `--timeout` a login's gateway call may take before it is ended or given up.
    ms login_gateway_call_margin{std::chrono::seconds{15}};
    // How long the inline messaging-service login process may run before it is ended.
    ms weixin_inline_login_timeout{std::chrono::minutes{10}};
};

// The production values; one shared instance.
std::shared_ptr<const Timings> production_timings();

}  // namespace qa
