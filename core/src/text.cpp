/*
 * Trims Unicode white space, folds ASCII case and builds the texts of error messages. Trimming
 * decodes whole code points from both ends and stops at the first that is invalid or not white
 * space. The ended_command_failure overloads turn their exit code into text and meet in the one
 * that takes it as a string_view.
 */
#include "qa/text.hpp"

#include "qa/utf8.hpp"

namespace qa {
namespace {

// The code point that ends at `end`, for trimming from the right.
utf8::Decoded decode_backwards(std::string_view s, std::size_t end) {
    constexpr utf8::Decoded invalid{utf8::replacement_character, 1, false};
    // Needs end > 0. The walk back covers at most four bytes, the longest UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && utf8::is_continuation(static_cast<unsigned char>(s[start]))) --start;
    unsigned char lead = static_cast<unsigned char>(s[start]);
    // An ASCII byte counts only when it is the last one; otherwise stray continuation bytes follow
    // it.
    if (lead < 0x80) return start == end - 1 ? utf8::Decoded{lead, 1, true} : invalid;
    utf8::Decoded cp = utf8::decode(s, start);
    // The sequence must end exactly at end: for E3 80 80 (U+3000) the walk stops at E3 and the
    // length 3 fits, while one more 80 behind it makes the result invalid.
    if (cp.valid && start + cp.length == end) return cp;
    return invalid;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        utf8::Decoded cp = utf8::decode(text, begin);
        if (!cp.valid || !is_white_space(cp.code_point)) break;
        begin += cp.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        utf8::Decoded cp = decode_backwards(text, end);
        // Broken bytes end the trimming and stay in the text, as at the front.
        if (!cp.valid || !is_white_space(cp.code_point)) break;
        end -= cp.length;
    }
    return text.substr(begin, end - begin);
}

// Bytes of 0x80 and above pass unchanged, so UTF-8 text stays intact and keeps its length.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = lower_ascii(c);
    return lower;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

std::string error_input(std::string_view text) {
    if (text.size() <= error_input_max_bytes) return std::string(text);
    const std::string_view head = utf8::whole_prefix(text, error_input_max_bytes);
    // Counted from head.size(), since whole_prefix may stop short of the limit to keep a character
    // whole. The suffix comes on top, so the result can exceed error_input_max_bytes.
    return std::string(head) + "\u2026 (" + std::to_string(text.size() - head.size()) + " more bytes)";
}

std::string ended_command_failure(std::string_view what, std::string_view code, std::string_view output,
                                  std::string_view separator) {
    std::string text = std::string(what) + " (exit code: " + std::string(code) + ")";
    const std::string_view shown = trim_white_space(output);
    // Output of nothing but white space adds no separator either.
    if (!shown.empty()) {
        text += separator;
        text += shown;
    }
    return text;
}

std::string ended_command_failure(std::string_view what, long long code, std::string_view output,
                                  std::string_view separator) {
    return ended_command_failure(what, std::to_string(code), output, separator);
}

std::string ended_command_failure(std::string_view what, std::optional<int> code, std::string_view output,
                                  std::string_view separator) {
    return ended_command_failure(what, exit_code_text(code), output, separator);
}

std::string exit_code_text(std::optional<int> exit_code) {
    return exit_code ? std::to_string(*exit_code) : std::string("unknown");
}

}  // namespace qa
