/*
 * Checks, mostly through tables, how raw bytes from a command become plain text: terminal
 * sequences go, line ends become single feeds, blank lines and outer blanks drop, and broken UTF-8
 * turns into U+FFFD. The helpers are called directly and no process is started, so a failing row
 * points at text handling alone. Later tests cover smaller jobs: splitting, joining two streams,
 * collecting errors and wording an exit code. Terminal codes are removed by
 * clean_quorvane_output_text, while joined_trimmed_output leaves them in place.
 */
#include "qa/gateway/output.hpp"

#include <gtest/gtest.h>

namespace qa::gateway {
namespace {

// The label names the failure that a broken implementation would show, so it reads as the opposite
// of the rule: "a lone ESC at the end is kept" expects the ESC to be gone.
struct TextCase {
    const char* what_goes_wrong;
    std::string input;
    std::string expected;
};

// Sequences must be removed before the text is split into lines: in "a\x1b[1\r\n2mb" the line
// break sits inside the sequence, and the result is the single line "ab". An ESC that begins no
// bracket sequence goes alone, so "\x1b(Bok" keeps "(Bok". Only ASCII blanks are trimmed here, yet
// a line holding nothing but Unicode blanks still counts as blank.
TEST(CleanQuorvaneOutputText, Table) {
    const std::vector<TextCase> cases = {
        {"colour codes around a word survive", "\x1b[1;32mok\x1b[0m", "ok"},
        {"carriage-return progress is not split into lines", "10%\r20%\r", "10%\n20%"},
        {"CRLF line ends leave empty lines", "one\r\ntwo\r\n", "one\ntwo"},
        {"a lone ESC at the end is kept", "done\x1b", "done"},
        {"an ESC before another character swallows that character", "\x1bXok", "Xok"},
        {"a second ESC cannot begin a sequence", "a\x1b\x1b[31mb", "ab"},
        {"an unterminated sequence leaks its parameters", "keep\x1b[12;3", "keep"},
        {"'@' is not taken as a final byte", "\x1b[@x", "x"},
        {"a line break inside a sequence splits the line", "a\x1b[1\r\n2mb", "ab"},
        {"lines keep their surrounding blanks", "  a  \n\t\n b\t", "a\nb"},
        {"Unicode white space is not trimmed", "\xc2\xa0x\xe3\x80\x80\n\xe2\x80\x83", "x"},
        {"blank-only output is not empty", " \n\r\n\t ", ""},
        {"empty output breaks", "", ""},
        {"a final line feed remains", "last\n", "last"},
        {"non-ASCII text is damaged", "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c", "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c"},
        {"an invalid byte is not replaced",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"a cut-off sequence eats the next character",
         "\xe2\x82"
         "A",
         "\xef\xbf\xbd"
         "A"},
        {"other escapes lose more than the ESC", "\x1b(Bok", "(Bok"},
        {"sequences in the middle of a line split it", "a\x1b[2Kb\x1b[0Gc", "abc"},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the label is what tells a maintainer which row
        // failed.
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(clean_quorvane_output_text(c.input), c.expected);
    }
}

// The number of replacements matters, not just their presence. A valid but truncated start such as
// F0 9F 98 gives one mark, whereas in C0 AF, ED A0 80 and F4 90 80 80 no byte continues a valid
// sequence, giving two, three and four marks.
TEST(Utf8WithReplacements, Table) {
    const std::vector<TextCase> cases = {
        {"valid text is changed", "pl\xc3\xa4in \xf0\x9f\x98\x80", "pl\xc3\xa4in \xf0\x9f\x98\x80"},
        {"a stray continuation byte survives", "a\x80z", "a\xef\xbf\xbdz"},
        {"a truncated sequence gives more than one replacement", "\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"an overlong form is accepted", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate is accepted", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"a code point past U+10FFFF is accepted", "\xf4\x90\x80\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(utf8_with_replacements(c.input), c.expected);
    }
}

TEST(NonEmptyTrimmedLines, DropsBlankLinesAndTrims) {
    EXPECT_EQ(non_empty_trimmed_lines("  a \n\n  \n b\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(non_empty_trimmed_lines("").empty());
}

TEST(NonEmptyString, Table) {
    EXPECT_EQ(non_empty_string(std::nullopt), std::nullopt);
    EXPECT_EQ(non_empty_string(std::optional<std::string>("  ")), std::nullopt);
    EXPECT_EQ(non_empty_string(""), std::nullopt);
    EXPECT_EQ(non_empty_string(std::optional<std::string>(" x y \n")), "x y");
    // Unlike the line cleaner, this trims Unicode white space too: the ideographic space before
    // "id" and the no-break space after it both go.
    EXPECT_EQ(non_empty_string(std::string("\xe3\x80\x80id\xc2\xa0")), "id");
}

TEST(SplitTrimmedNonEmpty, Table) {
    using Pieces = std::vector<std::string_view>;
    // Both the input and the expected pieces are views, which is fine here because they point at
    // string literals that live as long as the program.
    struct Case {
        const char* what;
        std::string_view text;
        char separator;
        Pieces expected;
    };
    const Case cases[] = {
        {"no separator gives the trimmed text", "  one  ", ',', {"one"}},
        {"a blank text gives nothing", " \t ", ',', {}},
        {"an empty text gives nothing", "", ',', {}},
        {"empty and blank pieces are dropped", ",a,, ,b,", ',', {"a", "b"}},
        {"only separators give nothing", ",,,", ',', {}},
        {"Unicode blanks are trimmed", "\xe3\x80\x80x\xc2\xa0. y", '.', {"x", "y"}},
        {"a dotted key path", "a..b", '.', {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(split_trimmed_non_empty(c.text, c.separator), c.expected);
    }
    // A named string is needed because the pieces point into it and must not outlive it. "k1"
    // starts at the first byte, so its view must have the same address as the text.
    const std::string owner = "k1 , k2";
    const auto pieces = split_trimmed_non_empty(owner, ',');
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].data(), owner.data()) << "pieces view into the text";
}

TEST(AppendSourceError, JoinsFailuresInOrder) {
    std::optional<std::string> errors;
    append_source_error(errors, "status failed");
    EXPECT_EQ(errors, "status failed");
    append_source_error(errors, "tokens failed");
    append_source_error(errors, "health failed");
    EXPECT_EQ(errors, "status failed | tokens failed | health failed");
}

TEST(AppendSourceError, EmptyAccumulatedTextGetsNoSeparator) {
    // An accumulator that holds an empty string is treated like one that holds nothing; otherwise
    // the result would begin with " | ".
    std::optional<std::string> errors = std::string();
    append_source_error(errors, "first");
    EXPECT_EQ(errors, "first");
}

}  // namespace
TEST(JoinedTrimmedOutput, Table) {
    struct Case {
        const char* what_goes_wrong;
        std::string_view first;
        std::string_view second;
        std::string expected;
    };
    // A separating feed appears only when both streams still have text after trimming, so " \n"
    // with "err" gives "err" and not "\nerr".
    const Case cases[] = {
        {"both streams are lost", " out \n", "\terr\n", "out\nerr"},
        {"a blank first stream leaves a leading feed", " \n", "err", "err"},
        {"a blank second stream leaves a trailing feed", "out", "\xe3\x80\x80", "out"},
        {"nothing printed is not empty", "", " ", ""},
        {"the order of the streams is swapped", "b", "a", "b\na"},
        {"an invalid byte passes through", "a\xff", "", "a\xef\xbf\xbd"},
        {"terminal codes are cleaned away", "\x1b[1mok\x1b[0m", "", "\x1b[1mok\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(joined_trimmed_output(c.first, c.second), c.expected);
    }
}

TEST(ExitCodeText, CodeOrUnknownAfterASignal) {
    EXPECT_EQ(exit_code_text(0), "0");
    EXPECT_EQ(exit_code_text(127), "127");
    EXPECT_EQ(exit_code_text(-1), "-1");
    // No exit code is a different thing from code -1, which is printed as a number.
    EXPECT_EQ(exit_code_text(std::nullopt), "unknown");
}

}  // namespace qa::gateway
