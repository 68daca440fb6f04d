#include "qa/lifecycle/uninstall.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "qa/gateway/config_store.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/lifecycle/install_pipeline.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

std::string missing_script_text(std::string_view target_os) {
    return "missing uninstall script for target '" + std::string(target_os) + "'";
}

}  // namespace

std::string script_output_text(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    std::string out(trim_white_space(gateway::utf8_with_replacements(stdout_bytes)));
    std::string err(trim_white_space(gateway::utf8_with_replacements(stderr_bytes)));
    if (out.empty()) return err;
    if (!err.empty()) out += "\n" + err;
    return out;
}

Result<UninstallQuorvaneResponse> uninstall_quorvane_local(const AppHandle& app) {
    return uninstall_quorvane_local_from(app, gateway::scripts_root(app));
}

Result<UninstallQuorvaneResponse> uninstall_quorvane_local_from(const AppHandle& app, const fs::path& scripts_root) {
    const std::string_view target_os = gateway::local_target_os;
    auto script = gateway::resolve_script_path_in(scripts_root, target_os, uninstall_script_id);
    if (!script) return fail(missing_script_text(target_os));
    const std::string script_text = path_text(*script);

    platform::ProcessRequest request;
    request.argv = {"/bin/bash", script->string()};
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.timeout = app.timings->uninstall_script_timeout;
    request.output_limit = log_output_limit;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run uninstall script '" + script_text + "': " + outcome.error());

    std::string output = script_output_text(outcome->stdout_text, outcome->stderr_text);
    if (outcome->timed_out) {
        // Ended by us, not by the script: say so rather than show a bare "unknown".
        std::string text = "uninstall script '" + script_text + "' did not finish within " +
                           duration_text(app.timings->uninstall_script_timeout) + " and was stopped";
        if (!output.empty()) text += ". " + output;
        return fail(std::move(text));
    }
    if (!outcome->succeeded()) {
        return fail(
            ended_command_failure("uninstall script '" + script_text + "' failed", outcome->exit_code, output, ". "));
    }
    UninstallQuorvaneResponse response{true, "Quorvane uninstalled successfully.", std::nullopt};
    if (!output.empty()) response.output = std::move(output);
    return response;
}

Result<UninstallQuorvaneResponse> uninstall_quorvane_remote(const AppHandle& app,
                                                            const UninstallRemoteQuorvaneRequest& request) {
    return uninstall_quorvane_remote_from(app, request, gateway::scripts_root(app));
}

Result<UninstallQuorvaneResponse> uninstall_quorvane_remote_from(const AppHandle& app,
                                                                 const UninstallRemoteQuorvaneRequest& request,
                                                                 const fs::path& scripts_root) {
    const auto& connection = request.connection;
    if (trim_white_space(connection.host).empty()) return fail("remote host is required");
    if (trim_white_space(connection.username).empty()) return fail("remote username is required");
    std::optional<std::string_view> named_target;
    if (request.target_os) named_target = *request.target_os;
    const std::string target_os = gateway::normalize_target_os(named_target);
    if (target_os == "windows") return fail("remote windows uninstall is not supported in this flow");
    auto script = gateway::resolve_script_path_in(scripts_root, target_os, uninstall_script_id);
    if (!script) return fail(missing_script_text(target_os));
    auto script_text = read_script_text(*script);
    if (!script_text)
        return fail("failed to read uninstall script '" + path_text(*script) + "': " + script_text.error());
    // The script runs beside the files it shares with the install steps,
    // which it sources from its own folder.
    gateway::RemoteScript run{"uninstall", std::string(uninstall_script_id) + ".sh", {}, {}};
    for (const auto& shared : install_shared_files_beside(*script)) {
        auto text = read_script_text(shared);
        if (!text) return fail("failed to read uninstall script '" + path_text(shared) + "': " + text.error());
        run.files.push_back({shared.filename().string(), std::move(*text)});
    }
    run.files.push_back({run.script, std::move(*script_text)});

    auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    // An uninstall may stay quiet for minutes (npm removing a large tree):
    // the session's own time-out would report it failed while the host goes
    // on uninstalling.
    gateway::RemoteStreamOptions options;
    options.silence_limit = app.timings->remote_uninstall_silence_limit;
    options.limits = gateway::report_output_limits;
    auto capture = gateway::run_remote_script_streamed(*session, run, {}, options);
    if (!capture) return std::move(capture).take_error();

    std::string output = script_output_text(capture->stdout_text, capture->stderr_text);
    if (capture->exit_status != 0) {
        return fail(ended_command_failure("remote uninstall failed", capture->exit_status, output, ". "));
    }
    UninstallQuorvaneResponse response{true, "Quorvane uninstalled successfully on remote host.", std::nullopt};
    if (!output.empty()) response.output = std::move(output);
    return response;
}

}  // namespace qa::lifecycle
