// Properties of the JSON prefix reader on any command output: no crash or
// out-of-bounds read (the sanitizers watch), one of its two failure texts, a
// value that can be written back as JSON, and the same answer as the plain
// reading that tries every bracket afresh (on short outputs, since that
// reading takes time quadratic in the output's length, and where the output
// has too few brackets to nest deeper than the reader's bound).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/json_bounds.hpp"

namespace {

using json = nlohmann::json;

std::optional<json> plain_reading(std::string_view output) {
    const std::string_view trimmed = qa::gateway::trim_white_space(output);
    if (trimmed.empty()) return std::nullopt;
    json whole = json::parse(trimmed.begin(), trimmed.end(), nullptr, /*allow_exceptions=*/false);
    if (!whole.is_discarded()) return whole;
    for (std::size_t start = trimmed.find_first_of("{["); start != std::string_view::npos;
         start = trimmed.find_first_of("{[", start + 1)) {
        const std::string_view rest = trimmed.substr(start);
        json value;
        nlohmann::detail::json_sax_dom_parser<json> builder(value, /*allow_exceptions=*/false);
        if (json::sax_parse(rest.begin(), rest.end(), &builder, nlohmann::detail::input_format_t::json, false))
            return value;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    auto value = qa::gateway::parse_json_prefix_from_output(output);
    if (value) {
        if (qa::nests_too_deep(*value)) std::abort();
        (void)value->dump();
    } else if (value.error() != "Quorvane command returned empty output" &&
               value.error() != "failed to parse JSON from Quorvane output") {
        std::abort();
    }
    const auto brackets = std::count_if(output.begin(), output.end(), [](char c) { return c == '[' || c == '{'; });
    if (size <= 4096 && brackets <= qa::max_json_depth) {
        const auto expected = plain_reading(output);
        if (expected.has_value() != value.ok()) std::abort();
        if (expected && *expected != *value) std::abort();
    }
    return 0;
}
