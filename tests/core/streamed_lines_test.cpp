// Lines shown while a program runs, the same rule for a local child's pipe
// and a host's channel: ended by their line feed, read as a terminal shows
// them, whole across reads, and bounded with a note where they were cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qa/bounded_output.hpp"
#include "qa/streamed_lines.hpp"

namespace qa {
namespace {

using ::testing::ElementsAre;

struct Seen {
    std::vector<std::string> lines;
    std::vector<std::string> ends;
};

// The lines of `reads`, fed one read at a time, then the stream's end.
Seen split(const std::vector<std::string>& reads, std::size_t max_line_bytes = 1024) {
    Seen seen;
    StreamedLines lines(max_line_bytes, [&](std::string_view line, std::string_view end) {
        seen.lines.emplace_back(line);
        seen.ends.emplace_back(end);
    });
    for (const std::string& read : reads) lines.feed(read);
    lines.finish();
    return seen;
}

TEST(StreamedLines, ALineEndsAtItsFeedAndStandsAsATerminalShowsIt) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::vector<std::string> ends;
    };
    for (const Case& c : {
             Case{"plain lines", {"one\ntwo\n"}, {"one", "two"}, {"\n", "\n"}},
             Case{"returns before the feed are its end", {"one\r\ntwo\r\r\n"}, {"one", "two"}, {"\r\n", "\r\r\n"}},
             Case{"empty lines are lines", {"\n\r\n"}, {"", ""}, {"\n", "\r\n"}},
             Case{"a last line without a feed comes at the end", {"one\nlast\r"}, {"one", "last"}, {"\n", "\r"}},
             Case{"a progress report comes as its last state",
                  {"\rReading package lists... 0%\r", "\rReading package lists... Done\r\r\n"},
                  {"Reading package lists... Done"},
                  {"\r\r\n"}},
             Case{"a shorter rewrite leaves the rest standing",
                  {"Downloading 50%\rDone\n"},
                  {"Doneloading 50%"},
                  {"\n"}},
             Case{"a line split over reads arrives whole",
                  {"par", "t of one", " line\nnext\n"},
                  {"part of one line", "next"},
                  {"\n", "\n"}},
             // "€" is E2 82 AC.
             Case{"a character split over reads arrives whole",
                  {"price \xE2\x82", "\xAC 5\n"},
                  {"price \xE2\x82\xAC 5"},
                  {"\n"}},
             Case{"a return and its feed in two reads", {"done\r", "\n"}, {"done"}, {"\r\n"}},
         }) {
        SCOPED_TRACE(c.what);
        const Seen seen = split(c.reads);
        EXPECT_EQ(seen.lines, c.lines);
        EXPECT_EQ(seen.ends, c.ends);
    }
}

TEST(StreamedLines, ALongLineKeepsItsBeginningAndSaysHowMuchWasCut) {
    const std::string x100(100, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::string line;
    };
    for (const Case& c : {
             Case{"in one read", {x100 + "\n"}, std::string(10, 'x') + " " + output_cut_note(90)},
             Case{"over many reads", {x100, x100, x100 + "\n"}, std::string(10, 'x') + " " + output_cut_note(290)},
             Case{"without a feed", {x100, x100}, std::string(10, 'x') + " " + output_cut_note(190)},
             Case{"the returns of its end are no part of it",
                  {x100, "\r\r\n"},
                  std::string(10, 'x') + " " + output_cut_note(90)},
             // Three-byte characters from byte 9: the bound falls inside the first.
             Case{"never inside a character",
                  {"123456789" + std::string("\xE4\xB8\x96\xE4\xB8\x96\n")},
                  "123456789 " + output_cut_note(6)},
             Case{"a rewritten line counts as it stands",
                  {"0123456789abcdef\rXY\n"},
                  "XY23456789 " + output_cut_note(6)},
             Case{"a line rewritten within the bound is whole", {"0123456\r", "abcdefg\r", "ABCDEFG\n"}, "ABCDEFG"},
         }) {
        SCOPED_TRACE(c.what);
        const Seen seen = split(c.reads, 10);
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0], c.line);
    }
    // The line after a cut one starts afresh.
    EXPECT_THAT(split({x100 + "\nshort\n"}, 10).lines,
                ElementsAre(std::string(10, 'x') + " " + output_cut_note(90), "short"));
}

TEST(StreamedLines, ALineWithoutEndCostsNoMoreThanItsBound) {
    // A progress bar redrawn a hundred thousand times without a feed holds only how it stands.
    std::size_t seen = 0;
    StreamedLines bar(1024, [&](std::string_view line, std::string_view) {
        ++seen;
        EXPECT_EQ(line, "progress 99%");
    });
    for (int i = 0; i < 100000; ++i) bar.feed("progress " + std::to_string(i % 100) + "%\r");
    bar.finish();
    EXPECT_EQ(seen, 1u);

    // So does a spinner that steps back with backspaces alone.
    std::vector<std::string> spun;
    StreamedLines spinner(1024, [&](std::string_view line, std::string_view) { spun.emplace_back(line); });
    spinner.feed("Working... ");
    for (int i = 0; i < 100000; ++i) spinner.feed(std::string(1, "|/-\\"[i % 4]) + "\b");
    spinner.feed("ok\n");
    EXPECT_EQ(spun, std::vector<std::string>{"Working... ok"});

    // Twenty megabytes in one line: what is kept is its bound.
    std::vector<std::string> lines;
    StreamedLines endless(64 * 1024, [&](std::string_view line, std::string_view) { lines.emplace_back(line); });
    const std::string read(64 * 1024, 'z');
    for (int i = 0; i < 320; ++i) endless.feed(read);
    endless.feed("\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], read + " " + output_cut_note(319 * read.size()));
}

TEST(StreamedLines, AHandlerThatThrowsLeavesTheNextLineWhole) {
    std::vector<std::string> lines;
    bool fail_once = true;
    StreamedLines lines_of(10, [&](std::string_view line, std::string_view) {
        if (std::exchange(fail_once, false)) throw std::runtime_error("no room");
        lines.emplace_back(line);
    });
    lines_of.feed(std::string(30, 'x'));
    EXPECT_THROW(lines_of.feed("\n"), std::runtime_error);
    lines_of.feed("next\n");
    EXPECT_THAT(lines, ElementsAre("next"));
}

// A whole output read at once (a captured command, a file of lines) splits
// by the same rule as a stream, so a marker line matches however it ended.
TEST(OutputLines, AWholeTextSplitsAsAStream) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what_goes_wrong;
        std::string_view text;
        Lines expected;
    };
    for (const Case& c : {
             Case{"a text without a feed is lost", "one", {"one"}},
             Case{"an empty text gives a line of nothing", "", {}},
             Case{"a final feed gives an empty last line", "a\nb\n", {"a", "b"}},
             Case{"CRLF ends leave a carriage return in the line", "a\r\nb\r\n", {"a", "b"}},
             Case{"a doubled return before the feed stays", "a\r\r\nb", {"a", "b"}},
             Case{"a final carriage return stays", "a\r", {"a"}},
             Case{"a carriage return inside a line is kept instead of rewriting it", "50%\rDone\n", {"Done"}},
             Case{"blank lines between lines are dropped", "  a \n\n\nb", {"  a ", "", "", "b"}},
         }) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(output_lines(c.text), c.expected);
    }
    // No bound: a long line comes whole.
    const std::string long_line(1 << 20, 'x');
    EXPECT_THAT(output_lines(long_line + "\n"), ElementsAre(long_line));
}

}  // namespace
}  // namespace qa
