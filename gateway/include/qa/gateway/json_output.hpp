// Reading JSON out of the gateway tool's output, which often mixes log lines
// with the JSON answer. Callers include <nlohmann/json.hpp> themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/result.hpp"

namespace qa::gateway {

// The whole trimmed output when it is one JSON value; otherwise the first
// value that reads from a "{" or "[" (left to right), whatever follows it
// ignored. Strict JSON only.
Result<nlohmann::json> parse_json_prefix_from_output(std::string_view output);

// The unsigned number at an RFC 6901 pointer: integers of 0 or more as they
// are; non-negative finite floats rounded half away from zero and saturated;
// strings reduced to their digits and dots first ("12 ms" is 12, "3,5" is 35).
// Anything else, or nothing at the pointer, is none.
std::optional<std::uint64_t> get_json_u64(const nlohmann::json& value, std::string_view pointer);

// The trimmed text of a string value; none for no value, another kind of
// value or a blank string.
std::optional<std::string> non_blank_text(const nlohmann::json* value);

}  // namespace qa::gateway
