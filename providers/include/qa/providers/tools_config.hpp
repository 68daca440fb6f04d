// The web-search tools writer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qa/providers/channel_config.hpp"
#include "qa/providers/requests.hpp"
#include "qa/providers/responses.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

// The gateway plugin that serves a web-search provider ("grok" is "xai",
// "kimi" "moonshot", "gemini" "google"; brave, tavily, firecrawl and
// perplexity are their own). Exact ids only; none for any other.
std::optional<std::string_view> resolve_tools_provider_plugin_id(std::string_view provider_id);

// The edit of one save: tools.web.search switched to the provider with default
// limits, the settings into plugins.entries.<plugin>.config.webSearch (a
// "<provider>." prefix dropped, dotted keys as nested members), and for
// firecrawl the fetch tool beside it. Fails with "unsupported tool provider '<id>'".
Result<void> apply_tools_config(nlohmann::json& document, std::string_view provider_id,
                                const std::vector<SettingPair>& pairs);

Result<SaveToolsConfigResponse> save_quorvane_tools_config(const AppHandle& app, const SaveToolsConfigRequest& request);

}  // namespace qa::providers
