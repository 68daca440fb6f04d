#include "qa/gateway/json_output.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "qa/gateway/output.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

// Accepts any well-formed value without building it: most attempts at a
// bracket fail, and building trees only to drop them made each failed
// attempt several times dearer.
struct ValueChecker : nlohmann::json_sax<json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// One value read from `text`, with whatever follows it ignored.
std::optional<json> leading_value(std::string_view text) {
    ValueChecker checker;
    if (!json::sax_parse(text.begin(), text.end(), &checker, nlohmann::detail::input_format_t::json,
                         /*strict=*/false))
        return std::nullopt;
    json value;
    nlohmann::detail::json_sax_dom_parser<json> sax(value, /*allow_exceptions=*/false);
    json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/false);
    return value;
}

std::optional<std::uint64_t> non_negative_float(double number) {
    if (!std::isfinite(number) || number < 0.0) return std::nullopt;  // -0.0 passes as zero
    double rounded = std::round(number);
    // 2^64 is exactly representable; anything from there on saturates.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::optional<std::uint64_t> number_from_text(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    std::string kept;
    bool only_digits = true;
    for (char c : trimmed) {
        if (c >= '0' && c <= '9') {
            kept.push_back(c);
        } else if (c == '.') {
            kept.push_back(c);
            only_digits = false;
        }
    }
    if (kept.empty()) return std::nullopt;
    const char* first = kept.data();
    const char* last = kept.data() + kept.size();
    if (only_digits) {
        std::uint64_t number = 0;
        auto [end, ec] = std::from_chars(first, last, number);
        if (ec == std::errc{} && end == last) return number;
    }
    double number = 0;
    auto [end, ec] = std::from_chars(first, last, number, std::chars_format::fixed);
    // Too large for a double reads as infinity, which is not finite: none.
    if (ec != std::errc{} || end != last) return std::nullopt;
    return non_negative_float(number);
}

}  // namespace

Result<json> parse_json_prefix_from_output(std::string_view output) {
    std::string_view trimmed = trim_white_space(output);
    if (trimmed.empty()) return fail("Quorvane command returned empty output");

    json whole = json::parse(trimmed.begin(), trimmed.end(), nullptr, /*allow_exceptions=*/false);
    if (!whole.is_discarded()) return whole;

    // Each attempt starts at the next opening bracket after the previous
    // attempt's start (not after where it failed), so a value nested inside a
    // broken one is still found.
    for (std::size_t start = trimmed.find_first_of("{["); start != std::string_view::npos;
         start = trimmed.find_first_of("{[", start + 1)) {
        if (auto value = leading_value(trimmed.substr(start))) return std::move(*value);
    }
    return fail("failed to parse JSON from Quorvane output");
}

std::optional<std::uint64_t> get_json_u64(const json& value, std::string_view pointer) {
    const json* found = nullptr;
    try {
        json::json_pointer location{std::string(pointer)};
        if (!value.contains(location)) return std::nullopt;
        found = &value.at(location);
    } catch (const json::exception&) {
        return std::nullopt;  // a malformed pointer finds nothing
    }
    switch (found->type()) {
        case json::value_t::number_unsigned:
            return found->get<std::uint64_t>();
        case json::value_t::number_integer: {
            auto number = found->get<std::int64_t>();
            if (number < 0) return std::nullopt;
            return static_cast<std::uint64_t>(number);
        }
        case json::value_t::number_float:
            return non_negative_float(found->get<double>());
        case json::value_t::string:
            return number_from_text(found->get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> non_blank_text(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string_view text = trim_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace qa::gateway
