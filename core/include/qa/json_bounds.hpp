// How deep and how large the JSON we take from outside may be. Values of
// arrays and objects are copied, compared and printed by recursion (the JSON
// library's, and ours), so their depth must never be one that a request, a
// document or a tool's output chooses: every reader refuses more than
// `max_json_depth` levels, and the writer of the gateway's document refuses
// to write more, so what a save writes, the reader reads.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qa {

// Levels of nested arrays and objects: `[]` is one, `[[1]]` two.
inline constexpr int max_json_depth = 512;

// The JSON text of one command call's arguments.
inline constexpr std::size_t max_request_bytes = std::size_t{1} << 20;
// One string or member name inside them: room for an SSH private key, a
// certificate chain or a long token, not for a document of megabytes.
inline constexpr std::size_t max_request_text_bytes = std::size_t{64} << 10;

// "nesting deeper than 512 levels"
std::string too_deep_text();

// Whether `value` nests more than `max_json_depth` levels of arrays and
// objects. Walks the value without recursion, so any value can be asked.
bool nests_too_deep(const nlohmann::json& value);

}  // namespace qa
