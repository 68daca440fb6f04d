// UTF-8 checks shared by the JSON5 reader and the configuration store: the
// gateway's documents are UTF-8 text, and nlohmann-json refuses to write a
// string that is not, so bad bytes are caught where text comes in.
#pragma once

#include <string>
#include <string_view>

namespace qa::gateway::utf8 {

// Length of the well-formed UTF-8 sequence at p (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above
// U+10FFFF), with its code point in cp; 0 when the bytes are not one.
inline int decode(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char lead = *p;
    int length;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length) return 0;
    if (p[1] < second_min || p[1] > second_max) return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return length;
}

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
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
        char32_t cp;
        const int length = decode(p, end, cp);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// The text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD, for paths shown to the user.
inline std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        char32_t cp;
        const int length = decode(p, end, cp);
        if (length == 0) {
            append(out, 0xFFFD);
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
            p += length;
        }
    }
    return out;
}

}  // namespace qa::gateway::utf8
