// The rules of the test-only loopback server, apart from the HTTP library:
// who may talk to it, what a batch of events looks like on the stream, and
// the page's bridge script for an http: origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qa::loopback {

// Every request carries the launch's token in this header; the page's
// navigation and assets get it from the browser's extra headers.
inline constexpr std::string_view token_header = "X-Quorvane-Token";

// Why a request is refused, or nothing when it may go on. A request is taken
// only from a loopback peer, addressed to this server by its numeric address
// (a name that merely resolves here, as in DNS rebinding, is refused), and
// with this launch's token.
std::optional<std::string> refusal(bool peer_is_loopback, std::string_view host_header, std::uint16_t port,
                                   std::string_view presented_token, std::string_view token);

// A batch of events as the page's event stream carries it: a Server-Sent
// Events frame whose data is the batch's JSON text (event_batch_json, one
// line), which the page hands to the bridge script's delivery function as
// the window host does.
std::string batch_frame(std::string_view batch_json);

// The window host's bridge script, for a page on this server's http: origin
// instead of app://: the one check of the page's scheme is all that differs.
// Fails (empty) when the script no longer has that check in the expected
// form, so a change of the real script cannot leave the shim behind silently.
std::optional<std::string> bridge_script_for_http(std::string app_script);

}  // namespace qa::loopback
