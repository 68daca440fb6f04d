/*
 * Turns a local or remote configuration document into a snapshot of the current setup: the primary
 * model, the chosen provider, channel and search tool, and the settings stored for the requested
 * ids. Both loaders end in build_setup_snapshot_from_config, which works out the provider from the
 * primary model, reads the provider entries, then the channels and tools. The passes share one
 * snapshot and later ones use what earlier ones stored, so their order matters. Nested settings
 * are flattened into dotted names with text values. Stored model keys are reported only as a flag,
 * whereas channel and tool settings carry their values.
 */
#include "qa/providers/setup_snapshot.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "document_lookup.hpp"
#include "qa/gateway/config_document.hpp"
#include "qa/gateway/json5.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/providers/tools_config.hpp"
#include "qa/text.hpp"

namespace qa::providers {
namespace {

using nlohmann::json;

// Requested ids as the per-provider passes use them: trimmed, and only those
// made of the id characters. The answer keys them in the case that was sent.
std::optional<std::string> usable_id(std::string_view requested) {
    // Unlike the status checks, which report an error for odd characters, the passes using this
    // function skip such an id, so it is simply missing from the maps.
    std::string_view id = trim_white_space(requested);
    if (id.empty() || !has_only_id_characters(id)) return std::nullopt;
    return std::string(id);
}

// The lower-cased provider part of a primary reference "<provider>/<model>".
std::optional<std::string> primary_provider_part(const std::string& primary) {
    // Only the first slash separates the provider, so "Acme/team/m1" gives "acme". A reference
    // without a slash, or with nothing before it, names no provider.
    const auto slash = primary.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    std::string_view part = trim_white_space(std::string_view(primary).substr(0, slash));
    if (part.empty()) return std::nullopt;
    return ascii_lower(part);
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    for (const auto& item : list) {
        if (item == text) return true;
    }
    return false;
}

// Accepts both objects with an `id` and plain strings, keeps their order and drops repeats:
// [{"id":"a"},"b","a"] yields "a" and "b". Anything other than an array yields an empty list.
std::vector<std::string> model_ids_of(const json* models) {
    std::vector<std::string> ids;
    if (models == nullptr || !models->is_array()) return ids;
    for (const auto& element : *models) {
        std::optional<std::string> id =
            element.is_object() ? non_blank_text(member_of(&element, "id")) : non_blank_text(&element);
        if (id && !contains(ids, *id)) ids.push_back(std::move(*id));
    }
    return ids;
}

// A provider without an entry of its own that has aliases is one the gateway
// knows itself: its models are those aliases.
std::vector<std::string> alias_ids_of_candidates(const json& document, const std::string& id) {
    for (const auto& candidate : model_provider_alias_candidates(id)) {
        // The first candidate with aliases supplies the whole list; lists of two candidates are
        // not merged.
        auto ids = alias_model_ids(document, candidate);
        if (!ids.empty()) return ids;
    }
    return {};
}

void read_model_providers(const json& document, const std::vector<std::string>& requested,
                          LoadLocalSetupSnapshotResponse& snapshot) {
    const json* providers = object_at(document, {"models", "providers"});
    for (const auto& raw : requested) {
        const auto id = usable_id(raw);
        if (!id) continue;
        const json* entry = nullptr;
        // Candidates are lower-case, with the id itself ahead of its alternative name, so an entry
        // under its own name wins. The results are still stored under *id, in the case the caller
        // sent.
        for (const auto& candidate : model_provider_alias_candidates(*id)) {
            entry = member_of(providers, candidate);
            if (entry != nullptr) break;
        }
        if (entry == nullptr) {
            auto ids = alias_ids_of_candidates(document, *id);
            if (!ids.empty()) snapshot.model_ids_by_provider[*id] = std::move(ids);
            continue;
        }
        // An entry that exists but is not an object ends the search for this id; the aliases are
        // used only when there is no entry at all.
        if (!entry->is_object()) continue;
        if (auto auth = non_blank_text(member_of(entry, "auth"))) snapshot.model_auth_mode_by_provider[*id] = *auth;
        if (auto url = non_blank_text(member_of(entry, "baseUrl"))) snapshot.model_base_url_by_provider[*id] = *url;
        // Only true is ever stored here, so a provider missing from this map has no usable key in
        // its entry.
        if (is_usable_api_key(member_of(entry, "apiKey"))) snapshot.model_has_credential_by_provider[*id] = true;
        auto ids = model_ids_of(member_of(entry, "models"));
        if (!ids.empty()) snapshot.model_ids_by_provider[*id] = std::move(ids);
    }
}

// Answers with the caller's id in lower case, not with the name in the reference. With primary
// "modelstudio/m1" and "bailian" requested the result is "bailian", because the two are candidates
// for each other.
std::optional<std::string> provider_matching_primary(const std::string& primary_part,
                                                     const std::vector<std::string>& requested) {
    for (const auto& raw : requested) {
        std::string_view trimmed = trim_white_space(raw);
        if (trimmed.empty()) continue;
        std::string id = ascii_lower(trimmed);
        if (contains(model_provider_alias_candidates(id), primary_part)) return id;
    }
    return std::nullopt;
}

// Reads the maps filled by read_model_providers, so that pass has to come first. A provider with
// nothing but a credential does not count as configured.
std::optional<std::string> first_configured_provider(const std::vector<std::string>& requested,
                                                     const LoadLocalSetupSnapshotResponse& snapshot) {
    for (const auto& raw : requested) {
        std::string id(trim_white_space(raw));
        if (id.empty()) continue;
        if (snapshot.model_ids_by_provider.contains(id) || snapshot.model_auth_mode_by_provider.contains(id) ||
            snapshot.model_base_url_by_provider.contains(id)) {
            return id;
        }
    }
    return std::nullopt;
}

std::vector<std::string> selected_model_ids(const json& document, const LoadLocalSetupSnapshotResponse& snapshot) {
    std::vector<std::string> selected;
    if (!snapshot.model_provider_id) return selected;
    // Aliases are preferred, as they list what was chosen for the agents; the models found for the
    // provider serve only when it has no aliases.
    selected = alias_model_ids(document, *snapshot.model_provider_id);
    if (selected.empty()) {
        auto found = snapshot.model_ids_by_provider.find(*snapshot.model_provider_id);
        if (found != snapshot.model_ids_by_provider.end()) selected = found->second;
    }
    return selected;
}

void read_channels(const json& document, const std::vector<std::string>& requested,
                   LoadLocalSetupSnapshotResponse& snapshot) {
    const json* channels = object_at(document, {"channels"});
    if (channels == nullptr) return;
    // When every channel with settings is switched off, the first of them in
    // the screen's order stands for the current one, the same on every read.
    std::optional<std::string> first_disabled;
    for (const auto& raw : requested) {
        const auto id = usable_id(raw);
        if (!id) continue;
        const json* channel = member_of(channels, *id);
        if (channel == nullptr || !channel->is_object()) continue;
        SettingsMap settings;
        flatten_settings_value("", *channel, settings);
        // An object that flattens to nothing, such as {"dm":{}}, counts as having no settings.
        // {"enabled":false} does count, because it flattens to one text value.
        if (settings.empty()) continue;
        const json* enabled = member_of(channel, "enabled");
        const bool switched_off = enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>();
        // The first channel in request order that has settings and is not switched off becomes the
        // current one; later ones only add their settings.
        if (!snapshot.channel_provider_id && !switched_off) snapshot.channel_provider_id = *id;
        if (switched_off && !first_disabled) first_disabled = *id;
        snapshot.channel_settings_by_provider[*id] = std::move(settings);
    }
    // The disabled candidate is used only after the loop, so an enabled channel later in the list
    // still goes before it.
    if (!snapshot.channel_provider_id) snapshot.channel_provider_id = std::move(first_disabled);
}

SettingsMap tool_settings(const json& document, const std::string& id) {
    SettingsMap settings;
    if (const json* web_search = get_tool_provider_plugin_web_search(document, id)) {
        for (const auto& [name, value] : web_search->items()) {
            // The key of "brave" keeps the bare name "apiKey" and its other members get "brave."
            // in front, while every other tool has all its names prefixed, as in "tavily.apiKey".
            std::string prefix =
                id == "brave" ? (name == "apiKey" ? std::string("apiKey") : "brave." + name) : id + "." + name;
            flatten_settings_value(prefix, value, settings);
        }
    }
    // The two layouts are not mixed: a single setting found in the plugin is enough to ignore the
    // search tool's own values.
    if (!settings.empty()) return settings;
    // Settings saved before the plugins held them sit in the search tool itself.
    const json* search = object_at(document, {"tools", "web", "search"});
    if (search == nullptr) return settings;
    if (id == "brave") {
        // The names match those built for the plugin layout, "apiKey" and "brave.…", so the caller
        // need not know which layout was read.
        if (const json* key = member_of(search, "apiKey")) flatten_settings_value("apiKey", *key, settings);
        if (const json* own = member_of(search, "brave")) flatten_settings_value("brave", *own, settings);
    } else if (const json* own = member_of(search, id)) {
        flatten_settings_value(id, *own, settings);
    }
    return settings;
}

void read_tools(const json& document, const std::vector<std::string>& requested,
                LoadLocalSetupSnapshotResponse& snapshot) {
    // The provider named in the document is taken even if it was not requested. Setting it before
    // the loop keeps the fallback, the first requested tool with settings, from replacing it.
    snapshot.tool_provider_id = non_blank_text(value_at(document, {"tools", "web", "search", "provider"}));
    for (const auto& raw : requested) {
        const auto id = usable_id(raw);
        if (!id) continue;
        SettingsMap settings = tool_settings(document, *id);
        if (settings.empty()) continue;
        snapshot.tool_settings_by_provider[*id] = std::move(settings);
        if (!snapshot.tool_provider_id) snapshot.tool_provider_id = *id;
    }
}

// Remote text is strict JSON as a rule; JSON5 is the hand-edited exception.
Result<json> parse_remote_document(const std::string& text) {
    // Strict parsing goes first, and its error is dropped because the JSON5 attempt decides; only
    // a failure of both reaches the caller.
    if (auto strict = gateway::parse_strict_json(text)) return std::move(*strict);
    auto lenient = gateway::parse_json5(text);
    if (!lenient) return fail("failed to parse remote quorvane config: " + lenient.error());
    return std::move(*lenient);
}

}  // namespace

// Lists the names under which a provider may be stored, in lower case and with its own name first.
// The pair is linked in both directions, so either name finds an entry saved under the other. A
// blank id has no candidates.
std::vector<std::string> model_provider_alias_candidates(std::string_view id) {
    std::string lower = ascii_lower(trim_white_space(id));
    if (lower.empty()) return {};
    std::vector<std::string> candidates{lower};
    if (lower == "bailian") candidates.emplace_back("modelstudio");
    if (lower == "modelstudio") candidates.emplace_back("bailian");
    return candidates;
}

// Null, objects and arrays without usable elements have no text form and give nullopt. A plain
// string is returned untrimmed, even when blank, whereas array elements are trimmed and blank ones
// dropped.
std::optional<std::string> stringify_flat_setting_value(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return value.dump();
        case json::value_t::string: return value.get<std::string>();
        case json::value_t::array: {
            std::string joined;
            bool any = false;
            for (const auto& element : value) {
                // Inner arrays go through the same conversion, so ["a"," b ",null,[1,2]] becomes
                // "a,b,1,2".
                auto text = stringify_flat_setting_value(element);
                if (!text) continue;
                std::string_view trimmed = trim_white_space(*text);
                if (trimmed.empty()) continue;
                if (any) joined.push_back(',');
                joined += trimmed;
                any = true;
            }
            if (!any) return std::nullopt;
            return joined;
        }
        default: return std::nullopt;
    }
}

// Walks objects depth first and joins their names with dots:
// {"dm":{"policy":"open"},"tags":["x","y"]} becomes dm.policy = "open" and tags = "x,y". Arrays
// are not walked by index but become one value.
void flatten_settings_value(std::string_view prefix, const json& value, SettingsMap& settings) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            flatten_settings_value(prefix.empty() ? name : std::string(prefix) + "." + name, member, settings);
        }
        return;
    }
    // A value that is not an object has no name at the top level, so there is no key to store it
    // under.
    if (prefix.empty()) return;
    // Values without a text form add nothing, which lets callers take an empty map to mean no
    // settings.
    if (auto text = stringify_flat_setting_value(value)) settings[std::string(prefix)] = std::move(*text);
}

// Null covers both a tool without a known plugin and one without such a section. A result points
// into the document and must not outlive it.
const json* get_tool_provider_plugin_web_search(const json& document, std::string_view tool_id) {
    const auto plugin_id = resolve_tools_provider_plugin_id(tool_id);
    if (!plugin_id) return nullptr;
    return object_at(document, {"plugins", "entries", *plugin_id, "config", "webSearch"});
}

// Leaves everything but the path at its default; it is both the starting point of a full snapshot
// and the whole answer for a blank remote configuration.
LoadLocalSetupSnapshotResponse empty_setup_snapshot_response(std::string config_path) {
    LoadLocalSetupSnapshotResponse snapshot;
    snapshot.config_path = std::move(config_path);
    return snapshot;
}

LoadLocalSetupSnapshotResponse build_setup_snapshot_from_config(const json& document,
                                                                const RequestedProviderIds& requested,
                                                                std::string config_path, bool config_exists) {
    LoadLocalSetupSnapshotResponse snapshot = empty_setup_snapshot_response(std::move(config_path));
    snapshot.config_exists = config_exists;

    std::optional<std::string> primary_part;
    if (const json* primary = value_at(document, {"agents", "defaults", "model", "primary"});
        primary != nullptr && primary->is_string()) {
        // A primary that is present but blank is stored as empty text, not left absent; it has no
        // provider part, so the provider is then looked for among the configured ones.
        snapshot.primary_model_ref = std::string(trim_white_space(primary->get_ref<const std::string&>()));
        primary_part = primary_provider_part(*snapshot.primary_model_ref);
    }
    if (primary_part) {
        snapshot.model_provider_id = provider_matching_primary(*primary_part, requested.model_provider_ids);
        // A primary whose provider was not requested still names it: "other/m1" gives "other",
        // though the per-provider maps will hold nothing for that id.
        if (!snapshot.model_provider_id) snapshot.model_provider_id = primary_part;
    }
    read_model_providers(document, requested.model_provider_ids, snapshot);
    // This fallback needs the maps filled just above, so it cannot move up to join the matching by
    // primary reference.
    if (!snapshot.model_provider_id) {
        snapshot.model_provider_id = first_configured_provider(requested.model_provider_ids, snapshot);
    }
    // Runs once the provider is settled by either route; before that it would return an empty
    // list.
    snapshot.model_selected_ids = selected_model_ids(document, snapshot);
    read_channels(document, requested.channel_provider_ids, snapshot);
    read_tools(document, requested.tool_provider_ids, snapshot);
    return snapshot;
}

Result<LoadLocalSetupSnapshotResponse> load_quorvane_local_setup_snapshot(
    const AppHandle& app, const LoadLocalSetupSnapshotRequest& request) {
    auto local = read_local_document(app);
    if (!local) return std::move(local).take_error();
    return build_setup_snapshot_from_config(
        local->document, {request.model_provider_ids, request.channel_provider_ids, request.tool_provider_ids},
        std::move(local->path_text), local->exists);
}

Result<LoadLocalSetupSnapshotResponse> load_quorvane_remote_setup_snapshot(
    const LoadRemoteSetupSnapshotRequest& request) {
    auto text = gateway::load_remote_quorvane_config_json(request);
    if (!text) return std::move(text).take_error();
    const std::string path(remote_config_path_text);
    // A missing or blank remote file is a normal answer, not an error, and skips parsing, which
    // would fail on blank text. The snapshot then does not report the configuration as existing.
    if (!*text || gateway::is_blank_config_text(**text)) return empty_setup_snapshot_response(path);
    auto document = parse_remote_document(**text);
    if (!document) return std::move(document).take_error();
    // Existence is passed as true because non-blank text was fetched and parsed by this point.
    return build_setup_snapshot_from_config(
        *document, {request.model_provider_ids, request.channel_provider_ids, request.tool_provider_ids}, path, true);
}

}  // namespace qa::providers
