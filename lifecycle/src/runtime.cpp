#include "qa/lifecycle/runtime.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/text.hpp"
#include "qa/user_folders.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr int kStartAttempts = 3;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What bounds one readiness run: each run of the tool, and the whole run. The
// whole run's deadline is real time whatever clock the pauses come from, since
// what it bounds (the tool, a wait for the turn) takes real time.
struct Bounds {
    const Timings& timings;
    steady_clock::time_point deadline = steady_clock::time_point::max();

    milliseconds left() const {
        if (deadline == steady_clock::time_point::max()) return milliseconds::max();
        return std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
    }
    bool passed() const { return left() == milliseconds{0}; }
    // A wait of this run: `limit`, or less when the whole run ends before.
    milliseconds within(milliseconds limit) const { return std::min(limit, left()); }
};

// The gateway tool as the runner runs it (inherited PATH and environment,
// empty input, cleaned output, the runner's error texts), but with an upper
// bound: the tool hangs sometimes, and a hung start must not pin a worker.
Result<std::string> run_tool(const std::vector<std::string>& arguments, const Bounds& bounds) {
    const milliseconds limit = bounds.within(bounds.timings.runtime_tool_timeout);
    if (limit == milliseconds{0}) {
        return fail("quorvane " + gateway::arguments_text(arguments) + " was not run: the readiness bound of " +
                    duration_text(bounds.timings.runtime_ready_bound) + " had passed");
    }
    auto run = gateway::run_quorvane_command_detailed(arguments, limit);
    if (run.timed_out) {
        return fail("quorvane " + gateway::arguments_text(arguments) + " did not finish within " +
                    duration_text(limit));
    }
    return gateway::quorvane_command_result(arguments, run);
}

Result<void> start_gateway(const Bounds& bounds) {
    if (run_tool(gateway::gateway_restart_arguments(), bounds)) return {};
    auto started = run_tool(gateway::gateway_start_arguments(), bounds);
    if (!started) return std::move(started).take_error();
    return {};
}

// HOME only (not the password database), as the gateway's own tool finds it.
std::optional<fs::path> local_data_folder() {
    auto home = home_from_environment();
    if (!home) return std::nullopt;
    return *home / ".quorvane";
}

// Every failure here is ignored: the start attempts still run and report.
void make_private_data_files(const fs::path& folder, const fs::path& file) {
    [[maybe_unused]] auto made = make_private_folder(folder);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        // O_NOFOLLOW: a dangling link in the file's place is not followed to create a file elsewhere.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            static constexpr char empty_document[] = "{}\n";
            [[maybe_unused]] auto written = ::write(fd, empty_document, sizeof empty_document - 1);
            ::close(fd);
        }
    }
    ::chmod(file.c_str(), 0600);
}

bool status_document_says_reachable(const Bounds& bounds) {
    auto output = run_tool(gateway::status_all_json_arguments(), bounds);
    if (!output) return false;
    auto document = gateway::parse_json_prefix_from_output(*output);
    if (!document) return false;
    const nlohmann::json::json_pointer pointer{std::string(gateway::gateway_reachable_pointer)};
    if (!document->contains(pointer)) return false;
    const auto& reachable = (*document)[pointer];
    return reachable.is_boolean() && reachable.get<bool>();
}

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd watched{fd, POLLOUT, 0};
        if (::poll(&watched, 1, static_cast<int>(timeout.count())) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

bool gateway_status_text_says_running(const Bounds& bounds) {
    auto output = run_tool(gateway::gateway_status_arguments(), bounds);
    const std::string text = output ? *output : std::string();
    return gateway::gateway_status_says_running(text) && !gateway::gateway_status_says_not_serving(text);
}

bool gateway_is_ready(const RuntimeReadinessOptions& options, const Bounds& bounds) {
    if (status_document_says_reachable(bounds)) return true;
    const milliseconds connect_limit = bounds.within(bounds.timings.gateway_port_probe_timeout);
    if (connect_limit > milliseconds{0} && loopback_port_accepts(options.gateway_port, connect_limit)) return true;
    return gateway_status_text_says_running(bounds);
}

// One attempt's starts: up to three calls, with `quorvane start` before the
// last; none after the run's bound has passed, so that the last error is the
// one of the run it cut short.
void start_with_fallbacks(int attempt, const Bounds& bounds, std::string& last_error) {
    const std::string number = std::to_string(attempt);
    auto first = start_gateway(bounds);
    if (first) return;
    last_error = "gateway start attempt " + number + " failed: " + first.error();
    if (bounds.passed()) return;
    auto retry = start_gateway(bounds);
    if (retry) return;
    last_error = "gateway start attempt " + number + " retry failed: " + retry.error();
    if (bounds.passed()) return;
    (void)run_tool(gateway::start_arguments(), bounds);
    auto fallback = start_gateway(bounds);
    if (!fallback) last_error = "gateway start attempt " + number + " fallback failed: " + fallback.error();
}

Error not_ready_within_bound(const Timings& timings, const std::string& last_error) {
    std::string text = "failed to start Quorvane gateway within " + duration_text(timings.runtime_ready_bound);
    if (!last_error.empty()) text += ": " + last_error;
    return fail(std::move(text));
}

// The readiness runs of this process take turns, so that two callers never
// restart the gateway over each other.
std::timed_mutex& readiness_turns() {
    static std::timed_mutex turns;
    return turns;
}

Result<PrepareQuorvaneRuntimeResponse> prepare_remote_runtime(const gateway::RemoteQuorvaneConnectionRequest& remote,
                                                              bool ensure_gateway, const fs::path& scripts_root) {
    {
        auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout);
        if (!session) return std::move(session).take_error();
        // Before the document is cleaned, whose write would make a data folder that a restore cut short left missing.
        if (auto repair = remote_backup_repair_script(scripts_root))
            (void)gateway::run_remote_script(*session, *repair);
        auto sanitized = gateway::sanitize_remote_quorvane_config(*session);
        if (!sanitized) return std::move(sanitized).take_error();
    }
    auto session = gateway::open_ssh_session(remote, gateway::long_job_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture =
        gateway::ssh_exec_capture(*session, ensure_gateway ? REMOTE_GATEWAY_START_SCRIPT : REMOTE_RUNTIME_CHECK_SCRIPT);
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status != 0) return fail(remote_runtime_failure_text(capture->exit_status, capture->stderr_text));
    return PrepareQuorvaneRuntimeResponse{true, ensure_gateway,
                                          ensure_gateway ? "Remote Quorvane runtime and gateway are ready."
                                                         : "Remote Quorvane runtime is ready."};
}

}  // namespace

std::string remote_runtime_failure_text(std::int32_t exit_status, std::string_view stderr_text) {
    return ended_command_failure("failed to prepare remote Quorvane runtime", exit_status,
                                 gateway::clean_quorvane_output_text(stderr_text), ": ");
}

RuntimeReadinessOptions runtime_readiness_options(const AppHandle& app) {
    RuntimeReadinessOptions options;
    options.timings = app.timings;
    options.clock = app.clock;
    options.scripts_root = gateway::scripts_root(app);
    return options;
}

Result<void> start_local_quorvane_gateway_prefer_hidden(const Timings& timings) {
    return start_gateway(Bounds{timings});
}

Result<void> ensure_quorvane_runtime_ready(bool ensure_gateway, const RuntimeReadinessOptions& options) {
    if (!ensure_gateway) return {};
    const Timings& timings = *options.timings;
    // The bound starts with the call: a caller's wait for its turn counts.
    const Bounds bounds{timings, steady_clock::now() + timings.runtime_ready_bound};
    std::unique_lock turn(readiness_turns(), bounds.deadline);
    if (!turn.owns_lock()) {
        return fail("failed to start Quorvane gateway: waited " + duration_text(timings.runtime_ready_bound) +
                    " for another start of the gateway to finish");
    }

    if (auto folder = local_data_folder()) {
        const fs::path file = *folder / "quorvane.json";
        // Before the folder is made: a restore cut short may have left none.
        repair_interrupted_backup_work(options.scripts_root, std::nullopt, *options.timings);
        make_private_data_files(*folder, file);
        auto sanitized = gateway::sanitize_local_quorvane_config(file, *options.timings);
        if (!sanitized) return sanitized;
    }

    std::string last_error;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        if (bounds.passed()) return not_ready_within_bound(timings, last_error);
        start_with_fallbacks(attempt, bounds, last_error);
        if (bounds.passed()) return not_ready_within_bound(timings, last_error);
        (void)run_tool(gateway::doctor_repair_arguments(), bounds);
        (void)start_gateway(bounds);
        if (gateway_is_ready(options, bounds)) return {};
        if (bounds.passed()) return not_ready_within_bound(timings, last_error);
        options.clock->sleep_for(bounds.within(timings.runtime_start_retry_pause));
    }
    if (last_error.empty()) return fail("failed to start Quorvane gateway. gateway remains unreachable after retries");
    return fail(std::move(last_error));
}

Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime(
    const AppHandle& app, const std::optional<PrepareQuorvaneRuntimeRequest>& request) {
    return prepare_quorvane_runtime_with(request.value_or(PrepareQuorvaneRuntimeRequest{}),
                                         runtime_readiness_options(app));
}

Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime_with(const PrepareQuorvaneRuntimeRequest& request,
                                                                     const RuntimeReadinessOptions& options) {
    const bool ensure_gateway = request.ensure_gateway.value_or(true);
    if (request.remote) return prepare_remote_runtime(*request.remote, ensure_gateway, options.scripts_root);
    auto ready = ensure_quorvane_runtime_ready(ensure_gateway, options);
    if (!ready) return std::move(ready).take_error();
    return PrepareQuorvaneRuntimeResponse{true, ensure_gateway,
                                          ensure_gateway ? "Quorvane runtime and gateway are ready."
                                                         : "Quorvane runtime is ready."};
}

}  // namespace qa::lifecycle
