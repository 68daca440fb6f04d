/*
 * Judges requests and rewrites text for the page, keeping no state: a request is refused at its
 * first failed check, and the other two functions build what the page receives.
 */
#include "loopback_rules.hpp"

#include "bridge_protocol.hpp"

namespace qa::loopback {

std::optional<std::string> refusal(bool peer_is_loopback, std::string_view host_header, std::uint16_t port,
                                   std::string_view presented_token, std::string_view token) {
    if (!peer_is_loopback) return "refused: only this machine's loopback peers are served";
    if (host_header != "127.0.0.1:" + std::to_string(port)) {
        return "refused: the request is not addressed to 127.0.0.1:" + std::to_string(port);
    }
    // The caller passes a missing header as empty text, which is refused here before any
    // comparison.
    if (presented_token.empty() || !platform::window::token_matches(token, presented_token)) {
        return "refused: the request carries no valid " + std::string(token_header);
    }
    return std::nullopt;
}

std::string batch_frame(std::string_view batch_json) {
    // A batch is one line: its texts escape every line break, as a data field needs.
    return "data: " + std::string(batch_json) + "\n\n";
}

std::optional<std::string> bridge_script_for_http(std::string app_script) {
    constexpr std::string_view app_check = "window.location.protocol !== 'app:'";
    constexpr std::string_view http_check = "window.location.protocol !== 'http:'";
    const auto at = app_script.find(app_check);
    // Exactly one match is required, since replace changes only the first and a second would still
    // demand app:.
    if (at == std::string::npos || app_script.find(app_check, at + 1) != std::string::npos) return std::nullopt;
    app_script.replace(at, app_check.size(), http_check);
    return app_script;
}

}  // namespace qa::loopback
