// Making the gateway runtime usable: on this machine its data folder and
// configuration with private modes, the onboarding flags removed, and the
// gateway started until it answers; on a remote host one fixed shell line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qa/app_handle.hpp"
#include "qa/clock.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"
#include "qa/timings.hpp"

namespace qa::lifecycle {

struct PrepareQuorvaneRuntimeResponse {
    static constexpr std::string_view record_name = "PrepareQuorvaneRuntimeResponse";

    bool runtime_ready = true;
    bool gateway_ready = false;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("runtimeReady", runtime_ready);
        v("gatewayReady", gateway_ready);
        v("message", message);
    }
};

// Sent when the gateway is not wanted: exits 1 with "quorvane not found" on
// standard error when the tool is not on the remote PATH, else repairs and
// reads the status and exits 0 whatever they do.
inline constexpr std::string_view REMOTE_RUNTIME_CHECK_SCRIPT =
    "if ! command -v quorvane >/dev/null 2>&1; then echo 'quorvane not found' >&2; exit 1; fi; "
    "quorvane doctor --repair >/dev/null 2>&1 || true; quorvane status >/dev/null 2>&1 || true";

// Sent when the gateway is wanted (also by the remote installation's shortcut
// and after a remote plugin change): the same check, then repair, reinstall
// the service, restart (or start) the gateway and read its status; exits 0
// whatever the gateway commands do.
inline constexpr std::string_view REMOTE_GATEWAY_START_SCRIPT =
    "if ! command -v quorvane >/dev/null 2>&1; then echo 'quorvane not found' >&2; exit 1; fi; "
    "quorvane doctor --repair >/dev/null 2>&1 || true; quorvane gateway install --force >/dev/null 2>&1 || true; "
    "quorvane gateway restart >/dev/null 2>&1 || quorvane gateway start >/dev/null 2>&1 || true; "
    "quorvane gateway status >/dev/null 2>&1 || true";

// The failure of one of the two remote lines: "failed to prepare remote
// Quorvane runtime (exit code: N): STDERR", the standard error cleaned, or
// the form without ": STDERR" when nothing is left of it.
std::string remote_runtime_failure_text(std::int32_t exit_status, std::string_view stderr_text);

// Where the local readiness waits come from and where it probes.
struct RuntimeReadinessOptions {
    std::shared_ptr<const Timings> timings = production_timings();
    std::shared_ptr<const Clock> clock = system_clock();
    // The gateway's fixed loopback port (the configuration's port is not read).
    std::uint16_t gateway_port = 18789;
    // Where the backup repair that runs before a start is found: the handle's
    // scripts root (runtime_readiness_options).
    std::filesystem::path scripts_root;
};
RuntimeReadinessOptions runtime_readiness_options(const AppHandle& app);

// With `ensure_gateway` false: nothing, at once. With true: ~/.quorvane
// (0700) and quorvane.json (0600, "{}" when new) made, the document cleaned
// of onboarding flags with the runtime defaults, then up to three start
// attempts, each followed by the readiness test; the last start error, or
// "failed to start Quorvane gateway. gateway remains unreachable after
// retries", when none answered. Calls of this process take turns, so two
// callers never restart the gateway over each other. The whole call, its
// wait for the turn included, ends within timings.runtime_ready_bound (and
// the grace of a tool run ended at it): "failed to start Quorvane gateway:
// waited N for another start of the gateway to finish" when the turn did not
// come, "failed to start Quorvane gateway within N[: LAST START ERROR]" when
// the gateway did not answer in time; no run holds the turn past its bound.
Result<void> ensure_quorvane_runtime_ready(bool ensure_gateway, const RuntimeReadinessOptions& options);

// `quorvane gateway restart`, else `quorvane gateway start` (whose answer is the answer).
Result<void> start_local_quorvane_gateway_prefer_hidden(const Timings& timings = *production_timings());

// The command (no request, or null: this machine with the gateway), with the
// handle's timings and clock.
Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime(
    const AppHandle& app, const std::optional<PrepareQuorvaneRuntimeRequest>& request);
Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime_with(const PrepareQuorvaneRuntimeRequest& request,
                                                                     const RuntimeReadinessOptions& options);

}  // namespace qa::lifecycle
