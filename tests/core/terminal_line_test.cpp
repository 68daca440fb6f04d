// Output meant for a terminal, read as the terminal shows it: carriage
// returns, backspaces and line erasures, with escape sequences and
// multi-byte characters kept whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qa/terminal_line.hpp"

namespace qa {
namespace {

TEST(TerminalLines, ALineStandsAsItsLastWritingLeftIt) {
    struct Case {
        const char* what;
        std::string written;
        std::string shown;
    };
    for (const Case& c : {
             Case{"nothing to redo", "plain text", "plain text"},
             Case{"a progress report rewritten in place",
                  "\rReading package lists... 0%\r\rReading package lists... 98%\r\rReading package lists... Done",
                  "Reading package lists... Done"},
             Case{"a shorter rewrite leaves the rest standing", "Downloading 50%\rDone", "Doneloading 50%"},
             Case{"a padded rewrite covers it", "Downloading 50%\rDone           ", "Done           "},
             Case{"a backspace steps back one character", "ab\bX", "aX"},
             Case{"backspaces stop at the line's start", "\b\bX", "X"},
             Case{"an erasure after the return", "old text\r\x1b[Knew", "new"},
             Case{"an erasure after the rewrite", "old text\rnew\x1b[K", "new"},
             Case{"an erasure of the whole line keeps the cursor", "abc\x1b[2Kxy", "   xy"},
             Case{"an erasure up to the cursor", "abcdef\rab\x1b[1K", "  cdef"},
             Case{"colours stay with their characters", "\x1b[32m10%\x1b[0m\r\x1b[32m100%\x1b[0m",
                  "\x1b[0m\x1b[32m100%\x1b[0m"},
             Case{"colours without a return stay as written", "\x1b[1;32mok\x1b[0m", "\x1b[1;32mok\x1b[0m"},
             Case{"characters, not bytes, are overwritten", "下载 50%\r完成", "完成 50%"},
             Case{"a bad byte is one character",
                  "a\xff"
                  "b\rX",
                  "X\xff"
                  "b"},
             Case{"a return at the end changes nothing", "done\r\r", "done"},
         }) {
        EXPECT_EQ(line_as_it_stands(c.written), c.shown) << c.what;
    }
}

TEST(TerminalLines, ALineStillBeingRewrittenHoldsOnlyHowItStands) {
    struct Case {
        std::string before, after;
    };
    for (const Case& c : {Case{"abc", "abc"}, Case{"abc\r", "abc\r"}, Case{"abc\rdef", "abc\rdef"},
                          Case{"1%\r2%\r3", "2%\r3"}, Case{"old\r\rnew\r", "new\r"}}) {
        std::string line = c.before;
        fold_unfinished_line(line);
        EXPECT_EQ(line, c.after) << testing::PrintToString(c.before);
        EXPECT_EQ(line_as_it_stands(line), line_as_it_stands(c.before)) << testing::PrintToString(c.before);
    }

    // A bar redrawn a hundred thousand times without a feed stays one state long.
    std::string line;
    for (int i = 0; i < 100000; ++i) {
        line += "progress " + std::to_string(i % 100) + "%\r";
        fold_unfinished_line(line);
        ASSERT_LT(line.size(), 40u);
    }
    EXPECT_EQ(line_as_it_stands(line), "progress 99%");

    // So does a spinner that only steps back over its last character, and
    // what it writes next lands where the cursor stood.
    std::string spinner = "Working... ";
    const std::string_view frames = "|/-\\";
    for (int i = 0; i < 100000; ++i) {
        spinner += frames[i % frames.size()];
        spinner += '\b';
        fold_unfinished_line(spinner);
        ASSERT_LT(spinner.size(), 20u);
    }
    spinner += "done";
    EXPECT_EQ(line_as_it_stands(spinner), "Working... done");
}

}  // namespace
}  // namespace qa
