#include "qa/gateway/json_output.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/gateway/output.hpp"
#include "qa/json_bounds.hpp"

namespace qa::gateway {
namespace {

using json = nlohmann::json;

// Walks the output for the parser while telling how far it has read, so that
// a container the parser reports can be placed: the lexer reads nothing past
// an opening bracket before it reports one.
class TrackedChar {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChar() = default;
    TrackedChar(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}

    reference operator*() const { return *at_; }
    TrackedChar& operator++() {
        *read_to_ = ++at_;
        return *this;
    }
    TrackedChar operator++(int) {
        TrackedChar before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChar& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** read_to_ = nullptr;
};

// What an attempt at a bracket came to. An attempt fails or reads the same
// however it was reached: a value's grammar does not depend on what stands
// around it. (Nesting deeper than qa::max_json_depth is the one exception: the
// brackets open where it was refused count as failed, though an inner one
// might read alone. Output that deep is not worth the search.)
enum class Attempt : unsigned char { unknown, fails, reads };

// Reads one value without building it and, on the way, settles every bracket
// that opened a container inside it: a container it closed reads on its own;
// one still open where the reading failed fails at the same place.
class AttemptSettler : public nlohmann::json_sax<json> {
public:
    AttemptSettler(std::string_view text, std::vector<Attempt>& attempts) : text_(text), attempts_(attempts) {}

    // Whether one value reads from `start`; with `whole`, only when nothing
    // but white space follows it.
    bool reads_from(std::size_t start, bool whole) {
        read_to_ = text_.data() + start;
        open_.clear();
        const TrackedChar first(text_.data() + start, &read_to_);
        const TrackedChar last(text_.data() + text_.size(), &read_to_);
        if (json::sax_parse(first, last, this, nlohmann::detail::input_format_t::json, whole)) return true;
        for (std::size_t bracket : open_) attempts_[bracket] = Attempt::fails;
        return false;
    }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return opened(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return closed(); }
    bool start_array(std::size_t) override { return opened(); }
    bool end_array() override { return closed(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool opened() {
        // Values we keep are copied and printed by recursion: none may be deeper than any reader takes.
        if (open_.size() >= static_cast<std::size_t>(max_json_depth)) return false;
        open_.push_back(static_cast<std::size_t>(read_to_ - text_.data()) - 1);
        return true;
    }
    bool closed() {
        attempts_[open_.back()] = Attempt::reads;
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    std::vector<Attempt>& attempts_;
    std::vector<std::size_t> open_;
    const char* read_to_ = nullptr;
};

// The value at the front of `text`, whatever follows it ignored.
json value_from(std::string_view text) {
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

    // Checked before anything is built: most output that is not one value
    // is long log text, and building what it holds only to drop it is dear.
    std::vector<Attempt> attempts(trimmed.size(), Attempt::unknown);
    AttemptSettler settler(trimmed, attempts);
    if (settler.reads_from(0, /*whole=*/true))
        return json::parse(trimmed.begin(), trimmed.end(), nullptr, /*allow_exceptions=*/false);

    // Each attempt starts at the next opening bracket after the previous
    // attempt's start (not after where it failed), so a value nested inside a
    // broken one is still found. An attempt settles the brackets of the
    // containers it met, so no stretch of output is read again from each of
    // its brackets: the reading stays linear in the output's length.
    for (std::size_t start = trimmed.find_first_of("{["); start != std::string_view::npos;
         start = trimmed.find_first_of("{[", start + 1)) {
        if (attempts[start] == Attempt::unknown) settler.reads_from(start, /*whole=*/false);
        if (attempts[start] == Attempt::reads) return value_from(trimmed.substr(start));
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
        case json::value_t::number_unsigned: return found->get<std::uint64_t>();
        case json::value_t::number_integer: {
            auto number = found->get<std::int64_t>();
            if (number < 0) return std::nullopt;
            return static_cast<std::uint64_t>(number);
        }
        case json::value_t::number_float: return non_negative_float(found->get<double>());
        case json::value_t::string: return number_from_text(found->get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

std::optional<std::string> non_blank_text(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string_view text = trim_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace qa::gateway
