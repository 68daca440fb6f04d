// Lookups in the gateway's document for the read-back commands: a path of
// member names that meets a missing member or a value that is not an object
// on the way finds nothing.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/json_output.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

inline const nlohmann::json* member_of(const nlohmann::json* object, std::string_view name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto found = object->find(std::string(name));
    return found == object->end() ? nullptr : &*found;
}

inline const nlohmann::json* value_at(const nlohmann::json& document, std::initializer_list<std::string_view> path) {
    const nlohmann::json* value = &document;
    for (auto name : path) {
        value = member_of(value, name);
        if (value == nullptr) return nullptr;
    }
    return value;
}

inline const nlohmann::json* object_at(const nlohmann::json& document, std::initializer_list<std::string_view> path) {
    const nlohmann::json* value = value_at(document, path);
    return value != nullptr && value->is_object() ? value : nullptr;
}

using gateway::non_blank_text;

// Whether a value stored as `apiKey` holds a credential: a non-blank string,
// a non-empty array or object, any boolean or number.
bool is_usable_api_key(const nlohmann::json* value);

// The model ids of a provider's aliases in `agents.defaults.models` (members
// "<provider>/<model>", parts trimmed), in byte order of the members. A
// provider the gateway knows itself is saved with these alone, without an
// entry under `models.providers`.
std::vector<std::string> alias_model_ids(const nlohmann::json& document, std::string_view provider_id);

// This machine's document as the read-back commands see it.
struct LocalDocument {
    nlohmann::json document;
    std::string path_text;
    bool exists = false;  // an entry of any kind is at the path
};

// A missing or blank file is an empty object; a document that is there but
// cannot be read fails ("failed to read config ..."), so a screen never offers
// to replace a document it merely could not see.
Result<LocalDocument> read_local_document(const AppHandle& app);

}  // namespace qa::providers
