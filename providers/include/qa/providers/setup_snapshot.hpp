// The setup snapshot: what the gateway's document already holds for the
// providers, channels and web-search tools that the setup screens offer.
// Reads only; the builders are pure, so the reading rules are tested as tables.
#pragma once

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

// The remote commands name the document by this path, whatever the host's home is.
inline constexpr std::string_view remote_config_path_text = "~/.quorvane/quorvane.json";

struct RequestedProviderIds {
    const std::vector<std::string>& model_provider_ids;
    const std::vector<std::string>& channel_provider_ids;
    const std::vector<std::string>& tool_provider_ids;
};

// The snapshot of `document` (any JSON value; anything of an unexpected type
// is skipped) for the requested ids.
LoadLocalSetupSnapshotResponse build_setup_snapshot_from_config(const nlohmann::json& document,
                                                                const RequestedProviderIds& requested,
                                                                std::string config_path, bool config_exists);

// Nothing found: the path, configExists false, nulls and empty lists and maps.
LoadLocalSetupSnapshotResponse empty_setup_snapshot_response(std::string config_path);

// The id trimmed and lower-cased, followed by the other name of the provider
// that the gateway knows under two ("bailian" and "modelstudio"); empty for a blank id.
std::vector<std::string> model_provider_alias_candidates(std::string_view id);

// Adds `value` to `settings`: an object's members (in name order) under their
// key paths, any other value under `prefix` as its text. A non-object with
// an empty prefix adds nothing.
void flatten_settings_value(std::string_view prefix, const nlohmann::json& value, SettingsMap& settings);

// The text of a setting value: booleans and numbers as JSON writes them,
// strings as they are, arrays as their elements' trimmed texts joined by ","
// (none when nothing is left); none for null and objects.
std::optional<std::string> stringify_flat_setting_value(const nlohmann::json& value);

// plugins.entries.<plugin>.config.webSearch of the tool's plugin, when every
// step on the way is an object; a view into `document`.
const nlohmann::json* get_tool_provider_plugin_web_search(const nlohmann::json& document, std::string_view tool_id);

Result<LoadLocalSetupSnapshotResponse> load_quorvane_local_setup_snapshot(const AppHandle& app,
                                                                          const LoadLocalSetupSnapshotRequest& request);

Result<LoadLocalSetupSnapshotResponse> load_quorvane_remote_setup_snapshot(
    const LoadRemoteSetupSnapshotRequest& request);

}  // namespace qa::providers
