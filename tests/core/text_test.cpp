/*
 * Checks the small text helpers that shape what users read: trimming, ASCII case folding, quoting
 * bad input in errors, and wording a failed command. The tests are mostly tables whose loops
 * compare each row and name it on failure, so one bad row does not hide the rest. The expected
 * strings are byte sequences, which lets broken UTF-8 stand beside valid text.
 */
#include "qa/text.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qa {
namespace {

TEST(TrimWhiteSpace, Table) {
    struct Case {
        const char* what;
        std::string text;
        std::string trimmed;
    };
    // White space is recognised by decoded character, not by byte: U+00A0 and U+3000 go, while
    // bytes that decode to nothing stop the trimming. In "x\x80 " the blank is removed and the
    // stray 0x80 then stands as the end.
    const Case cases[] = {
        {"ASCII blanks on both ends", " \t\r\n\v\fa b\n", "a b"},
        {"Unicode spaces on both ends", "\xc2\xa0\xe3\x80\x80x\xe2\x80\x83\xc2\x85", "x"},
        {"nothing but white space", " \xe2\x80\xa8 ", ""},
        {"a byte-order mark is not white space", "\xef\xbb\xbfx ", "\xef\xbb\xbfx"},
        {"invalid UTF-8 at an end is kept", "\xff x \xc3", "\xff x \xc3"},
        {"a lone continuation byte before a space is kept", "x\x80 ", "x\x80"},
        {"inner white space is kept", "a \xc2\xa0 b", "a \xc2\xa0 b"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.what;
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("SSH Key \xc3\x84\xc3\x9f I"), "ssh key \xc3\x84\xc3\x9f i");
    EXPECT_TRUE(ascii_equal_ignoring_case(" Install ", " iNSTALL "));
    // The two letters differ only in bit 0x20 of their last byte (0x84 and 0xa4), so folding that
    // set this bit without checking for A to Z would wrongly match them.
    EXPECT_FALSE(ascii_equal_ignoring_case("\xc3\x84", "\xc3\xa4"));
    EXPECT_FALSE(ascii_equal_ignoring_case("ab", "abc"));
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (auto part : parts) text.append(part);
    return text;
}

TEST(ErrorInput, ShortInputIsKeptAndLongInputIsCutWithoutBreakingACharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::string quoted;
    };
    const std::string limit(error_input_max_bytes, 'a');
    const std::string short_of_limit(error_input_max_bytes - 2, 'a');
    // The number in the note counts the bytes left out, not those over the limit. With a limit of
    // 200, 198 + 3 + 10 = 211 bytes come in; the character would end at byte 201, so 198 are kept
    // and 13 reported.
    const Case cases[] = {
        {"empty input", "", ""},
        {"input at the limit", limit, limit},
        {"one byte more", joined({limit, "b"}), joined({limit, "\u2026 (1 more bytes)"})},
        // A 3-byte character that begins two bytes before the limit is left out whole.
        {"a character across the limit", joined({short_of_limit, "\u6c49", "zzzzzzzzzz"}),
         joined({short_of_limit, "\u2026 (13 more bytes)"})},
        // NOLINTNEXTLINE(bugprone-string-constructor): the size is the case.
        {"ten megabytes", std::string(10'000'000, 'x'),
         joined({std::string(error_input_max_bytes, 'x'), "\u2026 (9999800 more bytes)"})},
    };
    for (const auto& c : cases) EXPECT_EQ(error_input(c.text), c.quoted) << c.what;
}

TEST(EndedCommandFailure, Table) {
    struct Case {
        const char* what_goes_wrong;
        std::string text;
        std::string expected;
    };
    // The calls run while the table is built. The separator appears only when something is left of
    // the output after trimming, so " \n\t" ends the message at the exit code. The code may be a
    // number, an optional or ready text, and only an empty optional reads "unknown"; a present 0
    // is written as 0.
    const Case cases[] = {
        {"the output is lost", ended_command_failure("remote uninstall failed", 3, "disk full", ". "),
         "remote uninstall failed (exit code: 3). disk full"},
        {"the step's own separator is not kept",
         ended_command_failure("failed to list remote backups", 2, "find: denied\n", ": "),
         "failed to list remote backups (exit code: 2): find: denied"},
        {"blank output leaves a dangling separator", ended_command_failure("x failed", 1, " \n\t", ": "),
         "x failed (exit code: 1)"},
        {"no output at all", ended_command_failure("failed to probe remote gateway status", 255),
         "failed to probe remote gateway status (exit code: 255)"},
        {"a negative status loses its sign", ended_command_failure("remote step failed", -1, "", ". "),
         "remote step failed (exit code: -1)"},
        {"a signal is not told as unknown",
         ended_command_failure("quorvane status failed", std::nullopt, "killed", ". "),
         "quorvane status failed (exit code: unknown). killed"},
        {"a known code is not written", ended_command_failure("quorvane status failed", std::optional<int>(0)),
         "quorvane status failed (exit code: 0)"},
        {"output around white space is shown untrimmed", ended_command_failure("s failed", "7", "  out  ", ". "),
         "s failed (exit code: 7). out"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what_goes_wrong;
}

}  // namespace
}  // namespace qa
