// Properties of the JSON5 reader on any bytes: it never crashes or reads out
// of bounds (the sanitizers watch), it fails with a positioned message, what
// it accepts can be written as JSON and reads back the same, and a strict
// JSON text that nlohmann-json accepts reads exactly as nlohmann-json reads it
// (except that nlohmann-json stops at a NUL byte as if the text ended there,
// where we refuse the NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/json_bounds.hpp"

namespace {

using nlohmann::json;

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ours = qa::gateway::parse_json5(text);
    if (ours) {
        // dump() throws on a string that is not UTF-8; uncaught, that is a finding.
        const std::string written = ours->dump();
        auto again = qa::gateway::parse_json5(written);
        require(again.ok() && again->dump() == written);
    } else {
        require(ours.error().starts_with("JSON5 parse error at line "));
    }

    int deepest = 0;
    const json strict = json::parse(
        text,
        [&](int depth, json::parse_event_t, json&) {
            deepest = std::max(deepest, depth);
            return true;
        },
        /*allow_exceptions=*/false);
    if (!strict.is_discarded() && deepest < qa::max_json_depth && text.find('\0') == text.npos) {
        require(ours.ok());
        require(*ours == strict && ours->dump() == strict.dump());
    }
    return 0;
}
