/*
 * Writes model settings into the gateway configuration. Both entry points trim and check their
 * request first, then hand a lambda to update_quorvane_config, which yields the config and backup
 * paths for the response or an error that is passed on. Saving a provider sets the default model,
 * the aliases and, on request, a full provider entry, while saving a primary model touches that
 * one reference. Both reach the default model through default_model, so they write the same
 * member. The first usable model of a request becomes the primary one, which makes the order of
 * the list meaningful.
 */
#include "qa/providers/models_config.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/output.hpp"
#include "qa/providers/config_update.hpp"

namespace qa::providers {
namespace {

using gateway::ensure_nested_object;
using gateway::non_empty_string;
using nlohmann::json;

// Fallback for a request whose adapter is absent or blank.
constexpr std::string_view default_api_adapter = "openai-completions";

struct Model {
    std::string id;
    std::string name;
};

// A model missing its id or its name is dropped without an error, so the caller has to check for
// an empty result. Order is kept because the first survivor becomes the primary model, and
// repeated ids are kept too.
std::vector<Model> usable_models(const std::vector<SaveModelsConfigModel>& models) {
    std::vector<Model> usable;
    for (const auto& model : models) {
        std::string_view id = trim_white_space(model.id);
        std::string_view name = trim_white_space(model.name);
        if (!id.empty() && !name.empty()) usable.push_back({std::string(id), std::string(name)});
    }
    return usable;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return non_empty_string(std::string_view(*text));
}

// The result refers into the given document, so it must be used before that document is replaced
// or destroyed.
json& default_model(json& document) {
    return ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "agents"), "defaults"), "model");
}

// Extras come sorted by key; keys that differ only by surrounding blanks land
// on one member, the later key in byte order winning.
void merge_extras(json& entry, const std::map<std::string, json>& extras) {
    for (const auto& [raw_key, value] : extras) {
        std::string_view key = trim_white_space(raw_key);
        // Null and blank extras are skipped, not written, so an extra can overwrite a member but
        // cannot clear one.
        if (key.empty() || value.is_null()) continue;
        if (value.is_string() && trim_white_space(value.get_ref<const std::string&>()).empty()) continue;
        entry[std::string(key)] = value;
    }
}

}  // namespace

// The comparison is exact, with no trimming or case folding. A request for "OAuth" matches nothing
// and becomes "api-key" when a credential came along, or "none" when it did not.
std::string normalize_auth_mode(std::string_view requested, bool has_credential) {
    static constexpr std::array<std::string_view, 5> known = {"none", "oauth", "token", "api-key", "oauth+api-key"};
    for (auto mode : known) {
        if (requested == mode) return std::string(mode);
    }
    return has_credential ? "api-key" : "none";
}

Result<SaveModelsConfigResponse> save_quorvane_models_config(const AppHandle& app,
                                                             const SaveModelsConfigRequest& request) {
    auto provider_id = require_provider_id(request.provider_id);
    if (!provider_id) return std::move(provider_id).take_error();
    // The id names the provider in the gateway tool's arguments later (its login, its status).
    if (auto plain = gateway::check_argument_name("providerId", *provider_id); !plain) {
        return std::move(plain).take_error();
    }
    const std::vector<Model> models = usable_models(request.models);
    // All checks up to the edit return before update_quorvane_config is called, so a rejected
    // request leaves the configuration as it was.
    if (models.empty()) return fail("at least one model is required");
    // Each id becomes a model reference ("provider/id"), the primary one among them.
    for (const auto& model : models) {
        if (auto plain = gateway::check_argument_value("model id", model.id); !plain)
            return std::move(plain).take_error();
    }
    const auto credential = non_empty(request.credential);
    const auto env_var = non_empty(request.env_var);
    const auto base_url = non_empty(request.base_url);
    // Only the provider's own entry needs an endpoint: a provider the gateway
    // knows itself is saved without one (its key in `env`, or a sign-in).
    if (request.write_provider_config && !base_url) return fail("baseUrl is required for model provider config");
    const std::string api_adapter = non_empty(request.api_adapter).value_or(std::string(default_api_adapter));
    const std::string auth_mode = normalize_auth_mode(request.auth_mode, credential.has_value());
    // For provider "acme" and a first model " m1 " this gives "acme/m1", since both parts are
    // already trimmed by now.
    const std::string primary_model = *provider_id + "/" + models.front().id;

    // The lambda captures by reference and relies on the locals above, so it may run only while
    // this function is active. It changes the document in place.
    auto edit = [&](json& document) -> Result<void> {
        // The secret goes under `env` only when both the name and the value are given. A name
        // alone still produces the reference in apiKey below, for a variable that is set
        // elsewhere.
        if (env_var && credential) ensure_nested_object(document, "env")[*env_var] = *credential;
        default_model(document)["primary"] = primary_model;
        json& aliases =
            ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "agents"), "defaults"), "models");
        // Aliases of other models stay. For an id already listed the whole value is replaced, and
        // if the request repeats an id, the last name wins here while the provider's model list
        // below keeps both.
        for (const auto& model : models) aliases[*provider_id + "/" + model.id] = json{{"alias", model.name}};
        if (!request.write_provider_config) return {};

        json& models_section = ensure_nested_object(document, "models");
        models_section["mode"] = "merge";
        json& entry = ensure_nested_object(ensure_nested_object(models_section, "providers"), *provider_id);
        entry["api"] = api_adapter;
        entry["auth"] = auth_mode;
        entry["baseUrl"] = *base_url;
        // A variable name takes precedence over the literal key: "ACME_KEY" is stored as
        // "${ACME_KEY}", which keeps the secret out of the provider entry. With neither given,
        // this step assigns no apiKey.
        if (env_var) {
            entry["apiKey"] = "${" + *env_var + "}";
        } else if (credential) {
            entry["apiKey"] = *credential;
        }
        json list = json::array();
        for (const auto& model : models) list.push_back(json{{"id", model.id}, {"name", model.name}});
        // The provider's list is replaced as a whole, so models from an earlier save that are not
        // in this request disappear from it.
        entry["models"] = std::move(list);
        // Extras go in last, so one named like a member set above, such as "baseUrl", overrides
        // it.
        if (request.provider_config_extras) merge_extras(entry, *request.provider_config_extras);
        return {};
    };
    auto written = update_quorvane_config(app, request.remote, edit);
    if (!written) return std::move(written).take_error();
    return SaveModelsConfigResponse{std::move(written->config_path), std::move(written->backup_path), primary_model,
                                    *provider_id};
}

Result<SavePrimaryModelResponse> save_quorvane_primary_model(const AppHandle& app,
                                                             const SavePrimaryModelRequest& request) {
    // The trimmed view is copied into a string of its own, which the edit and the response then
    // share, so both carry the same text.
    const std::string reference(trim_white_space(request.primary_model_ref));
    if (reference.empty()) return fail("primaryModelRef is required");
    // The gateway reads the reference back as a name; a NUL or an escape
    // sequence would reach its logs and the screens that show it.
    if (auto plain = gateway::check_argument_value("primaryModelRef", reference); !plain) {
        return std::move(plain).take_error();
    }
    auto written = update_quorvane_config(app, request.remote, [&](json& document) -> Result<void> {
        default_model(document)["primary"] = reference;
        return {};
    });
    if (!written) return std::move(written).take_error();
    return SavePrimaryModelResponse{std::move(written->config_path), std::move(written->backup_path), reference};
}

}  // namespace qa::providers
