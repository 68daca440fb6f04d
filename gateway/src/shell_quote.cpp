#include "qa/gateway/shell_quote.hpp"

namespace qa::gateway {

std::string shell_single_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string shell_quoted_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(' ');
        line += shell_single_quote(argument);
    }
    return line;
}

}  // namespace qa::gateway
