#include "document_reading.hpp"

#include "qa/text.hpp"

namespace qa::dashboard {

std::optional<std::string> text_at(const json& document, std::string_view pointer) {
    const json* value = value_at(document, pointer);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string_view trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace qa::dashboard
