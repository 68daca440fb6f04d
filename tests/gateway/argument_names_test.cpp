#include "qa/gateway/argument_names.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qa/text.hpp"

namespace qa::gateway {
namespace {

TEST(QuotedRequestValue, CutAsEveryErrorCutsOutsideInput) {
    const std::string long_name(error_input_max_bytes + 50, 'n');
    const std::string near_limit(error_input_max_bytes - 1, 'a');
    // "世" is three bytes from the last one kept: it is left out whole.
    const std::string across_limit = near_limit + "\xe4\xb8\x96z";
    // The limit counts input bytes, not shown ones: each tab kept becomes six characters, and only
    // the final x is dropped.
    std::string tabs(error_input_max_bytes + 1, '\t');
    tabs.back() = 'x';
    std::string escaped_tabs;
    for (std::size_t i = 0; i < error_input_max_bytes; ++i) escaped_tabs += "\\u0009";
    struct Case {
        // Names the failure a case would reveal, not the expected result. The value is a view, so
        // the strings above must outlive the table.
        const char* what_goes_wrong;
        std::string_view value;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"a short value is cut", "--help", "'--help'"},
        {"a control character is shown raw", "a\nb\x7f", "'a\\u000Ab\\u007F'"},
        {"a long value comes back whole", long_name,
         "'" + std::string(error_input_max_bytes, 'n') + "\u2026 (50 more bytes)'"},
        {"the cut breaks a character", across_limit, "'" + near_limit + "\u2026 (4 more bytes)'"},
        {"the note's length counts the escapes", tabs, "'" + escaped_tabs + "\u2026 (1 more bytes)'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_request_value(c.value), c.shown) << c.what_goes_wrong;
}

}  // namespace
}  // namespace qa::gateway
