/*
 * Runs a model provider's login and reports how it ended. The request is first turned into checked
 * arguments, and then one of three routes takes them: a local process, a terminal window with an
 * SSH tunnel, or a plain SSH session without a window. The process and the session wait for the
 * tool and return its output, while a window is reported as soon as it opens. An error result
 * means that the login could not be started or followed; a login that ran and failed is a normal
 * response with a false flag and a message.
 */
#include <utility>

#include "login_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/platform/process.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/providers/model_auth.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"

namespace qa::providers {
namespace {

using gateway::joined_trimmed_output;
using qa::duration_text;

// The mode names a request may carry. A blank mode is treated as the provider mode.
constexpr std::string_view provider_mode = "provider";
constexpr std::string_view github_copilot_mode = "github-copilot";

// Lets a response tell "no output" from text: an empty string becomes an absent value.
std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The one line the terminal window, the remote `ssh` and the remote shell all
// run. The arguments are plain words (see model_auth_login_arguments), so
// they need no quoting.
std::string login_line(const std::vector<std::string>& arguments) {
    return std::string(gateway::quorvane_program) + " " + gateway::arguments_text(arguments);
}

// Tries the tool as a child process first and turns to a terminal window in two cases: when the
// process could not be run, and when its output asks for a terminal.
Result<RunModelAuthLoginResponse> run_local(const Timings& timings, const std::vector<std::string>& arguments) {
    platform::ProcessRequest request;
    request.argv.emplace_back(gateway::quorvane_program);
    // The arguments go to the process as separate items; the joined line is needed only for a
    // terminal window.
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.env.push_back(gateway::quorvane_search_path_variable());
    // The login waits for the person in the browser; one who never comes
    // back must not pin this worker, nor leave the tool behind at exit.
    request.timeout = timings.model_auth_login_timeout;
    request.end_with_parent = true;
    request.output_limit = log_output_limit;
    auto outcome = platform::run_process(request);

    const std::string line = login_line(arguments);
    // No outcome means that the run itself failed, which differs from a tool that ran and exited
    // with an error. The window then gets the same arguments, and only if it fails too is an error
    // returned, with both reasons in it.
    if (!outcome) {
        auto opened = gateway::try_open_terminal_for_oauth_login(line, timings);
        if (!opened) {
            return fail("failed to run Quorvane auth login: " + outcome.error() +
                        "; fallback failed: " + opened.error());
        }
        return RunModelAuthLoginResponse{true, gateway::terminal_oauth_hint_message(), std::nullopt};
    }

    const std::string output = joined_trimmed_output(outcome->stdout_text, outcome->stderr_text);
    // Tested before the exit status, so a login stopped at its limit is reported as such and opens
    // no window. What it printed until then is still returned.
    if (outcome->timed_out) {
        return RunModelAuthLoginResponse{false,
                                         "OAuth login did not finish within " +
                                             duration_text(timings.model_auth_login_timeout) + " and was stopped.",
                                         non_empty(output)};
    }
    if (outcome->succeeded()) return RunModelAuthLoginResponse{true, "OAuth login completed.", non_empty(output)};
    // Reached only after an unsuccessful exit, so a login that completed never opens a second one,
    // whatever its output says.
    if (gateway::login_output_asks_for_terminal(output)) {
        auto opened = gateway::try_open_terminal_for_oauth_login(line, timings);
        if (opened) return RunModelAuthLoginResponse{true, gateway::terminal_oauth_hint_message(), non_empty(output)};
        return RunModelAuthLoginResponse{
            false, "OAuth login requires terminal interaction, but failed to open terminal: " + opened.error(),
            non_empty(output)};
    }
    // The output follows the failure text after ". "; without output the message gets its own full
    // stop.
    std::string message = ended_command_failure("OAuth login failed", outcome->exit_code, output, ". ");
    if (output.empty()) message += ".";
    return RunModelAuthLoginResponse{false, std::move(message), non_empty(output)};
}

// Expects a port other than 0, which the caller ensures. The response carries no output, because
// the login goes on in the window after this returns.
Result<RunModelAuthLoginResponse> run_in_tunnel_terminal(const AppHandle& app,
                                                         const gateway::RemoteQuorvaneConnectionRequest& remote,
                                                         const std::vector<std::string>& arguments,
                                                         std::uint16_t tunnel_port) {
    const Timings& timings = *app.timings;
    auto command = gateway::build_remote_ssh_terminal_command(remote, login_line(arguments), gateway::scripts_root(app),
                                                              tunnel_port, timings);
    if (!command) return std::move(command).take_error();
    auto opened = gateway::try_open_terminal_for_oauth_login(command->command_line, timings);
    if (!opened) {
        // No window will run the line that would have removed them.
        gateway::remove_temp_files(command->temp_files);
        return std::move(opened).take_error();
    }
    return RunModelAuthLoginResponse{true,
                                     "Opened local SSH tunnel terminal for OAuth login. Complete the authorization in "
                                     "your local browser and keep that terminal open until the login finishes.",
                                     std::nullopt};
}

// Runs the login on the host without a window and waits for it. Unlike the local route it has no
// terminal fallback: output that asks for a terminal is returned as part of the failure.
Result<RunModelAuthLoginResponse> run_over_ssh(const Timings& timings,
                                               const gateway::RemoteQuorvaneConnectionRequest& remote,
                                               const std::vector<std::string>& arguments) {
    auto session = gateway::open_ssh_session(remote, gateway::default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    // The login is silent while the person authorises in the browser, often
    // longer than the connection's time-out; it gets the login's own bound.
    auto capture =
        gateway::ssh_exec_streamed(*session, login_line(arguments), {},
                                   gateway::RemoteStreamOptions{.silence_limit = timings.model_auth_login_timeout,
                                                                .limits = gateway::report_output_limits});
    // An error here means that the command could not be followed to its end. A non-zero exit
    // status is not an error and is turned into a response below.
    if (!capture) return std::move(capture).take_error();

    const std::string output = joined_trimmed_output(capture->stdout_text, capture->stderr_text);
    if (capture->exit_status == 0)
        return RunModelAuthLoginResponse{true, "Remote auth login completed.", non_empty(output)};
    std::string message = ended_command_failure("Remote auth login failed", capture->exit_status, output, ". ");
    if (output.empty()) message += ".";
    return RunModelAuthLoginResponse{false, std::move(message), non_empty(output)};
}

}  // namespace

// Turns a request into the tool's arguments, or an error if a part is refused. Nothing has been
// started at this point, so a refusal leaves nothing to undo.
Result<std::vector<std::string>> model_auth_login_arguments(const RunModelAuthLoginRequest& request) {
    const std::string mode(trim_white_space(request.login_mode.value_or("")));
    // This mode returns before the provider and method ids are looked at, so blank or unsupported
    // ids do not matter to it.
    if (mode == github_copilot_mode) return gateway::models_auth_login_github_copilot_arguments();
    // The comparison is exact after trimming: " provider " is accepted, "Provider" is refused.
    if (!mode.empty() && mode != provider_mode) return fail("unsupported loginMode '" + error_input(mode) + "'");

    auto provider_id = validate_provider_id(request.provider_id);
    if (!provider_id) return std::move(provider_id).take_error();
    if (auto plain = gateway::check_argument_name("providerId", *provider_id); !plain)
        return std::move(plain).take_error();
    // The method id is optional. An absent or blank one skips the checks and is passed on as an
    // empty string.
    const std::string method_id(trim_white_space(request.method_id.value_or("")));
    if (!method_id.empty()) {
        // The characters are limited because these arguments are later joined into a line without
        // quoting. The name check that follows is still needed, since this one lets a leading dash
        // through.
        if (!has_only_id_characters(method_id)) return fail("methodId contains unsupported characters");
        if (auto plain = gateway::check_argument_name("methodId", method_id); !plain)
            return std::move(plain).take_error();
    }
    return gateway::models_auth_login_arguments(*provider_id, method_id);
}

// Picks the route. Without a remote the tunnel port is ignored.
Result<RunModelAuthLoginResponse> run_model_auth_login(const AppHandle& app, const RunModelAuthLoginRequest& request) {
    auto arguments = model_auth_login_arguments(request);
    if (!arguments) return std::move(arguments).take_error();
    if (!request.remote) return run_local(*app.timings, *arguments);
    // An absent port and port 0 mean the same: no tunnel, so the login runs over the plain
    // session.
    const std::uint16_t tunnel_port = request.remote_tunnel_port.value_or(0);
    if (tunnel_port != 0) return run_in_tunnel_terminal(app, *request.remote, *arguments, tunnel_port);
    return run_over_ssh(*app.timings, *request.remote, *arguments);
}

}  // namespace qa::providers
