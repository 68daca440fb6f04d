/*
 * Checks request values before use and words the refusals. The three name checks build on one
 * another: a destination must pass the argument rule, which first applies the path rule, and the
 * first broken rule gives the error. An empty value passes them all.
 */
#include "qa/gateway/argument_names.hpp"

#include <cstdio>

#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {
namespace {

// The ranges are C0, then DEL with C1. They hold for decoded code points, not bytes: 0x85 may be a
// continuation byte of an ordinary letter.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

Error refused(std::string_view field, std::string_view value, std::string_view rule) {
    return fail("invalid " + std::string(field) + " " + quoted_request_value(value) + ": " + std::string(rule));
}

}  // namespace

// Invalid UTF-8 does not count as a control character; the scan steps over it by the decoder's
// length.
bool contains_control_character(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded decoded = utf8::decode(text, at);
        if (decoded.valid && is_control(decoded.code_point)) return true;
        at += decoded.length;
    }
    return false;
}

std::string quoted_request_value(std::string_view value) {
    // Cut first, as every error cuts outside input; the cut's note holds no
    // control character, so escaping after it shows the value's own only.
    const std::string shown = error_input(value);
    std::string quoted = "'";
    for (std::size_t at = 0; at < shown.size();) {
        const utf8::Decoded decoded = utf8::decode(shown, at);
        if (decoded.valid && is_control(decoded.code_point)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(decoded.code_point));
            quoted += escape;
        } else {
            quoted.append(shown, at, decoded.length);
        }
        at += decoded.length;
    }
    return quoted + "'";
}

Result<void> check_path_name(std::string_view field, std::string_view value) {
    if (contains_control_character(value)) return refused(field, value, "must not contain control characters");
    return {};
}

// A leading '-' could make a program read the name as an option.
Result<void> check_argument_name(std::string_view field, std::string_view value) {
    if (auto plain = check_path_name(field, value); !plain) return plain;
    if (value.starts_with('-')) return refused(field, value, "must not begin with '-'");
    return {};
}

Result<void> check_destination_name(std::string_view field, std::string_view value) {
    if (auto argument = check_argument_name(field, value); !argument) return argument;
    for (std::size_t at = 0; at < value.size();) {
        const utf8::Decoded decoded = utf8::decode(value, at);
        if (decoded.valid && is_white_space(decoded.code_point)) {
            return refused(field, value, "must not contain white space");
        }
        at += decoded.length;
    }
    return {};
}

// Unlike the name checks, this accepts a leading '-' and keeps the value itself out of the error
// text.
Result<void> check_argument_value(std::string_view field, std::string_view value) {
    if (contains_control_character(value)) {
        return fail("invalid " + std::string(field) + ": must not contain control characters");
    }
    return {};
}

}  // namespace qa::gateway
