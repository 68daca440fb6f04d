/*
 * Reads the local configuration document and answers questions about its content: which models a
 * provider has aliases for, and whether a stored key counts as present. The lookups work on a
 * parsed document and change nothing in it.
 */
#include "document_lookup.hpp"

#include <filesystem>
#include <system_error>

#include "qa/gateway/config_store.hpp"
#include "qa/path_text.hpp"
#include "qa/text.hpp"

namespace qa::providers {

std::vector<std::string> alias_model_ids(const nlohmann::json& document, std::string_view provider_id) {
    std::vector<std::string> ids;
    // The slash belongs to the prefix, so provider "ab" does not match "abc/m". For "ab", the
    // member " ab/ m1 " gives "m1" and "ab/" gives nothing. Members that differ only in white
    // space give the same id twice.
    const std::string prefix = std::string(provider_id) + "/";
    // Members of a parsed document are already in byte order of their names.
    if (const nlohmann::json* aliases = object_at(document, {"agents", "defaults", "models"})) {
        for (auto member = aliases->begin(); member != aliases->end(); ++member) {
            std::string_view trimmed = trim_white_space(member.key());
            if (!trimmed.starts_with(prefix)) continue;
            std::string_view rest = trim_white_space(trimmed.substr(prefix.size()));
            if (!rest.empty()) ids.emplace_back(rest);
        }
    }
    return ids;
}

bool is_usable_api_key(const nlohmann::json* value) {
    if (value == nullptr) return false;
    // For booleans and numbers the type alone decides, so false and 0 count as usable. JSON null
    // ends in the default case and does not.
    switch (value->type()) {
        case nlohmann::json::value_t::string: return non_blank_text(value).has_value();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object: return !value->empty();
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return true;
        default: return false;
    }
}

Result<LocalDocument> read_local_document(const AppHandle& app) {
    auto path = gateway::resolve_quorvane_config_path(app);
    if (!path) return std::move(path).take_error();
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link counts as existing. With the
    // error code overload a failed lookup gives false instead of throwing.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(*path, error));
    auto document = gateway::load_existing_quorvane_config(*path);
    if (!document) return std::move(document).take_error();
    return LocalDocument{std::move(*document), path_text(*path), exists};
}

}  // namespace qa::providers
