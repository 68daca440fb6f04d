// The two reading rules for values of the gateway's status document: a text
// counts only when it is a JSON string that is not blank (stored trimmed), a
// flag only when it is the JSON boolean true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qa::dashboard {

using json = nlohmann::json;

// The value at an RFC 6901 pointer; null when nothing is there.
inline const json* value_at(const json& document, std::string_view pointer) {
    try {
        json::json_pointer location{std::string(pointer)};
        if (!document.contains(location)) return nullptr;
        return &document.at(location);
    } catch (const json::exception&) {
        return nullptr;
    }
}

std::optional<std::string> text_at(const json& document, std::string_view pointer);

inline bool flag_at(const json& document, std::string_view pointer) {
    const json* value = value_at(document, pointer);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The first pointer that gives a text.
template <class Pointers>
std::optional<std::string> first_text_at(const json& document, const Pointers& pointers) {
    for (std::string_view pointer : pointers) {
        if (auto text = text_at(document, pointer)) return text;
    }
    return std::nullopt;
}

}  // namespace qa::dashboard
