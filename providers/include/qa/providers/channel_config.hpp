// The channel writer, and the setting pieces that the web-search tools writer
// shares with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qa/providers/requests.hpp"
#include "qa/providers/responses.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

struct SettingPair {
    std::string key;
    std::string value;

    bool operator==(const SettingPair&) const = default;
};

// The settings trimmed, in request order; a setting whose key or value is
// blank is left out, repeated keys stay.
std::vector<SettingPair> collect_setting_pairs(const std::vector<SaveChannelSetting>& settings);

// The arguments one setting adds to `channels add`: nothing, the flag alone,
// or the flag and the value as typed.
std::vector<std::string> map_channel_setting_to_cli_args(std::string_view channel_id, std::string_view key,
                                                         std::string_view value);

// The JSON value stored for one setting: JSON5/JSON in braces or brackets,
// booleans in any letter case, 64-bit integers, a comma list under the key
// "channels", else the trimmed text.
nlohmann::json parse_setting_value(std::string_view key, std::string_view value);

// The full argument list of the channel's registration, or none when the
// channel is not registered (a channel the tool sets up otherwise, no pairs,
// or no pair that maps to a flag). The list carries channel tokens: never
// log it.
std::optional<std::vector<std::string>> channel_registration_arguments(std::string_view channel_id,
                                                                       const std::vector<SettingPair>& pairs);

// channels.<id> made an object with enabled true, then each pair's value
// under its key (a key with dots is one member name).
void apply_channel_settings(nlohmann::json& document, std::string_view channel_id,
                            const std::vector<SettingPair>& pairs);

// Registers the channel with the gateway tool (outcome ignored, ended after
// the registration time-out), then writes its settings into the document.
Result<SaveChannelConfigResponse> save_quorvane_channel_config(const AppHandle& app,
                                                               const SaveChannelConfigRequest& request);

}  // namespace qa::providers
