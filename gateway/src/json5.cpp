/*
 * Turns JSON5 text into a nlohmann-json value, or into an error that names the line and column of
 * the failure. A recursive descent parser walks one cursor over the bytes: the value reader picks
 * a reader by the first byte, and the object and array readers call it again for what they
 * contain. Readers return false once an error has been recorded, and callers pass that false
 * straight up, so parsing stops at the first problem. The character tests in front of the parser
 * decide what counts as space, line end or part of a name. Numbers stay integers while they fit 64
 * bits and become doubles otherwise.
 */
#include "qa/gateway/json5.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json5_unicode_tables.hpp"
#include "qa/json_bounds.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {
namespace {

using nlohmann::json;
using Byte = unsigned char;

// The table must be sorted by first and its ranges must not overlap, because only one range is
// tested. The search finds the first range that starts after cp, so the one before it is the only
// candidate. With ranges 10-20 and 30-40, 25 lands on the second, steps back to 10-20 and fails
// because 25 is above 20.
template <std::size_t N>
bool in_table(char32_t cp, const json5_unicode::CodePointRange (&table)[N]) {
    auto after = std::upper_bound(std::begin(table), std::end(table), cp,
                                  [](char32_t c, const json5_unicode::CodePointRange& r) { return c < r.first; });
    // A cp below the first range has no predecessor, so begin is ruled out before std::prev is
    // used. The last value of a range belongs to it.
    return after != std::begin(table) && cp <= std::prev(after)->last;
}

bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit, so callers test the sign before they
// use the value.
int hex_value(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_name_start(Byte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }

bool is_ascii_name_part(Byte c) { return is_ascii_name_start(c) || is_digit(c); }

bool is_line_terminator(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029; }

bool is_space(char32_t cp) {
    switch (cp) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0xA0:
        case 0xFEFF:
        case 0x2028:
        case 0x2029: return true;
        // ASCII has been settled by the cases above, so the table is searched only for code points
        // beyond it.
        default: return cp > 0x7F && in_table(cp, json5_unicode::space_separators);
    }
}

bool is_name_start(char32_t cp) {
    if (cp < 0x80) return is_ascii_name_start(static_cast<Byte>(cp));
    return in_table(cp, json5_unicode::letters);
}

bool is_name_part(char32_t cp) {
    if (cp < 0x80) return is_ascii_name_part(static_cast<Byte>(cp));
    return cp == 0x200C || cp == 0x200D || in_table(cp, json5_unicode::letters) ||
           in_table(cp, json5_unicode::name_marks);
}

// At least four digits are printed, and more when needed: a line feed gives U+000A, an emoji
// U+1F600. Even eight digits with the prefix and the final zero take 11 of the 16 bytes.
std::string code_point_name(char32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
    return buffer;
}

// A process that switched to a locale with a decimal comma must still read
// "1.5" as one and a half.
locale_t c_locale() {
    // Created once, on the first call, and kept for the life of the process, so number parsing
    // does not allocate a locale each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Takes the digits without their sign, which the caller applies to the result. A leading '+' would
// not be accepted by from_chars.
double decimal_to_double(const Byte* first, const Byte* last) {
    double value = 0;
    auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(first), reinterpret_cast<const char*>(last), value,
                                     std::chars_format::general);
    // Both tests are needed: from_chars also reports success when it stops early, and then value
    // would cover only part of the text.
    if (ec == std::errc() && end == reinterpret_cast<const char*>(last)) return value;
    // from_chars leaves the value alone when it is out of range; strtod gives
    // infinity on overflow and zero or a subnormal on underflow, as JSON5 (and
    // nlohmann-json, for underflow) expect.
    std::string copy(first, last);
    // strtod_l needs a terminating zero, which the source text does not have after the number,
    // hence the copy. 1e400 arrives here and becomes infinity.
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

// Holds pointers into the caller's text, which must outlive the parser. A reader that succeeds
// leaves p_ just past what it read; after a failure the position no longer matters, because
// nothing resumes. The cursor is never rewound to the start, so one Parser serves one run.
class Parser {
public:
    explicit Parser(std::string_view text)
        : begin_(reinterpret_cast<const Byte*>(text.data())), p_(begin_), end_(begin_ + text.size()) {}

    Result<json> run() {
        json out;
        // The order matters: space and comments may stand on both sides of the value, and the
        // second skip has to come before the test for the end. Empty text passes the first skip
        // and fails in value().
        if (skip_space() && value(out) && skip_space()) {
            if (p_ == end_) return Result<json>(std::move(out));
            // The returned false is not needed here, since control falls through to the error
            // return below.
            fail(p_, "unexpected " + describe(p_) + " after the value");
        }
        // The qualifier is required, because the member fail() hides the namespace function of the
        // same name.
        return qa::fail(message());
    }

private:
    // Records where and why, and returns false so that a reader can fail in a single return
    // statement. The position may lie before p_, for example at the opening quote of an
    // unterminated string.
    bool fail(const Byte* at, std::string what) {
        error_at_ = at;
        error_ = std::move(what);
        return false;
    }

    // Describes the byte at p_, so it must be called before the cursor moves past the offending
    // character.
    bool expected(const std::string& what) { return fail(p_, "expected " + what + ", found " + describe(p_)); }

    // Printable ASCII is quoted as it is. Control characters and other code points are named by
    // number, so a tab reads U+0009 and cannot disturb the message, and a malformed byte is shown
    // in hexadecimal.
    std::string describe(const Byte* at) const {
        if (at >= end_) return "end of input";
        if (*at >= 0x20 && *at < 0x7F) return std::string("'") + static_cast<char>(*at) + "'";
        const utf8::Decoded decoded = utf8::decode(at, end_);
        if (!decoded.valid) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "invalid UTF-8 byte 0x%02X", *at);
            return buffer;
        }
        return code_point_name(decoded.code_point);
    }

    // Line and column are only needed for a failure, so they are counted
    // afterwards instead of being tracked on every character.
    std::string message() const {
        std::size_t line = 1, column = 1;
        for (const Byte* q = begin_; q < error_at_;) {
            const utf8::Decoded decoded = utf8::decode(q, end_);
            const char32_t cp = decoded.code_point;
            q += decoded.valid ? decoded.length : 1;
            // CR LF is a single line end: the CR is passed over and the LF that follows does the
            // counting. A lone CR counts by itself.
            if (cp == '\r' && q < error_at_ && *q == '\n') continue;
            if (is_line_terminator(cp)) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return "JSON5 parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
               error_;
    }

    // Returns true at the first byte that is neither space nor comment, and also at the end of
    // input, so callers must still compare p_ with end_. False means a malformed comment or
    // invalid UTF-8.
    bool skip_space() {
        while (p_ < end_) {
            const Byte c = *p_;
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') {
                ++p_;
            } else if (c == '/') {
                if (!skip_comment()) return false;
            } else if (c < 0x80) {
                return true;
            } else {
                const utf8::Decoded decoded = utf8::decode(p_, end_);
                if (!decoded.valid) return fail(p_, "unexpected " + describe(p_));
                if (!is_space(decoded.code_point)) return true;
                p_ += decoded.length;
            }
        }
        return true;
    }

    bool skip_comment() {
        const Byte* start = p_;
        if (end_ - p_ < 2 || (p_[1] != '/' && p_[1] != '*')) return fail(p_, "unexpected '/'");
        const bool block = p_[1] == '*';
        p_ += 2;
        while (p_ < end_) {
            if (block && *p_ == '*' && p_ + 1 < end_ && p_[1] == '/') {
                p_ += 2;
                return true;
            }
            if (*p_ < 0x80) {
                // The line end is left in place for skip_space() to consume. A line comment may
                // also end with the input, while a block comment may not.
                if (!block && (*p_ == '\n' || *p_ == '\r')) return true;
                ++p_;
                continue;
            }
            const utf8::Decoded decoded = utf8::decode(p_, end_);
            if (!decoded.valid) return fail(p_, "unexpected " + describe(p_) + " in a comment");
            if (!block && is_line_terminator(decoded.code_point)) return true;
            p_ += decoded.length;
        }
        if (block) return fail(start, "unterminated block comment");
        return true;
    }

    // Expects space to be skipped already. The first byte alone decides which reader runs, so each
    // reader may rely on *p_ being readable.
    bool value(json& out) {
        if (p_ >= end_) return fail(p_, "unexpected end of input");
        switch (*p_) {
            case '{': return object(out);
            case '[': return array(out);
            case '"':
            case '\'': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case '+':
            case '-':
            case '.':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': return number(out);
            default:
                if (is_ascii_name_start(*p_)) return literal(out);
                return fail(p_, "unexpected " + describe(p_));
        }
    }

    // Takes the longest run of name characters before comparing, so "nullx" is reported as one
    // unknown word and not as null followed by an x.
    bool literal(json& out) {
        const Byte* start = p_;
        while (p_ < end_ && is_ascii_name_part(*p_)) ++p_;
        const std::string_view word(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        if (word == "true") {
            out = true;
        } else if (word == "false") {
            out = false;
        } else if (word == "null") {
            out = nullptr;
        } else if (word == "Infinity") {
            out = std::numeric_limits<double>::infinity();
        } else if (word == "NaN") {
            out = std::numeric_limits<double>::quiet_NaN();
        } else {
            // The word is cut to 40 bytes to keep the message short. It holds only ASCII, so the
            // cut cannot split a character.
            return fail(start, "unknown word '" + std::string(word.substr(0, 40)) + "' (a text value needs quotes)");
        }
        return true;
    }

    // Counts the containers that are open, and so limits the recursion through value(). The depth
    // goes back down only when a container closes; a failure ends the whole parse, so nothing has
    // to be restored there.
    bool enter(const Byte* at) {
        if (++depth_ > max_json_depth) return fail(at, too_deep_text());
        return true;
    }

    bool object(json& out) {
        if (!enter(p_)) return false;
        ++p_;
        out = json::object();
        auto& members = *out.get_ptr<json::object_t*>();
        std::string key;
        if (!skip_space()) return false;
        while (true) {
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                --depth_;
                return true;
            }
            // The key has been moved from after the first member, and string() and member_name()
            // only append, so it must be emptied each time.
            key.clear();
            if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
                if (!string(key)) return false;
            } else if (!member_name(key)) {
                return false;
            }
            if (!skip_space()) return false;
            if (p_ >= end_ || *p_ != ':') return expected("':' after the member name");
            ++p_;
            if (!skip_space()) return false;
            // A repeated name lands on the same slot, so the last value wins.
            if (!value(members[std::move(key)])) return false;
            if (!skip_space()) return false;
            // After a comma the loop returns to the test for '}', which is how a trailing comma is
            // accepted. In "{,}" the member name is missing and the parse fails.
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                if (!skip_space()) return false;
            } else if (p_ >= end_ || *p_ != '}') {
                return expected("',' or '}'");
            }
        }
    }

    bool array(json& out) {
        if (!enter(p_)) return false;
        ++p_;
        out = json::array();
        auto& elements = *out.get_ptr<json::array_t*>();
        if (!skip_space()) return false;
        while (true) {
            // Tested before each element, so "[]" and "[1,]" both close here. In "[1,,2]" the
            // second comma reaches value() and is rejected.
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                --depth_;
                return true;
            }
            // The vector does not change while the element is read, so the
            // reference stays valid.
            if (!value(elements.emplace_back())) return false;
            if (!skip_space()) return false;
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                if (!skip_space()) return false;
            } else if (p_ >= end_ || *p_ != ']') {
                return expected("',' or ']'");
            }
        }
    }

    // Leaves the cursor alone, so the caller advances once it has accepted the value. "00e9"
    // builds up as 0, 0, 0xE, 0xE9. On failure out may hold a partial value.
    bool hex4(const Byte* at, char32_t& out) const {
        if (end_ - at < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(at[i]);
            if (digit < 0) return false;
            out = (out << 4) | static_cast<char32_t>(digit);
        }
        return true;
    }

    // An ES5 IdentifierName: letters, '$', '_' and \uXXXX escapes of them,
    // then also digits, combining marks, connector punctuation, ZWNJ and ZWJ.
    bool member_name(std::string& out) {
        const Byte* start = p_;
        while (p_ < end_) {
            // Digits and marks are allowed only after the first character. Comparing with start
            // works for all three forms, because each of them moves p_.
            const bool first = p_ == start;
            const Byte c = *p_;
            if (c < 0x80 && c != '\\') {
                // Any other ASCII character ends the name without an error here. In "a-b" the name
                // is "a", and object() then reports the missing colon.
                if (!(first ? is_ascii_name_start(c) : is_ascii_name_part(c))) break;
                const Byte* run = p_++;
                while (p_ < end_ && is_ascii_name_part(*p_)) ++p_;
                out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
                continue;
            }
            char32_t cp;
            if (c == '\\') {
                if (end_ - p_ < 2 || p_[1] != 'u' || !hex4(p_ + 2, cp)) {
                    return fail(p_, "a member name allows only \\uXXXX escapes");
                }
                if (!(first ? is_name_start(cp) : is_name_part(cp))) {
                    return fail(p_, "escaped character " + code_point_name(cp) + " cannot appear in a member name");
                }
                utf8::append(out, cp);
                // The backslash, the u and four digits.
                p_ += 6;
                continue;
            }
            const utf8::Decoded decoded = utf8::decode(p_, end_);
            if (!decoded.valid) return fail(p_, "unexpected " + describe(p_));
            if (!(first ? is_name_start(decoded.code_point) : is_name_part(decoded.code_point))) break;
            out.append(reinterpret_cast<const char*>(p_), decoded.length);
            p_ += decoded.length;
        }
        if (p_ == start) return expected("a member name");
        return true;
    }

    // Called with p_ on the opening quote, and appends to out without clearing it. Stretches
    // without escapes are copied as whole runs, and only a backslash leaves the inner loop to
    // continue the string.
    bool string(std::string& out) {
        const Byte* open = p_;
        const Byte quote = *p_++;
        while (true) {
            const Byte* run = p_;
            while (p_ < end_) {
                const Byte c = *p_;
                if (c < 0x80) {
                    // Only the quote that opened the string closes it, so the other kind may
                    // appear inside unescaped.
                    if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
                    ++p_;
                } else {
                    // U+2028 and U+2029 may stand unescaped in a JSON5 string.
                    const utf8::Decoded decoded = utf8::decode(p_, end_);
                    if (!decoded.valid) {
                        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
                        return fail(p_, "unexpected " + describe(p_) + " in a string");
                    }
                    p_ += decoded.length;
                }
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ >= end_) return fail(open, "unterminated string");
            if (*p_ == quote) {
                ++p_;
                return true;
            }
            if (*p_ != '\\') return fail(p_, "line break inside a string (write it as \\n)");
            if (!escape(out)) return false;
        }
    }

    // Enters with p_ on the backslash and keeps that place in at, so most errors point to the
    // start of the escape. Each successful path must move p_ past the whole sequence, since
    // string() starts its next run there.
    bool escape(std::string& out) {
        const Byte* at = p_++;
        if (p_ >= end_) return fail(at, "unterminated string");
        const Byte c = *p_;
        char simple = 0;
        switch (c) {
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'v': simple = '\v'; break;
            case '0':
                if (p_ + 1 < end_ && is_digit(p_[1])) return fail(at, "\\0 must not be followed by a digit");
                out.push_back('\0');
                ++p_;
                return true;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': return fail(at, "digits cannot be escaped (octal escapes are not allowed)");
            case 'x': {
                const int high = p_ + 1 < end_ ? hex_value(p_[1]) : -1;
                const int low = p_ + 2 < end_ ? hex_value(p_[2]) : -1;
                if (high < 0 || low < 0) return fail(at, "\\x must be followed by two hexadecimal digits");
                // The two digits give a code point, not a raw byte: \xE9 adds the two UTF-8 bytes
                // of U+00E9, which keeps the result valid UTF-8.
                utf8::append(out, static_cast<char32_t>(high * 16 + low));
                p_ += 3;
                return true;
            }
            case 'u': return unicode_escape(at, out);
            // An escaped line break continues the string on the next line and adds nothing to it.
            // CR LF is consumed as one break.
            case '\n': ++p_; return true;
            case '\r':
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
                return true;
            default: break;
        }
        if (simple) {
            out.push_back(simple);
            ++p_;
            return true;
        }
        // Any other character stands for itself; a backslash before U+2028
        // or U+2029 continues the line like one before a line feed.
        const utf8::Decoded decoded = utf8::decode(p_, end_);
        if (!decoded.valid) return fail(p_, "unexpected " + describe(p_) + " in a string");
        if (decoded.code_point != 0x2028 && decoded.code_point != 0x2029) {
            out.append(reinterpret_cast<const char*>(p_), decoded.length);
        }
        p_ += decoded.length;
        return true;
    }

    // Starts with p_ on the u. Code points above U+FFFF are written as two escapes, a high
    // surrogate and then a low one. A half without its partner is refused, because it has no valid
    // UTF-8 form.
    bool unicode_escape(const Byte* at, std::string& out) {
        char32_t unit;
        if (!hex4(p_ + 1, unit)) return fail(at, "\\u must be followed by four hexadecimal digits");
        p_ += 5;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(at, "lone UTF-16 surrogate " + code_point_name(unit));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low;
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                return fail(at, "lone UTF-16 surrogate " + code_point_name(unit));
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            p_ += 6;
        }
        utf8::append(out, unit);
        return true;
    }

    // A number must not run straight into a name or another digit ("1a", "0x").
    bool touches_word() const {
        if (p_ >= end_) return false;
        if (*p_ < 0x80) return is_ascii_name_part(*p_) || *p_ == '\\';
        const utf8::Decoded decoded = utf8::decode(p_, end_);
        // Malformed UTF-8 does not count as touching, so the skip after the number reports the bad
        // byte itself.
        return decoded.valid && is_name_part(decoded.code_point);
    }

    // The sign is taken off first and applied last, so the digit loops and the conversions see
    // only a magnitude. A sign with nothing usable behind it, as in "-" or "+ 1", fails as an
    // invalid number.
    bool number(json& out) {
        const Byte* start = p_;
        bool negative = false;
        if (*p_ == '+' || *p_ == '-') {
            negative = *p_ == '-';
            ++p_;
        }
        if (p_ < end_ && is_ascii_name_start(*p_)) {
            const Byte* word = p_;
            while (p_ < end_ && is_ascii_name_part(*p_)) ++p_;
            const std::string_view name(reinterpret_cast<const char*>(word), static_cast<std::size_t>(p_ - word));
            if (name == "Infinity") {
                out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
                return true;
            }
            if (name == "NaN") {
                out = std::numeric_limits<double>::quiet_NaN();
                return true;
            }
            return fail(start, "invalid number");
        }
        // Must come before the check for leading zeros, which concerns decimal digits only.
        if (end_ - p_ >= 2 && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) return hex_number(start, negative, out);

        const Byte* digits = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        const Byte* integer_end = p_;
        bool integral = true;
        bool fraction_digits = false;
        // A single zero is fine, so "0" and "0.5" pass while "01" and "00" fail.
        if (integer_end - digits > 1 && *digits == '0') return fail(start, "leading zeros are not allowed in a number");
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            const Byte* fraction = p_;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            fraction_digits = p_ != fraction;
        }
        // Digits are needed on at least one side of the point: "5." and ".5" pass, "." does not.
        if (integer_end == digits && !fraction_digits) return fail(start, "invalid number");
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            // A point or an exponent makes the value a double even when it is whole, so 1e3 is
            // stored as 1000.0 and not as an integer.
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const Byte* exponent = p_;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            if (p_ == exponent) return fail(start, "invalid number (exponent without digits)");
        }
        if (touches_word()) return fail(start, "invalid number");

        if (integral) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const Byte* q = digits; q < integer_end && fits; ++q) {
                const unsigned digit = *q - '0';
                // Tests before multiplying, so the arithmetic cannot wrap. With
                // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit
                // maximum and passes, while a 6 does not fit.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fits = false;
                } else {
                    magnitude = magnitude * 10 + digit;
                }
            }
            if (fits && integer_to_json(magnitude, negative, out)) return true;
        }
        // Reached by fractions, exponents and integers outside the 64-bit ranges, which lose
        // precision here but are not rejected.
        const double magnitude = decimal_to_double(digits, p_);
        out = negative ? -magnitude : magnitude;
        return true;
    }

    // Non-negative integers are unsigned and negative ones signed, as
    // nlohmann-json reads them; false when the value does not fit.
    static bool integer_to_json(std::uint64_t magnitude, bool negative, json& out) {
        if (!negative) {
            out = static_cast<json::number_unsigned_t>(magnitude);
            return true;
        }
        constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
        if (magnitude > most_negative) return false;
        // The lowest value is handled apart because its magnitude, 2^63, has no positive signed
        // counterpart to negate. -9223372036854775808 stays an integer; one lower becomes a
        // double.
        out = magnitude == most_negative ? std::numeric_limits<json::number_integer_t>::min()
                                         : -static_cast<json::number_integer_t>(magnitude);
        return true;
    }

    bool hex_number(const Byte* start, bool negative, json& out) {
        p_ += 2;
        const Byte* digits = p_;
        std::uint64_t magnitude = 0;
        bool fits = true;
        while (p_ < end_ && hex_value(*p_) >= 0) {
            // If the top four bits are in use, the next shift would push them out. Leading zeros
            // do not count against the limit, so only the significant digits are limited to 16.
            if (magnitude >> 60) fits = false;
            magnitude = (magnitude << 4) | static_cast<unsigned>(hex_value(*p_));
            ++p_;
        }
        if (p_ == digits || touches_word()) return fail(start, "invalid hexadecimal number");
        if (fits && integer_to_json(magnitude, negative, out)) return true;
        // from_chars does not touch value when the number is out of range, so infinity is what
        // remains for a number too large for a double. It is given the digits without the 0x,
        // which its hexadecimal format does not accept.
        double value = std::numeric_limits<double>::infinity();
        (void)std::from_chars(reinterpret_cast<const char*>(digits), reinterpret_cast<const char*>(p_), value,
                              std::chars_format::hex);
        out = negative ? -value : value;
        return true;
    }

    // Kept only so that message() can count lines from the start of the text.
    const Byte* begin_;
    const Byte* p_;
    const Byte* end_;
    int depth_ = 0;
    const Byte* error_at_ = nullptr;
    std::string error_;
};

}  // namespace

// The result owns its strings, so text need only stay alive during the call.
Result<json> parse_json5(std::string_view text) { return Parser(text).run(); }

}  // namespace qa::gateway
