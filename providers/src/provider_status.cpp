/*
 * Judges how ready the requested model providers, channels and web-search tools are, using the
 * configuration document and, for tools, the environment. The loading functions read the local
 * document and pass it to build_provider_status, which runs one verdict function per kind through
 * judge_each and fills three maps from id to "success", "pending" or "error". Broadly, "pending"
 * means not set up or not in use, and "error" means present or selected but unusable. Nothing is
 * written, and the environment is reached through a lookup argument, so a caller can supply its
 * own.
 */
#include "qa/providers/provider_status.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "document_lookup.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/providers/setup_snapshot.hpp"
#include "qa/providers/tools_config.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::providers {
namespace {

using nlohmann::json;

// The verdict functions return views of these literals, which live for the whole program;
// judge_each copies them into the response.
constexpr std::string_view success = "success";
constexpr std::string_view pending = "pending";
constexpr std::string_view error = "error";

struct ToolEnvironment {
    std::string_view tool_id;
    std::array<std::string_view, 2> variables;  // an empty name ends the list
    // Whether the tool's plugin counts as enabled when the document has no entry for it.
    bool enabled_without_entry;
};

// The variables each web-search plugin reads its key from when the document holds none.
const std::array<ToolEnvironment, 7> tool_environments{{
    {"brave", {"BRAVE_API_KEY"}, true},
    {"gemini", {"GEMINI_API_KEY"}, true},
    {"grok", {"XAI_API_KEY"}, true},
    {"kimi", {"KIMI_API_KEY", "MOONSHOT_API_KEY"}, true},
    {"perplexity", {"PERPLEXITY_API_KEY", "OPENROUTER_API_KEY"}, true},
    {"firecrawl", {"FIRECRAWL_API_KEY"}, false},
    {"tavily", {"TAVILY_API_KEY"}, false},
}};

// Returns a pointer into the static table, or null for an id without a row; the callers accept
// null.
const ToolEnvironment* tool_environment(std::string_view id) {
    for (const auto& tool : tool_environments) {
        if (tool.tool_id == id) return &tool;
    }
    return nullptr;
}

// Ids in the screens' order: trimmed, blank ones left out; an id with other
// characters than the id characters is an error of its own.
template <class Judge>
void judge_each(const std::vector<std::string>& requested, std::map<std::string, std::string>& verdicts, Judge judge) {
    for (const auto& raw : requested) {
        const std::string id(trim_white_space(raw));
        if (id.empty()) continue;
        // An id with other characters gets its error here without reaching the judge. A repeated
        // id is judged again and overwrites its own verdict, so " brave" and "brave" share one
        // member.
        verdicts[id] = std::string(has_only_id_characters(id) ? judge(id) : error);
    }
}

// An entry passes when it has a non-empty model array, a base URL and, if its auth mode calls for
// one, a usable key. With auth "oauth", a URL and one model it succeeds without a key; change auth
// to "token" and the same entry is an error.
std::string_view model_provider_verdict(const json& document, const std::string& id) {
    const json* entry = member_of(object_at(document, {"models", "providers"}), id);
    // Without an entry, models under the provider's aliases mean the gateway knows it itself.
    if (entry == nullptr) return alias_model_ids(document, id).empty() ? pending : success;
    if (!entry->is_object()) return error;
    const json* models = member_of(entry, "models");
    const bool has_models = models != nullptr && models->is_array() && !models->empty();
    const bool has_base_url = non_blank_text(member_of(entry, "baseUrl")).has_value();
    const bool has_key = is_usable_api_key(member_of(entry, "apiKey"));
    const json* auth = member_of(entry, "auth");
    // A missing or non-text auth becomes an empty mode, which does not ask for a key. The text is
    // trimmed and lower-cased first, so " Token " counts as "token".
    const std::string mode =
        auth != nullptr && auth->is_string() ? ascii_lower(trim_white_space(auth->get_ref<const std::string&>())) : "";
    const bool needs_key = mode == "api-key" || mode == "oauth+api-key" || mode == "token";
    return has_models && has_base_url && (has_key || !needs_key) ? success : error;
}

// An absent channel, an empty object and one with `enabled` set to false are all pending, while a
// value that is not an object is an error. Only a boolean false switches a channel off; the text
// "false" does not.
std::string_view channel_verdict(const json& document, const std::string& id) {
    const json* channel = member_of(object_at(document, {"channels"}), id);
    if (channel == nullptr) return pending;
    if (!channel->is_object()) return error;
    const json* enabled = member_of(channel, "enabled");
    if (channel->empty() || (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>())) return pending;
    return success;
}

bool has_environment_key(const ToolEnvironment* tool, const EnvironmentLookup& environment) {
    if (tool == nullptr || !environment) return false;
    for (auto name : tool->variables) {
        // Rows with one variable leave the second element value-initialised, which gives an empty
        // name and stops the search before a nameless lookup.
        if (name.empty()) break;
        auto value = environment(std::string(name));
        // A blank or malformed value does not end the search, so the second variable can still
        // supply the key when the first is set but empty.
        if (value && utf8::is_well_formed(*value) && !trim_white_space(*value).empty()) return true;
    }
    return false;
}

// Looks for a key held in the search tool itself. For "brave" it sits directly in `search`, for
// the six listed ids in a member named after the tool, and any other id has none.
bool older_layout_key(const json* search, const std::string& id) {
    if (search == nullptr) return false;
    if (id == "brave") return is_usable_api_key(member_of(search, "apiKey"));
    static constexpr std::array<std::string_view, 6> nested = {"grok",   "kimi",      "gemini",
                                                               "tavily", "firecrawl", "perplexity"};
    for (auto tool : nested) {
        if (tool == id) {
            const json* own = member_of(search, id);
            return own != nullptr && own->is_object() && is_usable_api_key(member_of(own, "apiKey"));
        }
    }
    return false;
}

// An object entry for the plugin decides by itself, and without a boolean `enabled` it counts as
// on. Otherwise the table's default applies, so "tavily" is off and "brave" is on; an id without a
// table row counts as on.
bool plugin_enabled(const json& document, const std::string& id, const ToolEnvironment* tool) {
    if (const auto plugin_id = resolve_tools_provider_plugin_id(id)) {
        const json* entry = member_of(object_at(document, {"plugins", "entries"}), *plugin_id);
        if (entry != nullptr && entry->is_object()) {
            const json* enabled = member_of(entry, "enabled");
            return enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
        }
    }
    return tool == nullptr || tool->enabled_without_entry;
}

// Gathers three facts before judging: whether the document holds a key, whether the plugin is
// enabled, and whether this tool is the one web search currently uses.
std::string_view tool_verdict(const json& document, const std::string& id, const EnvironmentLookup& environment) {
    const json* search = object_at(document, {"tools", "web", "search"});
    const json* provider = member_of(search, "provider");
    const std::string search_provider = provider != nullptr && provider->is_string()
                                            ? std::string(trim_white_space(provider->get_ref<const std::string&>()))
                                            : std::string();
    const json* enabled = member_of(search, "enabled");
    const bool search_enabled = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
    const json* web_search = get_tool_provider_plugin_web_search(document, id);
    const bool document_key = is_usable_api_key(member_of(web_search, "apiKey")) || older_layout_key(search, id);
    const ToolEnvironment* tool = tool_environment(id);
    const bool enabled_plugin = plugin_enabled(document, id, tool);
    // Switching search off leaves no tool selected, whatever `provider` names.
    const bool selected = search_provider == id && search_enabled;

    // A key in the document is enough for success unless the tool is selected while its plugin is
    // off. An unselected tool with a key therefore succeeds even when its plugin is disabled.
    if (document_key) return selected && !enabled_plugin ? error : success;
    // Without a key in the document, an unselected tool is pending and the environment is not
    // consulted.
    if (!selected) return pending;
    return has_environment_key(tool, environment) && enabled_plugin ? success : error;
}

}  // namespace

// A variable that is set but empty comes back as empty text, not as nullopt; has_environment_key
// rejects it later. The copy detaches the result from the environment's own storage, which later
// changes may overwrite.
std::optional<std::string> process_environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

LoadLocalProviderStatusResponse build_provider_status(const json& document,
                                                      const LoadLocalProviderStatusRequest& request,
                                                      std::string config_path, bool config_exists,
                                                      const EnvironmentLookup& environment) {
    LoadLocalProviderStatusResponse status;
    status.config_path = std::move(config_path);
    status.config_exists = config_exists;
    judge_each(request.model_provider_ids, status.model_provider_status,
               [&](const std::string& id) { return model_provider_verdict(document, id); });
    judge_each(request.channel_provider_ids, status.channel_provider_status,
               [&](const std::string& id) { return channel_verdict(document, id); });
    // Only tools take the environment into account; the model and channel verdicts depend on the
    // document alone.
    judge_each(request.tool_provider_ids, status.tool_provider_status,
               [&](const std::string& id) { return tool_verdict(document, id, environment); });
    return status;
}

Result<LoadLocalProviderStatusResponse> local_provider_status(const AppHandle& app,
                                                              const LoadLocalProviderStatusRequest& request,
                                                              const EnvironmentLookup& environment) {
    auto local = read_local_document(app);
    if (!local) return std::move(local).take_error();
    // The document is passed by reference while the path is moved out. They are separate members,
    // so the move does not disturb what is being judged.
    return build_provider_status(local->document, request, std::move(local->path_text), local->exists, environment);
}

Result<LoadLocalProviderStatusResponse> load_quorvane_local_provider_status(
    const AppHandle& app, const LoadLocalProviderStatusRequest& request) {
    return local_provider_status(app, request, process_environment_variable);
}

}  // namespace qa::providers
