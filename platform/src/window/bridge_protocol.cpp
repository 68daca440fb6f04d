/*
 * Holds the text formats and checks between the page and the host. An incoming message must pass
 * the page URL, its own shape and the token, in that order, before its command and arguments are
 * handed on; URLs for the link opener are matched against scope patterns. Outgoing replies become
 * envelopes around JSON text, and events become arrays of string pairs. JSON is parsed without
 * exceptions, so malformed input comes back as a failed result or a rejected envelope.
 */
#include "bridge_protocol.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "qa/utf8.hpp"

namespace qa::platform::window {

namespace {

using json = nlohmann::json;

constexpr char hex_digits[] = "0123456789abcdef";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void append_unicode_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex_digits[(unit >> shift) & 0xf]);
}

Result<std::vector<std::uint8_t>> byte_values(const json& array) {
    if (!array.is_array()) return fail("byte arguments must be an array of byte values");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array.size());
    for (const auto& item : array) {
        // The parser stores integers without a minus sign as unsigned, so this turns away -1, 1.0
        // and "1" as well as 256. One bad item fails the whole array.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
            return fail("byte arguments must be an array of byte values");
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

std::string new_bridge_token() {
    std::array<unsigned char, 32> random{};
    std::ifstream source("/dev/urandom", std::ios::binary);
    if (!source.read(reinterpret_cast<char*>(random.data()), random.size())) {
        // Where the device cannot be read the library's source is the operating
        // system's generator too; it is only slower to reach.
        std::random_device device;
        for (auto& byte : random) byte = static_cast<unsigned char>(device());
    }
    std::string token;
    token.reserve(random.size() * 2);
    for (unsigned char byte : random) {
        token.push_back(hex_digits[byte >> 4]);
        token.push_back(hex_digits[byte & 0xf]);
    }
    return token;
}

bool token_matches(std::string_view expected, std::string_view presented) {
    // Without this an empty expected token would match an empty presented one, as the loop would
    // have nothing to compare.
    if (expected.empty()) return false;
    // Differences are gathered instead of returned at the first one, so the time taken does not
    // tell how many leading characters were right. A length mismatch leaves bits set too: 64 ^ 63
    // = 127.
    unsigned difference = expected.size() ^ presented.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < presented.size() ? presented[i] : '\0';
        difference |= static_cast<unsigned char>(expected[i] ^ other);
    }
    return difference == 0;
}

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool later = i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        if (!letter && !later) return {};
        scheme.push_back(ascii_lower(c));
    }
    return scheme;
}

bool is_app_url(std::string_view url) {
    if (url_scheme(url) != app_scheme) return false;
    const std::string_view rest = url.substr(app_scheme.size());
    constexpr std::string_view authority = "://localhost";
    if (rest.size() < authority.size()) return false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (ascii_lower(rest[i]) != authority[i]) return false;
    }
    const std::string_view after = rest.substr(authority.size());
    // The host name must end here: `://localhost.example` and `://localhost:80` are refused.
    return after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#';
}

Result<BridgeMessage> parse_bridge_message(std::string_view message_json) {
    // With exceptions off, bad JSON yields a discarded value, which is neither an object nor an
    // array.
    const json message = json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return fail("the message is not an object");
    const auto token = message.find("token");
    if (token == message.end() || !token->is_string()) return fail("the message carries no token");
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        return fail("the message names no command");
    }
    // The arguments arrive as JSON text inside a JSON string. Plain ones are only checked for
    // syntax and passed on as that text; with the bytes flag, `[1,255]` is turned into two bytes.
    const auto args = message.find("args");
    if (args == message.end() || !args->is_string()) return fail("the message carries no arguments");
    bool bytes = false;
    if (const auto flag = message.find("bytes"); flag != message.end()) {
        if (!flag->is_boolean()) return fail("the bytes flag of the message is not a boolean");
        bytes = flag->get<bool>();
    }

    BridgeMessage parsed{token->get<std::string>(), command->get<std::string>(), qa::JsonArguments{}};
    const auto& args_text = args->get_ref<const std::string&>();
    if (bytes) {
        const json array = json::parse(args_text, nullptr, false);
        auto values = byte_values(array);
        if (!values) return std::move(values).take_error();
        parsed.arguments = qa::ByteArguments{std::move(*values)};
    } else {
        if (!json::accept(args_text)) return fail("the arguments of the message are not JSON");
        parsed.arguments = qa::JsonArguments{args_text};
    }
    return parsed;
}

Result<BridgeMessage> accept_bridge_message(std::string_view page_url, std::string_view message_json,
                                            std::string_view token) {
    if (!is_app_url(page_url)) return fail("bridge call refused: the page is not the application's own");
    auto message = parse_bridge_message(message_json);
    if (!message) return fail("bridge call refused: " + message.error());
    if (!token_matches(token, message->token)) return fail("bridge call refused: the call carries no valid token");
    return message;
}

Result<std::string> open_url_argument(const qa::Arguments& arguments) {
    const auto* text = std::get_if<qa::JsonArguments>(&arguments);
    if (text == nullptr) return fail("invalid args `url` for command `open_url`: expected an object");
    const json object = json::parse(text->text, nullptr, false);
    if (!object.is_object()) return fail("invalid args `url` for command `open_url`: expected an object");
    const auto url = object.find("url");
    if (url == object.end() || !url->is_string()) {
        return fail("invalid args `url` for command `open_url`: command open_url missing required key url");
    }
    return url->get<std::string>();
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: enough for `*`, linear in practice.
    std::size_t p = 0, t = 0;
    // `star` is the last asterisk met and `resume` the text position where its run ends. On a
    // mismatch the run grows by one character and matching restarts behind it: for `a*c` on `abcc`
    // the asterisk is tried as empty, as `b` and then as `bc`, which fits. A run crosses slashes
    // as well.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool url_in_scope(std::string_view url, std::span<const std::string> scope) {
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return false;
    const std::string normalized = scheme + std::string(url.substr(scheme.size()));
    for (const auto& pattern : scope) {
        if (glob_matches(pattern, normalized)) return true;
    }
    return false;
}

std::string json_string(std::string_view text) {
    // Bytes that are not UTF-8 become U+FFFD; the library's default handling would throw on them.
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded decoded = utf8::decode(text, at);
        const char32_t point = decoded.code_point;
        // One U+FFFD for every byte of a bad sequence, as the literals have always had it.
        at += decoded.valid ? decoded.length : 1;
        switch (point) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Escaped so that the literal can stand inside a script element, which a closing tag
            // in the text would otherwise end. U+2028 and U+2029 count as line ends in older
            // JavaScript strings.
            case '<':
            case '>':
            case 0x2028:
            case 0x2029: append_unicode_escape(out, point); break;
            default:
                if (point < 0x20 || point == 0x7f) {
                    append_unicode_escape(out, point);
                } else {
                    utf8::append(out, point);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string event_batch_json(std::span<const PageEvent> events) {
    // Two outer brackets, and for each event two brackets, four quotes and two commas, which makes
    // 8. The extra eighth leaves room for escapes.
    std::size_t bytes = 2;
    for (const auto& event : events) bytes += event.event.size() + event.payload_json.size() + 8;
    std::string batch;
    batch.reserve(bytes + bytes / 8);
    batch.push_back('[');
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) batch.push_back(',');
        batch.push_back('[');
        // A JavaScript literal of ours is a JSON string too: it uses only the escapes both share.
        batch.append(js_string_literal(events[i].event));
        batch.push_back(',');
        // The payload is encoded as a string, not nested as JSON: `{"a":1}` travels as
        // `"{\"a\":1}"`.
        batch.append(js_string_literal(events[i].payload_json));
        batch.push_back(']');
    }
    batch.push_back(']');
    return batch;
}

std::string event_batch_call_body() {
    // The batch is not part of this text but a named argument, so the script stays the same for
    // each batch. Before the page has defined the function the call does nothing.
    const std::string function = js_string_literal(event_batch_delivery_function);
    return "var receive = window[" + function + "];\nif (typeof receive === 'function') return receive(" +
           std::string(event_batch_argument) + ");";
}

std::string resolved_envelope(std::string_view reply_json) {
    // The reply is spliced in as text, so broken JSON would break the whole envelope; such a reply
    // turns into a rejection. `7` gives `{"ok":true,"value":7}`.
    if (!json::accept(reply_json)) {
        return rejected_envelope(json_string("the command answered a reply that is not JSON"));
    }
    std::string envelope = R"({"ok":true,"value":)";
    envelope.append(reply_json);
    envelope.push_back('}');
    return envelope;
}

std::string rejected_envelope(std::string_view failure_json) {
    if (!json::accept(failure_json)) {
        // A failure text that is not JSON still reaches the page, as a string.
        return R"({"ok":false,"error":)" + json_string(failure_json) + "}";
    }
    std::string envelope = R"({"ok":false,"error":)";
    envelope.append(failure_json);
    envelope.push_back('}');
    return envelope;
}

}  // namespace qa::platform::window
