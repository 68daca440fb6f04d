/*
 * Feeds byte strings to a BoundedOutput in both keep modes and checks the text it returns and its
 * counters. The limit decides whether the first or the last bytes are held, and a take hands them
 * out and leaves the collector empty but usable. The counters run on across takes, so they can be
 * read after the text is gone.
 */
#include "qa/bounded_output.hpp"

#include <string>

#include <gtest/gtest.h>

namespace qa {
namespace {

// With `out` given, the pieces go there and `limit` shapes only the idle local, so both must carry
// the same bound. The caller can then read the counters after the take.
std::string collect(OutputLimit limit, std::initializer_list<std::string> pieces, BoundedOutput* out = nullptr) {
    BoundedOutput local(limit);
    BoundedOutput& target = out ? *out : local;
    for (const auto& piece : pieces) target.append(piece);
    return target.take();
}

TEST(BoundedOutput, KeepsWhatFitsWhole) {
    for (auto keep : {OutputLimit::Keep::head, OutputLimit::Keep::tail}) {
        BoundedOutput out({10, keep});
        EXPECT_EQ(collect({10, keep}, {"abc", "defghij"}, &out), "abcdefghij");
        EXPECT_FALSE(out.cut());
        EXPECT_EQ(take_with_cut_note(out), "") << "a taken collector hands out nothing more";
    }
}

TEST(BoundedOutput, HeadKeepsTheBeginningAndCountsTheRest) {
    BoundedOutput out({5, OutputLimit::Keep::head});
    EXPECT_EQ(collect({5, OutputLimit::Keep::head}, {"abc", "defg", "hij"}, &out), "abcde");
    EXPECT_EQ(out.dropped_bytes(), 5u);
    EXPECT_EQ(out.total_bytes(), 10u);
}

TEST(BoundedOutput, CountsEveryByteAcrossTakes) {
    for (auto keep : {OutputLimit::Keep::head, OutputLimit::Keep::tail}) {
        BoundedOutput out({4, keep});
        out.append("abcdef");
        EXPECT_EQ(out.total_bytes(), 6u);
        (void)out.take();
        EXPECT_EQ(out.total_bytes(), 6u) << "a take hands bytes out; they still count";
        out.append("gh");
        EXPECT_EQ(out.total_bytes(), 8u);
        // Two of the first six bytes were dropped; the take freed the room, so "gh" fits whole.
        EXPECT_EQ(out.dropped_bytes(), 2u);
    }
}

TEST(BoundedOutput, TailKeepsTheEndOverManyAppends) {
    BoundedOutput out({4, OutputLimit::Keep::tail});
    std::string all;
    for (int i = 0; i < 1000; ++i) {
        std::string piece = std::to_string(i) + ",";
        all += piece;
        out.append(piece);
    }
    // The pieces come to 20 + 270 + 3600 = 3890 bytes, so "999," stays and 3886 are dropped.
    EXPECT_EQ(out.take(), all.substr(all.size() - 4));
    EXPECT_EQ(out.dropped_bytes(), all.size() - 4);
    EXPECT_EQ(out.total_bytes(), all.size());
}

TEST(BoundedOutput, TailTakesOneAppendLongerThanTheBound) {
    EXPECT_EQ(collect({3, OutputLimit::Keep::tail}, {"ab", "cdefgh"}), "fgh");
}

TEST(BoundedOutput, ACutNeverBreaksACharacter) {
    const std::string wide = "\xE4\xB8\x96";  // one three-byte character
    // The head bound falls after the first byte of the second character.
    EXPECT_EQ(collect({4, OutputLimit::Keep::head}, {wide + wide}), wide);
    // The tail bound falls after the first byte of the first character.
    EXPECT_EQ(collect({5, OutputLimit::Keep::tail}, {wide + wide}), wide);
}

TEST(BoundedOutput, TheNoteStandsWhereTheCutWas) {
    BoundedOutput head({3, OutputLimit::Keep::head});
    head.append("abcdef");
    EXPECT_EQ(take_with_cut_note(head), "abc\n[output cut: 3 bytes not kept]");
    BoundedOutput tail({3, OutputLimit::Keep::tail});
    tail.append("abcdef");
    EXPECT_EQ(take_with_cut_note(tail), "[output cut: 3 bytes not kept]\ndef");
}

}  // namespace
}  // namespace qa
