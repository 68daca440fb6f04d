/*
 * Pins down how UTF-8 is decoded, encoded, validated, repaired and cut. Decoding reports a
 * validity flag, a code point and the number of bytes to step over, and the other tests rest on
 * the same idea of where a broken sequence ends. Encoding is checked by decoding its result again,
 * and repaired text must pass the validity check. The cutting tests hold the prefix and tail
 * functions to the same answer for the same cut.
 */
#include "qa/utf8.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qa::utf8 {
namespace {

// Three bytes long (EF BF BD), which is the step the counting loops further down use.
const std::string fffd(replacement_bytes);

std::string times(std::size_t count, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(Utf8Decode, Table) {
    struct Case {
        const char* what_goes_wrong;
        std::string bytes;
        bool valid;
        char32_t code_point;  // U+FFFD for the invalid ones
        std::size_t length;   // the invalid ones: their maximal subpart
    };
    // For bad input the length is the longest start that could still have become a character, and
    // at least one byte. E2 82 could go on, so it counts 2; E0 80 could not, since E0 needs A0 or
    // above next, so only the E0 is taken. The byte that breaks a sequence is never consumed: in
    // E2 82 41 the "A" remains to be read.
    const std::vector<Case> cases = {
        {"ASCII is not one byte", "A", true, 0x41, 1},
        {"NUL is refused", std::string(1, '\0'), true, 0, 1},
        {"a two-byte form is misread", "\xC3\xA9", true, 0xE9, 2},
        {"a three-byte form is misread", "\xE4\xB8\x96", true, 0x4E16, 3},
        {"a four-byte form is misread", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"the last code point is refused", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"the edge below the surrogates is refused", "\xED\x9F\xBF", true, 0xD7FF, 3},
        {"the edge above the surrogates is refused", "\xEE\x80\x80", true, 0xE000, 3},
        {"only the first sequence is read", "\xC3\xA9\xC3\xA9", true, 0xE9, 2},
        {"a two-byte overlong form is taken", "\xC0\xAF", false, 0xFFFD, 1},
        {"a C1 lead is taken", "\xC1\xBF", false, 0xFFFD, 1},
        {"a three-byte overlong form is taken", "\xE0\x80\xAF", false, 0xFFFD, 1},
        {"a four-byte overlong form is taken", "\xF0\x80\x80\xAF", false, 0xFFFD, 1},
        {"a high surrogate is taken", "\xED\xA0\x80", false, 0xFFFD, 1},
        {"a low surrogate is taken", "\xED\xBF\xBF", false, 0xFFFD, 1},
        {"U+110000 is taken", "\xF4\x90\x80\x80", false, 0xFFFD, 1},
        {"a lead above F4 is taken", "\xF5\x80\x80\x80", false, 0xFFFD, 1},
        {"FF is taken", "\xFF", false, 0xFFFD, 1},
        {"a stray continuation byte is taken", "\x80", false, 0xFFFD, 1},
        {"a two-byte form cut short is taken", "\xC3", false, 0xFFFD, 1},
        {"a three-byte form cut after two is taken", "\xE2\x82", false, 0xFFFD, 2},
        {"a four-byte form cut after three is taken", "\xF0\x9F\x98", false, 0xFFFD, 3},
        {"a cut-off sequence swallows the next character",
         "\xE2\x82"
         "A",
         false, 0xFFFD, 2},
        {"a cut-off sequence swallows the next lead", "\xF0\x9F\xC3\xA9", false, 0xFFFD, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        const Decoded decoded = decode(c.bytes, 0);
        EXPECT_EQ(decoded.valid, c.valid);
        EXPECT_EQ(decoded.code_point, c.code_point);
        EXPECT_EQ(decoded.length, c.length);
        // A bad sequence at the start makes the whole text ill-formed, even where good characters
        // follow it.
        if (!c.valid) {
            EXPECT_FALSE(is_well_formed(c.bytes));
        }
    }
}

TEST(Utf8Decode, ReadsFromTheMiddleOfATextWithoutPassingItsEnd) {
    const std::string text = "a\xE4\xB8\x96\xE4\xB8";
    EXPECT_EQ(decode(text, 1).code_point, 0x4E16u);
    // The sequence at offset 4 announces three bytes but the text holds six in all, so two are
    // left. The length of 2 leads exactly to the end, and a caller adding it to its position does
    // not run past the text.
    const Decoded cut = decode(text, 4);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.length, 2u);
}

TEST(Utf8Append, Table) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    // The rows sit on both sides of each change in length: 7F and 80, 7FF and 800, FFFF and 10000,
    // together with the first and last code points.
    const std::vector<Case> cases = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.code_point));
        // The leading "x" shows that the bytes are added after existing text and do not replace
        // it.
        std::string out = "x";
        append(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes);
        const Decoded back = decode(c.bytes, 0);
        // For the U+FFFD row the flag matters: a replacement character really present in a text
        // decodes as valid, so the code point alone cannot tell it from a failure.
        EXPECT_TRUE(back.valid);
        EXPECT_EQ(back.code_point, c.code_point);
    }
}

TEST(Utf8IsWellFormed, Table) {
    EXPECT_TRUE(is_well_formed(""));
    EXPECT_TRUE(is_well_formed("plain ASCII"));
    EXPECT_TRUE(is_well_formed("h\xC3\xA9llo \xE4\xB8\x96 \xF0\x9F\x98\x80"));
    // The fault is in the last two bytes, so a check that stops early, or that skips a sequence
    // cut off by the end, would pass this text.
    EXPECT_FALSE(is_well_formed("ok until the end \xE4\xB8"));
    EXPECT_FALSE(is_well_formed("\xC0\x80 overlong NUL"));
    EXPECT_FALSE(is_well_formed("a \xED\xA0\x80 surrogate"));
    EXPECT_FALSE(is_well_formed("past the last code point \xF4\x90\x80\x80"));
}

TEST(Utf8WithReplacements, Table) {
    struct Case {
        const char* what_goes_wrong;
        std::string bytes;
        std::size_t per_maximal_subpart;  // U+FFFD count, one per maximal subpart
        std::size_t per_byte;             // U+FFFD count, one per bad byte
    };
    // The two counts differ only where a cut-off sequence had a plausible start: F0 9F 98 gives 1
    // or 3. Overlong forms, surrogates and values past the last code point fail at their second
    // byte, so each of their bytes stands alone and both counts agree.
    const std::vector<Case> cases = {
        {"valid text gets replacements", "ok \xC3\xA9 \xF0\x9F\x98\x80", 0, 0},
        {"a lone bad byte is kept", "\xFF", 1, 1},
        {"a truncated four-byte form counts each byte", "\xF0\x9F\x98", 1, 3},
        {"a truncated three-byte form counts each byte", "\xE2\x82", 1, 2},
        {"a truncated form before ASCII counts each byte",
         "\xE2\x82"
         "A",
         1, 2},
        {"two truncated forms in a row count as one", "\xE2\x82\xE2\x82", 2, 4},
        {"an overlong form counts as one", "\xC0\xAF", 2, 2},
        {"a surrogate counts as one", "\xED\xA0\x80", 3, 3},
        {"a code point past U+10FFFF counts as one", "\xF4\x90\x80\x80", 4, 4},
        {"a lead above F4 counts as one", "\xF8\x88\x80\x80\x80", 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        const std::string maximal = with_replacements(c.bytes);
        const std::string each = with_replacements(c.bytes, Replace::each_byte);
        EXPECT_TRUE(is_well_formed(maximal));
        EXPECT_TRUE(is_well_formed(each));
        std::size_t count_maximal = 0, count_each = 0;
        // Stepping on by the three bytes of the match counts replacements that touch each other
        // once each, with no overlap.
        for (auto at = maximal.find(fffd); at != std::string::npos; at = maximal.find(fffd, at + 3)) ++count_maximal;
        for (auto at = each.find(fffd); at != std::string::npos; at = each.find(fffd, at + 3)) ++count_each;
        EXPECT_EQ(count_maximal, c.per_maximal_subpart);
        EXPECT_EQ(count_each, c.per_byte);
    }
    // The literal is split because a hex escape takes in all hex digits after it: written
    // together, \x82 and "b" would be read as a single escape.
    EXPECT_EQ(with_replacements("a\xE2\x82"
                                "b\xFF"
                                "c"),
              "a" + fffd + "b" + fffd + "c");
    EXPECT_EQ(with_replacements("a\xE2\x82"
                                "b",
                                Replace::each_byte),
              "a" + times(2, fffd) + "b");
}

// Text cut to a number of bytes (a bounded output, a long line, an error
// quoting its input) never keeps part of a character.
TEST(Utf8Cut, KeepsWholeCharactersOnly) {
    const std::string world = "\xE4\xB8\x96";  // one three-byte character
    const std::string smile = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string prefix;
    };
    // The limit is in bytes, and a character that does not fit is dropped whole. Two smiles cut to
    // 7 bytes keep 4, because only 3 bytes of the second would fit. Stray continuation bytes
    // belong to no character, so the cut may fall between them.
    for (const Case& c : {
             Case{"abc", 5, "abc"},
             Case{"abc", 2, "ab"},
             Case{"ab" + world, 3, "ab"},
             Case{"ab" + world, 4, "ab"},
             Case{"ab" + world, 5, "ab" + world},
             Case{smile + smile, 7, smile},
             Case{"a" + world, 0, ""},
             // Bytes that were never a whole character are cut like any others.
             Case{"a\x80\x80"
                  "b",
                  2, "a\x80"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.max_bytes));
        EXPECT_EQ(whole_prefix(c.text, c.max_bytes), c.prefix);
        // The tail count is taken on text already cut, and must equal what the prefix function
        // dropped. For "ab" and the three-byte character cut to 4, that is 4 - 2 = 2. The minimum
        // covers limits beyond the text's end, where nothing is dropped.
        EXPECT_EQ(cut_tail_bytes(c.text.substr(0, c.max_bytes)),
                  std::min(c.text.size(), c.max_bytes) - c.prefix.size());
    }
    // A text that kept its end: the bytes of a character whose beginning went.
    EXPECT_EQ(cut_head_bytes(world.substr(1) + "ab"), 2u);
    // The count may cover the entire text, when all that remains is the end of one character.
    EXPECT_EQ(cut_head_bytes(smile.substr(1)), 3u);
    // A text that begins with a lead byte has lost nothing at its front, so nothing is to be
    // skipped.
    EXPECT_EQ(cut_head_bytes(world + "ab"), 0u);
    EXPECT_EQ(cut_head_bytes(""), 0u);
}

}  // namespace
}  // namespace qa::utf8
