/*
 * Starts a channel's login in a terminal window and ends a channel's session through a gateway
 * call. Both commands check the provider id first and return its error before any window or call.
 * Login builds one command line and opens it directly, or wraps it in an SSH command for a remote
 * host; its success means that the window opened, not that the login finished. Logout waits for
 * the gateway's JSON answer and reduces it to a flag, a channel id and a message.
 */
#include "qa/providers/channel_login.hpp"

#include <nlohmann/json.hpp>

#include "login_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/text.hpp"

namespace qa::providers {

using nlohmann::json;

Result<RunQuorvaneChannelLoginResponse> run_quorvane_channel_login(const AppHandle& app,
                                                                   const RunQuorvaneChannelLoginRequest& request) {
    const Timings& timings = *app.timings;
    auto channel_id = validate_provider_id(request.provider_id);
    if (!channel_id) return std::move(channel_id).take_error();
    // The character check accepts dashes in any place, so an id such as "-x" gets this far. It has
    // to pass the argument name check as well, because it becomes one of the arguments in the
    // line.
    if (auto plain = gateway::check_argument_name("providerId", *channel_id); !plain)
        return std::move(plain).take_error();
    // The id keeps to plain word characters, so the line needs no quoting.
    const std::string line = std::string(gateway::quorvane_program) + " " +
                             gateway::arguments_text(gateway::channels_login_arguments(*channel_id));

    if (!request.remote) {
        auto opened = gateway::try_open_terminal_for_oauth_login(line, timings);
        if (!opened) return std::move(opened).take_error();
        return RunQuorvaneChannelLoginResponse{
            true,
            "Opened terminal for channel login. Complete the QR scan there and keep the terminal open until the login "
            "finishes."};
    }

    // No tunnel port is passed for a channel login. The result holds temporary files besides the
    // line, and they are this function's to remove if the line never runs.
    auto command = gateway::build_remote_ssh_terminal_command(*request.remote, line, gateway::scripts_root(app),
                                                              std::nullopt, timings);
    if (!command) return std::move(command).take_error();
    auto opened = gateway::try_open_terminal_for_oauth_login(command->command_line, timings);
    if (!opened) {
        // No window will run the line that would have removed them.
        gateway::remove_temp_files(command->temp_files);
        return std::move(opened).take_error();
    }
    return RunQuorvaneChannelLoginResponse{
        true,
        "Opened local terminal for remote channel login. Complete the QR scan there and keep the terminal open until "
        "the login finishes."};
}

// Reads the answer leniently: an answer that is not an object, or a `cleared` that is not a
// boolean, counts as not cleared instead of failing. {"cleared": 1} therefore gives false.
LogoutQuorvaneChannelResponse logout_response_from(const json& value, std::string_view requested_id) {
    LogoutQuorvaneChannelResponse answer;
    answer.cleared =
        value.is_object() && value.contains("cleared") && value["cleared"].is_boolean() && value["cleared"].get<bool>();
    answer.provider_id = std::string(requested_id);
    // The channel named in the answer replaces the requested id only when it is a non-blank
    // string, and it is trimmed first: " a " gives "a", while "  " or 5 leaves the requested id.
    if (value.is_object() && value.contains("channel") && value["channel"].is_string()) {
        const std::string_view channel = trim_white_space(value["channel"].get_ref<const std::string&>());
        if (!channel.empty()) answer.provider_id = std::string(channel);
    }
    answer.message = answer.cleared ? "Channel session cleared." : "No active channel session found.";
    return answer;
}

Result<LogoutQuorvaneChannelResponse> logout_quorvane_channel(const AppHandle& app,
                                                              const LogoutQuorvaneChannelRequest& request) {
    auto channel_id = validate_provider_id(request.provider_id);
    if (!channel_id) return std::move(channel_id).take_error();
    const json params = {{"channel", *channel_id}};
    auto value = login_support::call_gateway(*app.timings, request.remote, gateway::channels_logout_method, params);
    // A failed call is returned as an error, so the message about no active session appears only
    // when an answer arrived.
    if (!value) return std::move(value).take_error();
    return logout_response_from(*value, *channel_id);
}

}  // namespace qa::providers
