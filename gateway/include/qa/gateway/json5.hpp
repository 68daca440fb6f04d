// Our own JSON5 reader: the gateway accepts hand-edited configuration files
// in JSON5, and no packaged C++ reader exists. Every JSON text reads exactly
// as nlohmann-json reads it (same values, same number kinds).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/result.hpp"

namespace qa::gateway {

// One JSON5 value, with white space and comments around it, and nothing else.
// Objects come out with their members sorted (a repeated member: the last one
// wins). Integers that fit 64 bits stay integers (unsigned when not negative,
// as nlohmann-json does), all other numbers are doubles; Infinity and NaN are
// doubles too, which nlohmann-json writes as null. Text must be UTF-8, and
// escapes must not produce a lone UTF-16 surrogate, since such a string could
// not be written back as UTF-8.
// Nesting deeper than qa::max_json_depth is refused (the reader recurses once
// per level, so the bound is also what keeps its stack small).
// Failure text: "JSON5 parse error at line <l>, column <c>: <what went wrong>",
// the column counted in characters from 1.
Result<nlohmann::json> parse_json5(std::string_view text);

}  // namespace qa::gateway
