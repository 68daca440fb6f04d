// What travels between the page and the host, in both directions, as plain
// texts: the per-launch token, the message a page posts, the reply envelope,
// the event batches and the link opener's scope. Nothing here knows a
// toolkit, so every rule is tested without a display.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/invocation.hpp"
#include "qa/result.hpp"

namespace qa::platform::window {

inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
// Name under window.webkit.messageHandlers that carries the calls.
inline constexpr std::string_view message_handler_name = "quorvane";
// Global function of the bridge script that takes a batch of events for its
// listeners, as the batch's JSON text (event_batch_json): no event ever
// travels as script text. What it returns settles once the page has room for
// the next batch.
inline constexpr std::string_view event_batch_delivery_function = "__QUORVANE_BRIDGE_EVENTS__";
// The name of the batch argument in event_batch_call_body.
inline constexpr std::string_view event_batch_argument = "batch";

// Bridge calls that the host answers itself instead of the command handler.
inline constexpr std::string_view version_command = "plugin:app|version";
inline constexpr std::string_view open_url_command = "plugin:opener|open_url";

// 256 random bits as 64 lowercase hex digits, fresh for every launch.
std::string new_bridge_token();

// Compares in time independent of where the texts differ, so a page cannot
// find the token one character at a time.
bool token_matches(std::string_view expected, std::string_view presented);

// True for "app://localhost" and anything below it; the scheme compares
// without regard to letter case, as URL schemes do.
bool is_app_url(std::string_view url);

// The scheme of a URL in lower case ("https"), empty when it has none.
std::string url_scheme(std::string_view url);

struct BridgeMessage {
    std::string token;
    std::string command;
    qa::Arguments arguments;
};

// Reads the JSON form of a posted message:
//   {"token": "...", "command": "...", "args": "<JSON text>", "bytes": false}
// With "bytes" true, "args" is the JSON text of an array of byte values.
Result<BridgeMessage> parse_bridge_message(std::string_view message_json);

// Everything the host checks before a message may reach a command: the page
// that sent it is the application's own, the message is well formed and it
// carries this launch's token. The error is the text the caller is refused with.
Result<BridgeMessage> accept_bridge_message(std::string_view page_url, std::string_view message_json,
                                            std::string_view token);

// The URL argument of the open-link call: {"url": "..."}.
Result<std::string> open_url_argument(const qa::Arguments& arguments);

// `*` stands for any run of characters (slashes included); everything else is literal.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether the link opener may hand `url` to the system: some pattern of the
// scope ("https://*", "mailto:*") matches it, the scheme compared in lower case.
bool url_in_scope(std::string_view url, std::span<const std::string> scope);

// JSON text of a string.
std::string json_string(std::string_view text);

// A JavaScript string literal that is safe wherever script text may end up:
// besides quotes, backslashes and control characters it escapes `<`, `>`,
// U+2028 and U+2029, and it replaces malformed UTF-8 by U+FFFD.
std::string js_string_literal(std::string_view text);

struct PageEvent {
    std::string event;
    std::string payload_json;
};

// The JSON text of a batch of events, oldest first: an array of
// [name, payload] pairs whose payload is the event's JSON text as a string.
// Each payload is parsed in the page on its own, so a payload that is not
// JSON reaches no listener and the events around it still do. The text is
// valid UTF-8 whatever the events hold (malformed bytes become U+FFFD).
std::string event_batch_json(std::span<const PageEvent> events);

// Body of the function the host calls in the page with the batch's JSON text
// as its one argument (event_batch_argument): it hands the batch to the bridge
// script and returns what that returns; on a page without it, nothing.
std::string event_batch_call_body();

// The value a posted message is answered with, as JSON text:
//   {"ok":true,"value":<reply>}  or  {"ok":false,"error":<failure value>}
// A reply that is not JSON becomes a failure rather than a broken envelope.
std::string resolved_envelope(std::string_view reply_json);
std::string rejected_envelope(std::string_view failure_json);

}  // namespace qa::platform::window
