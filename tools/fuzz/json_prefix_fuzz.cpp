// Properties of the JSON prefix reader on any command output: no crash or
// out-of-bounds read (the sanitizers watch), one of its two failure texts, and
// a value that can be written back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qa/gateway/json_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    auto value = qa::gateway::parse_json_prefix_from_output(output);
    if (value) {
        (void)value->dump();
    } else if (value.error() != "Quorvane command returned empty output" &&
               value.error() != "failed to parse JSON from Quorvane output") {
        std::abort();
    }
    return 0;
}
