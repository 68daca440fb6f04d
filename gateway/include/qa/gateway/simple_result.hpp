// The answer of simple operations that may run a process (the uninstall
// commands, the model-auth login, the security repair): whether it worked, a
// message, and what the process printed. All three fields are always written,
// in this order; `output` is null when nothing was printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qa::gateway {

struct SimpleResultResponse {
    static constexpr std::string_view record_name = "SimpleResultResponse";

    bool success = false;
    std::string message;
    std::optional<std::string> output;

    bool operator==(const SimpleResultResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("success", success);
        v("message", message);
        v("output", output);
    }
};

}  // namespace qa::gateway
