/*
 * Points the gateway's web search at one provider and stores that provider's settings in the
 * configuration document. save_quorvane_tools_config checks the id, gathers the setting pairs and
 * passes apply_tools_config as the edit for update_quorvane_config to run. The edit selects the
 * provider under tools.web.search and puts the pairs under
 * plugins.entries.<plugin>.config.webSearch; firecrawl also gets a tools.web.fetch.firecrawl
 * entry, filled from the plugin's settings, so that step has to come last.
 */
#include "qa/providers/tools_config.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/gateway/config_document.hpp"
#include "qa/gateway/output.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/text.hpp"

namespace qa::providers {
namespace {

using gateway::ensure_nested_object;
using nlohmann::json;

// Provider id first, plugin entry second: kimi's settings land under plugins.entries.moonshot. The
// 7 must follow the number of rows, since a larger one would leave empty pairs that an empty id
// matches.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> tool_plugins{{
    {"grok", "xai"},
    {"kimi", "moonshot"},
    {"brave", "brave"},
    {"gemini", "google"},
    {"tavily", "tavily"},
    {"firecrawl", "firecrawl"},
    {"perplexity", "perplexity"},
}};

// A member that is present with a null value counts as present and keeps its null.
void add_when_missing(json& object, const char* key, json value) {
    if (!object.contains(key)) object[key] = std::move(value);
}

// A "<provider>." prefix is dropped (not the plugin's: xai.model stays whole
// for grok); empty when nothing follows it, and the pair is then skipped.
std::string_view stripped_key(std::string_view key, std::string_view provider_id) {
    // The strict size test keeps the index in range. For brave, "brave.apiKey" gives "apiKey",
    // while "bravery.x" stays whole because no dot follows the id.
    if (key.size() > provider_id.size() && key.starts_with(provider_id) && key[provider_id.size()] == '.') {
        return trim_white_space(key.substr(provider_id.size() + 1));
    }
    return key;
}

}  // namespace

// Exact, case-sensitive match; the returned view points at a string literal, so it outlives the
// call.
std::optional<std::string_view> resolve_tools_provider_plugin_id(std::string_view provider_id) {
    for (const auto& [id, plugin] : tool_plugins) {
        if (id == provider_id) return plugin;
    }
    return std::nullopt;
}

Result<void> apply_tools_config(json& document, std::string_view provider_id, const std::vector<SettingPair>& pairs) {
    const auto plugin_id = resolve_tools_provider_plugin_id(provider_id);
    // Refused before the first change, so an unknown provider leaves the document as it was.
    if (!plugin_id) return fail("unsupported tool provider '" + error_input(provider_id) + "'");

    json& search = ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "tools"), "web"), "search");
    search["enabled"] = true;
    search["provider"] = std::string(provider_id);
    // Unlike the two members above, these defaults yield to values already in the document.
    add_when_missing(search, "maxResults", 5);
    add_when_missing(search, "timeoutSeconds", 30);
    add_when_missing(search, "cacheTtlMinutes", 15);
    // The provider's settings once lived here; the plugin entry holds them now.
    search.erase(std::string(provider_id));
    if (provider_id == "brave") search.erase("apiKey");

    json& plugin =
        ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "plugins"), "entries"), *plugin_id);
    // For the other providers the entry's own switch is left as it stands.
    if (provider_id == "tavily" || provider_id == "firecrawl") plugin["enabled"] = true;
    json& web_search = ensure_nested_object(ensure_nested_object(plugin, "config"), "webSearch");

    for (const auto& pair : pairs) {
        const std::string_view key = stripped_key(pair.key, provider_id);
        if (key.empty()) continue;
        json value = parse_setting_value(key, pair.value);
        const auto path = gateway::split_trimmed_non_empty(key, '.');
        if (path.empty()) continue;
        json* place = &web_search;
        // Stops before the last part, which names the member to set: "limits.max" walks into
        // limits, then sets max there. A later pair with the same path overwrites the earlier one.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) place = &ensure_nested_object(*place, path[i]);
        (*place)[std::string(path.back())] = std::move(value);
    }

    if (provider_id == "firecrawl") {
        json& fetch = ensure_nested_object(
            ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "tools"), "web"), "fetch"),
            "firecrawl");
        fetch["enabled"] = true;
        // `web_search` lives elsewhere in the document, so the reference stays valid.
        for (const char* key : {"apiKey", "baseUrl"}) {
            // Read after the pairs are stored, so it copies new and older values alike; a key
            // missing there leaves fetch's own value alone.
            if (web_search.contains(key)) fetch[key] = web_search[key];
        }
        add_when_missing(fetch, "onlyMainContent", true);
        add_when_missing(fetch, "timeoutSeconds", 30);
    }
    return {};
}

Result<SaveToolsConfigResponse> save_quorvane_tools_config(const AppHandle& app,
                                                           const SaveToolsConfigRequest& request) {
    auto provider_id = validate_provider_id(request.provider_id);
    if (!provider_id) return std::move(provider_id).take_error();
    const std::vector<SettingPair> pairs = collect_setting_pairs(request.settings);
    // The edit holds references to this function's locals, so it must not be kept beyond this
    // call.
    auto written = update_quorvane_config(
        app, request.remote, [&](json& document) { return apply_tools_config(document, *provider_id, pairs); });
    if (!written) return std::move(written).take_error();
    return SaveToolsConfigResponse{std::move(written->config_path), std::move(written->backup_path), *provider_id};
}

}  // namespace qa::providers
