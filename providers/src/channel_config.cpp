#include "qa/providers/channel_config.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/config_document.hpp"
#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/providers/config_update.hpp"

namespace qa::providers {
namespace {

using nlohmann::json;

struct ChannelFlag {
    std::string_view key;
    std::string_view flag;
    std::string_view only_channel;  // empty: every channel
    bool bare = false;              // the flag alone, for a value of "true"
};

// Setting keys of the front end's channel catalog and the `channels add` flag
// each one becomes. A few keys mean something else on other channels, so they
// map only for the channel named.
constexpr std::array<ChannelFlag, 34> channel_flags{{
    {"url", "--url", {}},
    {"ship", "--ship", {}},
    {"code", "--code", {}},
    {"token", "--token", {}},
    {"dbPath", "--db-path", {}},
    {"region", "--region", {}},
    {"userId", "--user-id", {}},
    {"account", "--signal-number", "signal"},
    {"cliPath", "--cli-path", {}},
    {"service", "--service", {}},
    {"authDir", "--auth-dir", {}},
    {"httpUrl", "--http-url", {}},
    {"botToken", "--bot-token", {}},
    {"appToken", "--app-token", {}},
    {"httpHost", "--http-host", {}},
    {"httpPort", "--http-port", {}},
    {"audience", "--audience", {}},
    {"password", "--password", {}},
    {"tokenFile", "--token-file", {}},
    {"serverUrl", "--http-url", "bluebubbles"},
    {"relayUrls", "--relay-urls", {}},
    {"privateKey", "--private-key", {}},
    {"webhookUrl", "--webhook-url", {}},
    {"homeserver", "--homeserver", {}},
    {"deviceName", "--device-name", {}},
    {"webhookPath", "--webhook-path", {}},
    {"incomingUrl", "--url", "synology-chat"},
    {"accessToken", "--access-token", {}},
    {"dmAllowlist", "--dm-allowlist", {}},
    {"signalNumber", "--signal-number", {}},
    {"audienceType", "--audience-type", {}},
    {"groupChannels", "--group-channels", {}},
    {"initialSyncLimit", "--initial-sync-limit", {}},
    {"autoDiscoverChannels", "--auto-discover-channels", {}, true},
}};

// The gateway sets these channels up through their own logins.
constexpr std::array<std::string_view, 3> unregistered_channels = {"webchat", "whatsapp", "zalouser"};

bool encloses(std::string_view text, char open, char close) {
    return text.size() >= 2 && text.front() == open && text.back() == close;
}

// An optional sign and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> integer_value(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max + 1) return std::nullopt;
    if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// The remote registration goes to a shell on standard input, so the tokens
// among its flags never appear in the command line that sshd executes (and
// logs at its debug levels). `timeout` ends the tool on the host too, where
// the host has it.
std::string remote_registration_script(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    const auto seconds = std::max<std::int64_t>(1, (limit.count() + 999) / 1000);
    const std::string line = gateway::quorvane_shell_line(arguments);
    return "if command -v timeout >/dev/null 2>&1; then timeout -k 5 " + std::to_string(seconds) + " " + line +
           "; else " + line + "; fi\n";
}

// Whatever happens here, the save goes on: the document is what the gateway
// reads at its next start, and the registration only spares it a restart.
// Nothing of the run is logged or answered, since its arguments and output
// may hold the channel's tokens.
void register_channel(const SaveChannelConfigRequest& request, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit) {
    if (!request.remote) {
        (void)gateway::run_quorvane_command_detailed(arguments, limit);
        return;
    }
    auto session = gateway::open_ssh_session(*request.remote, gateway::default_ssh_timeout);
    if (!session) return;
    (void)gateway::ssh_exec_capture_with_input(*session, "sh -s", remote_registration_script(arguments, limit));
}

}  // namespace

std::vector<SettingPair> collect_setting_pairs(const std::vector<SaveChannelSetting>& settings) {
    std::vector<SettingPair> pairs;
    for (const auto& setting : settings) {
        std::string_view key = trim_white_space(setting.key);
        std::string_view value = trim_white_space(setting.value);
        if (!key.empty() && !value.empty()) pairs.push_back({std::string(key), std::string(value)});
    }
    return pairs;
}

std::vector<std::string> map_channel_setting_to_cli_args(std::string_view channel_id, std::string_view key,
                                                         std::string_view value) {
    for (const auto& row : channel_flags) {
        if (row.key != key) continue;
        if (!row.only_channel.empty() && row.only_channel != channel_id) return {};
        if (row.bare) {
            if (!ascii_equal_ignoring_case(value, "true")) return {};
            return {std::string(row.flag)};
        }
        return {std::string(row.flag), std::string(value)};
    }
    return {};
}

json parse_setting_value(std::string_view key, std::string_view value) {
    const std::string_view v = trim_white_space(value);
    if (encloses(v, '{', '}') || encloses(v, '[', ']')) {
        if (auto parsed = gateway::parse_json5(v)) return std::move(*parsed);
        if (auto parsed = gateway::parse_strict_json(v)) return std::move(*parsed);
    }
    if (ascii_equal_ignoring_case(v, "true")) return true;
    if (ascii_equal_ignoring_case(v, "false")) return false;
    if (auto number = integer_value(v)) return *number;
    if (key == "channels" && v.find(',') != std::string_view::npos) {
        json list = json::array();
        for (auto piece : gateway::split_trimmed_non_empty(v, ',')) list.push_back(std::string(piece));
        return list;
    }
    return std::string(v);
}

std::optional<std::vector<std::string>> channel_registration_arguments(std::string_view channel_id,
                                                                       const std::vector<SettingPair>& pairs) {
    for (auto skipped : unregistered_channels) {
        if (channel_id == skipped) return std::nullopt;
    }
    std::vector<std::string> flags;
    for (const auto& pair : pairs) {
        auto args = map_channel_setting_to_cli_args(channel_id, pair.key, pair.value);
        flags.insert(flags.end(), args.begin(), args.end());
    }
    if (flags.empty()) return std::nullopt;
    return gateway::channels_add_arguments(channel_id, flags);
}

void apply_channel_settings(json& document, std::string_view channel_id, const std::vector<SettingPair>& pairs) {
    json& channel = gateway::ensure_nested_object(gateway::ensure_nested_object(document, "channels"), channel_id);
    channel["enabled"] = true;
    for (const auto& pair : pairs) channel[pair.key] = parse_setting_value(pair.key, pair.value);
}

Result<SaveChannelConfigResponse> save_quorvane_channel_config(const AppHandle& app,
                                                               const SaveChannelConfigRequest& request) {
    auto channel_id = require_provider_id(request.provider_id);
    if (!channel_id) return std::move(channel_id).take_error();
    // Any other character is welcome in a channel id, but the id follows
    // "--channel" in the registration's arguments.
    if (auto plain = gateway::check_argument_name("providerId", *channel_id); !plain)
        return std::move(plain).take_error();
    const std::vector<SettingPair> pairs = collect_setting_pairs(request.settings);

    if (auto arguments = channel_registration_arguments(*channel_id, pairs)) {
        // What the tool is given must be what the document keeps: a value cut
        // short by a NUL in the arguments would register another token.
        for (const auto& pair : pairs) {
            if (map_channel_setting_to_cli_args(*channel_id, pair.key, pair.value).empty()) continue;
            if (auto plain = gateway::check_argument_value(pair.key, pair.value); !plain) {
                return std::move(plain).take_error();
            }
        }
        register_channel(request, *arguments, app.timings->channel_registration_timeout);
    }

    auto written = update_quorvane_config(app, request.remote, [&](json& document) -> Result<void> {
        apply_channel_settings(document, *channel_id, pairs);
        return {};
    });
    if (!written) return std::move(written).take_error();
    return SaveChannelConfigResponse{std::move(written->config_path), std::move(written->backup_path), *channel_id};
}

}  // namespace qa::providers
