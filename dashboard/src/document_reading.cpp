/*
 * Looks a pointer up, then applies the gateway helpers' blank test to the result.
 */
#include "document_reading.hpp"

#include "qa/gateway/json_output.hpp"

namespace qa::dashboard {

std::optional<std::string> text_at(const json& document, std::string_view pointer) {
    return gateway::non_blank_text(value_at(document, pointer));
}

}  // namespace qa::dashboard
