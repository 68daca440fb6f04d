#include "qa/lifecycle/runtime.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "qa/gateway/runner.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/backups.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr int kStartAttempts = 3;

// The gateway tool as the runner runs it (inherited PATH and environment,
// empty input, cleaned output, the runner's error texts), but with an upper
// bound: the tool hangs sometimes, and a hung start must not pin a worker.
Result<std::string> run_tool(const std::vector<std::string>& arguments, const Timings& timings) {
    auto run = gateway::run_quorvane_command_detailed(arguments, timings.runtime_tool_timeout);
    if (run.timed_out) {
        return fail("quorvane " + gateway::arguments_text(arguments) + " did not finish within " +
                    duration_text(timings.runtime_tool_timeout));
    }
    return gateway::quorvane_command_result(arguments, run);
}

// HOME only (not the password database); an empty or relative one counts as
// unset, since it would put the folder wherever the process happens to be.
std::optional<fs::path> local_data_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    fs::path path(home);
    if (!path.is_absolute()) return std::nullopt;
    return path / ".quorvane";
}

// Every failure here is ignored: the start attempts still run and report.
void make_private_data_files(const fs::path& folder, const fs::path& file) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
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
    ::chmod(folder.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
}

bool status_document_says_reachable(const Timings& timings) {
    auto output = run_tool(gateway::status_all_json_arguments(), timings);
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

bool gateway_status_text_says_running(const Timings& timings) {
    auto output = run_tool(gateway::gateway_status_arguments(), timings);
    const std::string text = output ? *output : std::string();
    return gateway::gateway_status_says_running(text) && !gateway::gateway_status_says_not_serving(text);
}

// One attempt's starts: up to three calls, with `quorvane start` before the last.
void start_with_fallbacks(int attempt, const Timings& timings, std::string& last_error) {
    const std::string number = std::to_string(attempt);
    auto first = start_local_quorvane_gateway_prefer_hidden(timings);
    if (first) return;
    last_error = "gateway start attempt " + number + " failed: " + first.error();
    auto retry = start_local_quorvane_gateway_prefer_hidden(timings);
    if (retry) return;
    last_error = "gateway start attempt " + number + " retry failed: " + retry.error();
    (void)run_tool(gateway::start_arguments(), timings);
    auto fallback = start_local_quorvane_gateway_prefer_hidden(timings);
    if (!fallback) last_error = "gateway start attempt " + number + " fallback failed: " + fallback.error();
}

Result<PrepareQuorvaneRuntimeResponse> prepare_remote_runtime(const gateway::RemoteQuorvaneConnectionRequest& remote,
                                                              bool ensure_gateway) {
    {
        auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout);
        if (!session) return std::move(session).take_error();
        // Before the document is cleaned, whose write would make a data folder that a restore cut short left missing.
        (void)gateway::ssh_exec_capture(*session, remote_backup_repair_command());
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
    std::string text = "failed to prepare remote Quorvane runtime (exit code: " + std::to_string(exit_status) + ")";
    std::string cleaned = gateway::clean_quorvane_output_text(stderr_text);
    if (!cleaned.empty()) text += ": " + cleaned;
    return text;
}

RuntimeReadinessOptions runtime_readiness_options(const AppHandle& app) {
    RuntimeReadinessOptions options;
    options.timings = app.timings;
    options.clock = app.clock;
    return options;
}

Result<void> start_local_quorvane_gateway_prefer_hidden(const Timings& timings) {
    if (run_tool(gateway::gateway_restart_arguments(), timings)) return {};
    auto started = run_tool(gateway::gateway_start_arguments(), timings);
    if (!started) return std::move(started).take_error();
    return {};
}

bool local_gateway_is_ready(const RuntimeReadinessOptions& options) {
    const Timings& timings = *options.timings;
    return status_document_says_reachable(timings) ||
           loopback_port_accepts(options.gateway_port, timings.gateway_port_probe_timeout) ||
           gateway_status_text_says_running(timings);
}

Result<void> ensure_quorvane_runtime_ready(bool ensure_gateway, const RuntimeReadinessOptions& options) {
    if (!ensure_gateway) return {};
    // Two callers at once (the command twice, an installation's shortcut)
    // would restart the gateway over each other; they take turns instead.
    static std::mutex turns;
    std::lock_guard turn(turns);

    if (auto folder = local_data_folder()) {
        const fs::path file = *folder / "quorvane.json";
        // Before the folder is made: a restore cut short may have left none.
        repair_interrupted_backup_work(std::nullopt, *options.timings);
        make_private_data_files(*folder, file);
        auto sanitized = gateway::sanitize_local_quorvane_config(file);
        if (!sanitized) return sanitized;
    }

    const Timings& timings = *options.timings;
    std::string last_error;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        start_with_fallbacks(attempt, timings, last_error);
        (void)run_tool(gateway::doctor_repair_arguments(), timings);
        (void)start_local_quorvane_gateway_prefer_hidden(timings);
        if (local_gateway_is_ready(options)) return {};
        options.clock->sleep_for(timings.runtime_start_retry_pause);
    }
    if (last_error.empty()) return fail("failed to start Quorvane gateway. gateway remains unreachable after retries");
    return fail(std::move(last_error));
}

Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime(
    const std::optional<PrepareQuorvaneRuntimeRequest>& request) {
    return prepare_quorvane_runtime_with(request.value_or(PrepareQuorvaneRuntimeRequest{}), RuntimeReadinessOptions{});
}

Result<PrepareQuorvaneRuntimeResponse> prepare_quorvane_runtime_with(const PrepareQuorvaneRuntimeRequest& request,
                                                                     const RuntimeReadinessOptions& options) {
    const bool ensure_gateway = request.ensure_gateway.value_or(true);
    if (request.remote) return prepare_remote_runtime(*request.remote, ensure_gateway);
    auto ready = ensure_quorvane_runtime_ready(ensure_gateway, options);
    if (!ready) return std::move(ready).take_error();
    return PrepareQuorvaneRuntimeResponse{
        true, ensure_gateway, ensure_gateway ? "Quorvane runtime and gateway are ready." : "Quorvane runtime is ready."};
}

}  // namespace qa::lifecycle
