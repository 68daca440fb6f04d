/*
 * Tells whether a JSON value nests past max_json_depth, walking it with a stack on the heap, so
 * that a deep value can't exhaust the call stack.
 */
#include "qa/json_bounds.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qa {

std::string too_deep_text() { return "nesting deeper than " + std::to_string(max_json_depth) + " levels"; }

bool nests_too_deep(const nlohmann::json& value) {
    using json = nlohmann::json;
    if (!value.is_structured()) return false;
    // One entry per open container: where its walk stands and where it ends.
    std::vector<std::pair<json::const_iterator, json::const_iterator>> open;
    open.emplace_back(value.cbegin(), value.cend());
    while (!open.empty()) {
        auto& [at, end] = open.back();
        if (at == end) {
            open.pop_back();
            continue;
        }
        const json& child = *at;
        // Step on before the emplace_back below: it may reallocate open, which leaves the
        // references at and end dangling.
        ++at;
        if (!child.is_structured()) continue;
        // The outermost container counts as level 1, and empty containers count too.
        if (static_cast<int>(open.size()) + 1 > max_json_depth) return true;
        open.emplace_back(child.cbegin(), child.cend());
    }
    return false;
}

}  // namespace qa
