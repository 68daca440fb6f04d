// UTF-8 for every reader of text from outside: the JSON5 reader, the
// gateway tool's output, the window's script literals. One decoder keeps them
// agreeing on what counts as well-formed (Unicode's table of well-formed
// byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF),
// and nlohmann-json refuses to write a string that is not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qa::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;
// For callers that copy bytes rather than code points.
inline constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct Decoded {
    char32_t code_point;  // U+FFFD when not valid
    // Valid: the bytes of the sequence. Not valid: its maximal subpart (at
    // least 1), the longest prefix that could still have begun a well-formed
    // sequence, so that the byte after it is looked at anew. Stepping by it
    // gives one U+FFFD per maximal subpart, as Unicode recommends and browsers do.
    std::size_t length;
    bool valid;
};

// The sequence that starts at p; p < end.
constexpr Decoded decode(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length;
    char32_t value;
    // The second byte's range is what rules out overlong forms, surrogates
    // and code points above U+10FFFF.
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (end - p <= static_cast<std::ptrdiff_t>(k)) return {replacement_character, k, false};
        const unsigned char byte = p[k];
        const bool fits = k == 1 ? byte >= second_low && byte <= second_high : is_continuation(byte);
        if (!fits) return {replacement_character, k, false};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, length, true};
}

// The sequence that starts at byte `at`; at < text.size().
inline Decoded decode(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return decode(bytes + at, bytes + text.size());
}

// code_point must be a Unicode scalar value (not a surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

inline bool is_well_formed(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const Decoded decoded = decode(p, end);
        if (!decoded.valid) return false;
        p += decoded.length;
    }
    return true;
}

// The one rule for cutting text to a number of bytes (a bounded output, a
// long line, an error that quotes its input): the cut never leaves part of a
// character behind, so what is kept decodes as it did before the cut.

// Bytes at the end of `text` that begin a character whose rest is missing
// (text cut after a number of bytes); 0 when it ends on a whole character.
constexpr std::size_t cut_tail_bytes(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 3 && is_continuation(static_cast<unsigned char>(text[start - 1])))
        --start;
    if (start == 0) return 0;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    if (lead < 0xC0) return 0;
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::size_t present = text.size() - (start - 1);
    return present < needed ? present : 0;
}

// Bytes at the start of `text` that end a character whose beginning is
// missing (text that kept only its last bytes); 0 when it starts on a whole one.
constexpr std::size_t cut_head_bytes(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && n < 3 && is_continuation(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

// The longest beginning of `text` of at most `max_bytes` that ends on a whole character.
constexpr std::string_view whole_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const std::string_view head = text.substr(0, max_bytes);
    return head.substr(0, head.size() - cut_tail_bytes(head));
}

// How much of a bad sequence one U+FFFD stands for. Each caller keeps the
// count its readers have always seen: output shown to the user follows
// Unicode's recommendation, paths in messages give one per bad byte.
enum class Replace { each_maximal_subpart, each_byte };

inline std::string with_replacements(std::string_view text, Replace rule = Replace::each_maximal_subpart) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs of ASCII are copied whole: most text is mostly ASCII.
        std::size_t run = at;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.substr(at, run - at));
        at = run;
        if (at == text.size()) break;
        const Decoded decoded = decode(text, at);
        if (decoded.valid) {
            out.append(text.substr(at, decoded.length));
            at += decoded.length;
        } else {
            out.append(replacement_bytes);
            at += rule == Replace::each_byte ? 1 : decoded.length;
        }
    }
    return out;
}

}  // namespace qa::utf8
