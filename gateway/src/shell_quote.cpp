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

std::string heredoc_marker(std::string base, std::string_view text) {
    while (text.find(base) != std::string_view::npos) base += "_X";
    return base;
}

std::string heredoc_write_command(std::string_view target, std::string_view text, std::string_view marker) {
    std::string command = "cat > " + std::string(target) + " <<'" + std::string(marker) + "'\n";
    command += text;
    if (text.empty() || text.back() != '\n') command += '\n';
    command += marker;
    command += '\n';
    return command;
}

}  // namespace qa::gateway
