/*
 * Runs the uninstall script on this machine or on a remote host and turns its end into a response
 * or one error text. The local path starts bash on the script in place, under a time limit. The
 * remote path reads the files it needs, makes a private folder on the host, copies the shared
 * files there and runs a wrapper that writes the script beside them, runs it and removes the
 * folder. When a copy or the streamed run fails, the folder is removed from this side.
 */
#include "qa/lifecycle/uninstall.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "qa/gateway/config_store.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/lifecycle/install_pipeline.hpp"
#include "qa/lifecycle/remote_install.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "script_runs.hpp"

namespace qa::lifecycle {
namespace fs = std::filesystem;

namespace {

using gateway::shell_single_quote;

// mktemp makes the folder new and private; a name made from the shell's
// process id could be prepared by another user of the host.
constexpr std::string_view remote_uninstall_folder_prefix = "/tmp/quorvane-assistant-uninstall-";

std::string missing_script_text(std::string_view target_os) {
    return "missing uninstall script for target '" + std::string(target_os) + "'";
}

}  // namespace

// Standard output comes first, then standard error on a new line, each trimmed: "done\n" and "
// warn\n" give "done\nwarn". A stream of nothing but white space adds nothing, and two of them
// give an empty text, which the callers leave out.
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
    // Bash is named in the argument list, so the script needs no execute permission, and as no
    // shell parses the path, spaces in it need no quoting.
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
    // Comes after the time-out test so that a stopped script gets its own text. A process that
    // ended without an exit code reads "unknown".
    if (!outcome->succeeded()) {
        std::string text = "uninstall script '" + script_text + "' failed (exit code: " +
                           (outcome->exit_code ? std::to_string(*outcome->exit_code) : std::string("unknown")) + ")";
        if (!output.empty()) text += ". " + output;
        return fail(std::move(text));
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
    // The local files are all read before the session opens, so a missing or unreadable one fails
    // with nothing created on the host.
    std::vector<std::pair<std::string, std::string>> shared_files;
    for (const auto& shared : install_shared_files_beside(*script)) {
        auto text = read_script_text(shared);
        if (!text) return fail("failed to read uninstall script '" + path_text(shared) + "': " + text.error());
        shared_files.emplace_back(shared.filename().string(), std::move(*text));
    }

    auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout, *app.timings);
    if (!session) return std::move(session).take_error();
    auto folder = make_remote_private_folder(*session, remote_uninstall_folder_prefix);
    if (!folder) return std::move(folder).take_error();
    // The wrapper and its trap aren't running yet, so a failed copy has to remove the folder from
    // here.
    for (const auto& [name, text] : shared_files) {
        if (auto staged = stage_remote_script(*session, *folder, name, text, "uninstall"); !staged) {
            remove_remote_staging_folder(*session, *folder);
            return std::move(staged).take_error();
        }
    }

    const std::string wrapper = remote_uninstall_wrapper(
        *script_text, uninstall_heredoc_marker(*script_text, unix_millis(*app.clock)), *folder);
    // An uninstall may stay quiet for minutes (npm removing a large tree):
    // the session's own time-out would report it failed while the host goes
    // on uninstalling.
    gateway::RemoteStreamOptions options;
    options.silence_limit = app.timings->remote_uninstall_silence_limit;
    options.limits = gateway::report_output_limits;
    // No line handlers are given: the output is gathered in the capture and shown only in the
    // final response or error.
    auto capture = gateway::ssh_exec_streamed(*session, wrapper, {}, options);
    if (!capture) {
        // The wrapper removes its folder on every way out it lives to see.
        remove_remote_staging_folder(*session, *folder);
        return std::move(capture).take_error();
    }

    std::string output = script_output_text(capture->stdout_text, capture->stderr_text);
    // Normally the uninstall script's own status, passed on by the wrapper; it can also come from
    // a set-up command stopped by set -e, or be 129 or 143 from the signal traps.
    if (capture->exit_status != 0) {
        std::string text = "remote uninstall failed (exit code: " + std::to_string(capture->exit_status) + ")";
        if (!output.empty()) text += ". " + output;
        return fail(std::move(text));
    }
    UninstallQuorvaneResponse response{true, "Quorvane uninstalled successfully on remote host.", std::nullopt};
    if (!output.empty()) response.output = std::move(output);
    return response;
}

// With unix_millis 5000 the base is "__QUORVANE_UNINSTALL_SCRIPT_5000__". The shell ends a heredoc
// at the first line equal to its marker, so the marker must not be a line of the script, or the
// script would be cut there.
std::string uninstall_heredoc_marker(std::string_view script_text, std::int64_t unix_millis) {
    return heredoc_marker("__QUORVANE_UNINSTALL_SCRIPT_" + std::to_string(unix_millis) + "__", script_text);
}

std::string remote_uninstall_wrapper(std::string_view script_text, std::string_view marker, std::string_view folder) {
    std::string text;
    text += "set -e\n";
    // Keeps the written script from other users: the usual 0666 becomes 0600, and the later chmod
    // u+x makes it 0700.
    text += "umask 077\n";
    text += "TMP_DIR=" + shell_single_quote(folder) + "\n";
    // The single quotes put off expanding TMP_DIR until the trap runs, and the inner double quotes
    // keep the path one word then.
    text += "trap 'rm -rf \"$TMP_DIR\"' EXIT\n";
    // The codes are 128 plus the signal number, 1 for HUP and 15 for TERM. The exit in the handler
    // sets off the EXIT trap, which removes the folder.
    text += "trap 'exit 129' HUP\n";
    text += "trap 'exit 143' TERM\n";
    // Beside the files it shares with the install steps, which it sources from its own folder.
    text += "TMP_SCRIPT=\"$TMP_DIR/" + std::string(uninstall_script_id) + ".sh\"\n";
    text += heredoc_write_command("\"$TMP_SCRIPT\"", script_text, marker);
    text += "chmod u+x \"$TMP_SCRIPT\"\n";
    // Under set -e a failing script would end the wrapper here; its status is kept instead.
    text += "EXIT_CODE=0\n";
    // With /dev/null as its input, a script that reads an answer meets end of file instead of
    // waiting. A script ending with 3 sets EXIT_CODE to 3; one ending with 0 leaves it at 0.
    text += "/bin/bash \"$TMP_SCRIPT\" </dev/null || EXIT_CODE=$?\n";
    // The EXIT trap removes the folder again; -f lets that succeed on a missing path.
    text += "rm -rf \"$TMP_DIR\"\n";
    text += "exit $EXIT_CODE";
    return text;
}

}  // namespace qa::lifecycle
