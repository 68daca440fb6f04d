/*
 * Installs and enables the plugins that providers and channels need, on this machine or on a
 * remote host over SSH. An ordinary plugin goes through the gateway tool: install, or update when
 * it is already present, then enable, then restart the gateway so that the change takes effect.
 * The Weixin channel plugin has an install script of its own and bypasses those commands. Requests
 * are checked before work starts, because ids and package names end up as command arguments. The
 * calls block until the work is finished or has failed, and report through their return value and
 * not through events.
 */
#include "qa/lifecycle/plugins.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/lifecycle/remote_install.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_dependencies_message = "No additional provider dependencies required.";
constexpr std::string_view dependencies_ready_message = "Provider dependencies are ready.";

// Plain ASCII ranges, so the result does not depend on the locale and the bytes of a non-ASCII
// character are refused. "/" and "@" are refused too, which an id may not contain.
bool is_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The gateway tool with the runner's texts, but bounded: a plugin install
// that hangs must not hold the command (and its caller's thread) for ever.
Result<std::string> run_plugin_tool(const std::vector<std::string>& arguments, const Timings& timings) {
    // The tool's report of an install: its end says how it went.
    auto run = gateway::run_quorvane_command_detailed(arguments, timings.plugin_command_timeout, log_output_limit);
    // Looked at before the ordinary result, so that a stopped run is reported as a timeout, along
    // with what it had printed until then.
    if (run.timed_out) {
        std::string text = "quorvane " + gateway::arguments_text(arguments) + " did not finish within " +
                           duration_text(timings.plugin_command_timeout) + " and was stopped";
        if (!run.output.empty()) text += ". " + run.output;
        return fail(std::move(text));
    }
    return gateway::quorvane_command_result(arguments, run);
}

// Install, enable and restart must succeed in this order. The update and the doctor repair are
// best effort: their results are dropped, and a failure there does not stop the preparation.
Result<void> prepare_local_plugin(const AppHandle& app, const std::string& plugin_id, const std::string& package) {
    const Timings& timings = *app.timings;
    auto installed = run_plugin_tool(gateway::plugins_install_arguments(package), timings);
    if (!installed) {
        // The tool reports an existing plugin as a failed install, so the text of the failure
        // decides: if it means "present", the plugin is updated and the work goes on; otherwise
        // the error is returned.
        if (!gateway::plugin_install_output_means_present(installed.error())) return std::move(installed).take_error();
        (void)run_plugin_tool(gateway::plugins_update_arguments(plugin_id), timings);
    }
    auto enabled = run_plugin_tool(gateway::plugins_enable_arguments(plugin_id), timings);
    if (!enabled) return std::move(enabled).take_error();
    (void)run_plugin_tool(gateway::doctor_repair_arguments(), timings);
    auto restarted = start_local_quorvane_gateway_prefer_hidden(timings);
    if (!restarted) return fail("failed to restart Quorvane gateway after enabling plugin: " + restarted.error());
    // A started gateway is not yet a usable one, so the outcome of the readiness check is the
    // outcome of the whole preparation.
    return ensure_quorvane_runtime_ready(true, runtime_readiness_options(app));
}

// Puts a line break between the parts only when both have text left after trimming: " a " and "b"
// give "a", a line break and "b", while " a " and an empty part give just "a".
std::string trimmed_join(std::string_view first, std::string_view second) {
    std::string out(trim_white_space(first));
    std::string_view rest = trim_white_space(second);
    if (out.empty()) return std::string(rest);
    if (!rest.empty()) out += "\n" + std::string(rest);
    return out;
}

// Mirrors prepare_local_plugin over SSH, without the doctor repair. Two kinds of failure are kept
// apart: a call that returns an error could not run the command, while a non-zero exit_status
// means that the command ran and failed.
Result<void> prepare_remote_plugin(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                   const std::string& plugin_id, const std::string& package) {
    {
        // Lives in a block of its own, so this session object is gone before the restart below
        // opens another one.
        auto session = gateway::open_ssh_session(connection, gateway::long_job_ssh_timeout);
        if (!session) return std::move(session).take_error();

        // The package is free text from the request: it reaches the host's shell only quoted.
        auto installed = gateway::ssh_exec_capture(
            *session, gateway::quorvane_shell_line(gateway::plugins_install_arguments(package)));
        if (!installed) return std::move(installed).take_error();
        if (installed->exit_status != 0) {
            // Both streams are joined, since the notice that the plugin is present may be on
            // either.
            const std::string joined = trimmed_join(installed->stdout_text, installed->stderr_text);
            if (!gateway::plugin_install_output_means_present(joined)) {
                std::string text = "failed to install remote Quorvane plugin '" + error_input(package) + "'";
                if (!joined.empty()) text += ": " + gateway::clean_quorvane_output_text(joined);
                return fail(std::move(text));
            }
            auto updated = gateway::ssh_exec_capture(
                *session, gateway::quorvane_shell_line(gateway::plugins_update_arguments(plugin_id)));
            // Only a command that could not be run ends the preparation here. The exit status of
            // the update is not looked at, so after a failed update the plugin already present is
            // still enabled.
            if (!updated) return std::move(updated).take_error();
        }

        auto enabled = gateway::ssh_exec_capture(
            *session, gateway::quorvane_shell_line(gateway::plugins_enable_arguments(plugin_id)));
        if (!enabled) return std::move(enabled).take_error();
        // Unlike the update, enabling has to succeed: restarting the gateway for a plugin that is
        // not enabled would achieve nothing.
        if (enabled->exit_status != 0) {
            std::string text = "failed to enable remote Quorvane plugin '" + plugin_id + "'";
            std::string cleaned = gateway::clean_quorvane_output_text(enabled->stderr_text);
            if (!cleaned.empty()) text += ": " + cleaned;
            return fail(std::move(text));
        }
    }
    return restart_remote_quorvane_gateway(connection);
}

// Runs the channel script on this machine and waits for it. The target picks both the script and
// its interpreter, and the output is returned in one piece once the process has ended.
Result<InstallWeixinChannelPluginResponse> run_local_channel_script(const AppHandle& app, const fs::path& scripts_root,
                                                                    const std::string& target_os) {
    auto script = resolve_channel_plugin_script_path(scripts_root, target_os);
    if (!script) return fail("missing channel plugin install script for target '" + target_os + "'");
    const std::string script_text = path_text(*script);

    platform::ProcessRequest request;
    if (target_os == "windows") {
        request.argv = {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script->string()};
    } else {
        request.argv = {"/bin/bash", script->string()};
    }
    // Lets the script find the gateway's command through the same search path that the install
    // steps get.
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.timeout = app.timings->channel_plugin_script_timeout;
    request.output_limit = log_output_limit;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to run channel plugin script '" + script_text + "': " + outcome.error());

    std::string output = script_output_text(outcome->stdout_text, outcome->stderr_text);
    // Has to come before the check for success, or a script stopped by the time limit would be
    // reported as one that failed by itself.
    if (outcome->timed_out) {
        std::string text = "channel plugin script '" + script_text + "' did not finish within " +
                           duration_text(app.timings->channel_plugin_script_timeout) + " and was stopped";
        if (!output.empty()) text += ". " + output;
        return fail(std::move(text));
    }
    if (!outcome->succeeded()) {
        return fail(ended_command_failure("channel plugin script '" + script_text + "' failed", outcome->exit_code,
                                          output, ". "));
    }
    return InstallWeixinChannelPluginResponse{target_os, script_text, std::move(output)};
}

Result<InstallWeixinChannelPluginResponse> run_remote_channel_script(
    const AppHandle& app, const fs::path& scripts_root, const std::string& target_os,
    const gateway::RemoteQuorvaneConnectionRequest& connection) {
    // Refused before the script is looked up or a connection is opened: the command further down
    // relies on /bin/bash and a POSIX shell.
    if (target_os == "windows") return fail("remote windows channel plugin install is not supported in this flow");
    auto script = resolve_channel_plugin_script_path(scripts_root, target_os);
    if (!script) return fail("missing channel plugin install script for target '" + target_os + "'");
    const std::string run_id = "weixin-" + std::to_string(unix_millis(*app.clock));

    auto session = gateway::open_ssh_session(connection, gateway::long_job_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    // The installation's staging: a private folder, the script on the staging command's input.
    const InstallPipelineStep step{"Install Weixin channel plugin", *script};
    // Staging expects a list of steps, so the one step is passed as a span of length 1. The span
    // does not own it; the step is a local that outlives the call.
    auto staged = stage_remote_install_pipeline_scripts(*session, run_id, std::span(&step, 1));
    if (!staged) return std::move(staged).take_error();
    const std::string& remote_path = staged->steps.front().script_path;
    // The "&&" keeps bash from starting when the folder cannot be entered. Input comes from
    // /dev/null, so a script that tries to read an answer gets end of file and does not wait for
    // one.
    auto ran = gateway::ssh_exec_capture(*session,
                                         "cd " + gateway::shell_single_quote(staged->folder) + " && /bin/bash " +
                                             gateway::shell_single_quote(remote_path) + " </dev/null",
                                         gateway::report_output_limits);
    // Comes before the result is examined, so the remote folder is also cleaned up when the script
    // failed or could not be run.
    remove_remote_staging_folder(*session, staged->folder);
    if (!ran) return std::move(ran).take_error();

    std::string output = trimmed_join(gateway::clean_quorvane_output_text(ran->stdout_text),
                                      gateway::clean_quorvane_output_text(ran->stderr_text));
    if (ran->exit_status != 0) {
        return fail(ended_command_failure("remote channel plugin script '" + remote_path + "' failed", ran->exit_status,
                                          output, ". "));
    }
    // The path names the staged copy on the remote host, not the script in the local scripts
    // folder.
    return InstallWeixinChannelPluginResponse{target_os, remote_path, std::move(output)};
}

}  // namespace

// Returns the reason for a refusal, or nothing when the id is acceptable. "my.plugin-2" passes the
// character loop, "a/b" does not. An empty id passes the loop as well, so the callers deal with
// emptiness before they ask.
std::optional<std::string> identifier_refusal(std::string_view field, std::string_view trimmed_id) {
    for (char c : trimmed_id) {
        if (!is_identifier_byte(c)) return std::string(field) + " contains unsupported characters";
    }
    // The loop judges single characters; this check judges the name as a whole as a command
    // argument.
    if (auto plain = gateway::check_argument_name(field, trimmed_id); !plain) return plain.error();
    return std::nullopt;
}

// Ignores case, so an id typed in capitals also reaches the script route. Surrounding blanks are
// not removed here and would prevent a match.
bool is_weixin_channel_plugin(std::string_view trimmed_plugin_id) {
    return ascii_equal_ignoring_case(trimmed_plugin_id, weixin_channel_plugin_id);
}

Result<PrepareQuorvaneProviderResponse> prepare_quorvane_provider(const AppHandle& app,
                                                                  const PrepareQuorvaneProviderRequest& request) {
    return prepare_quorvane_provider_from(app, request, gateway::scripts_root(app));
}

// Checks the request and picks one of three routes: nothing to do, the channel script, or the
// gateway tool. The provider id does not influence the choice; it is checked and handed back in
// the response.
Result<PrepareQuorvaneProviderResponse> prepare_quorvane_provider_from(const AppHandle& app,
                                                                       const PrepareQuorvaneProviderRequest& request,
                                                                       const fs::path& scripts_root) {
    const std::string provider_id(trim_white_space(request.provider_id));
    if (provider_id.empty()) return fail("providerId is required");
    if (auto refusal = identifier_refusal("providerId", provider_id)) return fail(std::move(*refusal));

    const auto plugin_id = gateway::non_empty_string(request.plugin_id);
    // A provider without a plugin is a valid request: it succeeds with the flag false, and neither
    // the tool nor the remote host is contacted.
    if (!plugin_id) return PrepareQuorvaneProviderResponse{provider_id, false, std::string(no_dependencies_message)};
    if (auto refusal = identifier_refusal("pluginId", *plugin_id)) return fail(std::move(*refusal));

    const PrepareQuorvaneProviderResponse ready{provider_id, true, std::string(dependencies_ready_message)};
    // On this route the request's pluginInstallSpec is not used, as the script decides what to
    // install.
    if (is_weixin_channel_plugin(*plugin_id)) {
        std::optional<std::string> target;
        if (request.remote) target = "linux";
        auto installed = install_weixin_channel_plugin_internal_from(app, scripts_root, target, request.remote);
        if (!installed) return std::move(installed).take_error();
        return ready;
    }

    const std::string package = gateway::non_empty_string(request.plugin_install_spec).value_or(*plugin_id);
    // The package is not held to the character set for ids, since a spec may need characters such
    // as "@" or "/".
    if (auto plain = gateway::check_argument_name("pluginInstallSpec", package); !plain)
        return std::move(plain).take_error();

    auto prepared = request.remote ? prepare_remote_plugin(*request.remote, *plugin_id, package)
                                   : prepare_local_plugin(app, *plugin_id, package);
    if (!prepared) return std::move(prepared).take_error();
    return ready;
}

Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin(
    const AppHandle& app, const InstallWeixinChannelPluginRequest& request) {
    return install_weixin_channel_plugin_internal(app, request.target_os, request.remote);
}

Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin_internal(
    const AppHandle& app, const std::optional<std::string>& target_os,
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote) {
    return install_weixin_channel_plugin_internal_from(app, gateway::scripts_root(app), target_os, remote);
}

Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin_internal_from(
    const AppHandle& app, const fs::path& scripts_root, const std::optional<std::string>& target_os,
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote) {
    std::string target;
    // A named target is normalized and wins over the default. Without one, a remote request means
    // "linux" and a local request means this machine's own system.
    if (target_os) target = gateway::normalize_target_os(std::string_view(*target_os));
    else target = remote ? "linux" : std::string(gateway::local_target_os);
    if (remote) return run_remote_channel_script(app, scripts_root, target, *remote);
    return run_local_channel_script(app, scripts_root, target);
}

// Builds <root>/channel_plugins/<target>/<script id>.<extension>, where the extension depends on
// the target, and returns it only if something exists there.
std::optional<fs::path> resolve_channel_plugin_script_path(const fs::path& scripts_root, std::string_view target_os) {
    // A relative root would resolve against whatever the current folder is.
    if (!scripts_root.is_absolute()) return std::nullopt;
    fs::path path = scripts_root / "channel_plugins" / std::string(target_os) /
                    (std::string(channel_plugin_script_id) + "." + std::string(gateway::script_extension(target_os)));
    std::error_code error;
    // A path that cannot be examined, for example because access is denied, is treated like a
    // missing script. The error_code overload reports this without throwing.
    if (!fs::exists(fs::status(path, error)) || error) return std::nullopt;
    return path;
}

// Also used as the last part of prepare_remote_plugin. The remote configuration is sanitized
// before the start script runs, so that the gateway starts with the result, and a failure there
// leaves the gateway untouched by this function.
Result<void> restart_remote_quorvane_gateway(const gateway::RemoteQuorvaneConnectionRequest& connection) {
    auto sanitized = gateway::sanitize_remote_quorvane_config(connection);
    if (!sanitized) return sanitized;
    auto session = gateway::open_ssh_session(connection, gateway::long_job_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture = gateway::ssh_exec_capture(*session, REMOTE_GATEWAY_START_SCRIPT);
    if (!capture) return std::move(capture).take_error();
    if (capture->exit_status == 0) return {};
    // Only stderr goes into the message; what the start script wrote to stdout is not reported.
    return Result<void>(fail(ended_command_failure("failed to restart remote Quorvane gateway after enabling plugin",
                                                   capture->exit_status,
                                                   gateway::clean_quorvane_output_text(capture->stderr_text), ": ")));
}

}  // namespace qa::lifecycle
