/*
 * Checks how a JSON value is picked out of a command's mixed text output, how an unsigned number
 * is read from a JSON value, and when a value counts as text. The table tests walk a list of
 * cases, name the current one in the failure trace and compare the result with the expected value
 * or error text. Two further tests hold the parser to a processor-time limit on long runs of open
 * brackets and on nesting around max_json_depth. The cases share no state, so one can be added or
 * moved without touching the others.
 */
#include "qa/gateway/json_output.hpp"
#include "qa/json_bounds.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qa::gateway {
namespace {

using json = nlohmann::json;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ParseJsonPrefixFromOutput, FindsTheValue) {
    struct Case {
        const char* what_goes_wrong;
        std::string output;
        json expected;
    };
    // The earliest bracket from which a complete value can be read wins. In "[1, 2, {"x":3}" the
    // outer array never closes, so the answer is the object inside it; in "{"a": [1, [2, [3]], x"
    // both outer levels are broken and [2,[3]] is the first that closes. The bare string, number
    // and null are accepted because each is the whole output. json::array is spelled out because
    // nlohmann reads nested braces as an object when they look like key and value pairs.
    const std::vector<Case> cases = {
        {"a log line in brackets before the object hides it", "[info] starting gateway\n{\"ok\":true}",
         json{{"ok", true}}},
        {"log lines after the object break it", "{\"ok\":1}\n[plugins] Registered x\ndone", json{{"ok", 1}}},
        {"a second object is not ignored", "{\"a\":1} {\"b\":2}", json{{"a", 1}}},
        {"a whole bare string is refused", "  \"text\"  ", json("text")},
        {"a whole bare number is refused", "42", json(42)},
        {"a whole null is refused", "null", json(nullptr)},
        {"a value nested in a broken one is missed", "[1, 2, {\"x\":3}", json{{"x", 3}}},
        {"a value after a broken one is missed", "{\"a\": oops} [7]", json::array({7})},
        {"an array reply is missed", "log\n[{\"id\":\"a\"}]\ntrailing", json::array({json{{"id", "a"}}})},
        {"surrounding white space breaks the whole read", "\n\t{\"a\":[1,2]}\n\n", json{{"a", {1, 2}}}},
        {"a value inside a string of a broken one is missed", "[\"{\\\"x\\\":1}\", oops {\"late\":1}",
         json{{"late", 1}}},
        {"a value starting inside a string of a broken one is missed", "[\"[]\" oops", json::array()},
        {"a value nested two deep in broken ones is missed", "{\"a\": [1, [2, [3]], x",
         json::array({2, json::array({3})})},
        {"the first of two values nested in a broken one is not taken", "[[1], [2] oops", json::array({1})},
        {"a byte order mark before the whole value breaks it", "\xEF\xBB\xBF{\"a\":1}", json{{"a", 1}}},
        {"a number too large for a double is taken", "[1e999] {\"ok\":2}", json{{"ok", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        auto value = parse_json_prefix_from_output(c.output);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(ParseJsonPrefixFromOutput, FailureTexts) {
    struct Case {
        const char* what_goes_wrong;
        std::string output;
        std::string error;
    };
    // None of these inputs holds more than one opening bracket, so there is no inner value to fall
    // back on and the strict reading itself decides. "took 42" fails although "42" alone is
    // accepted: the bare number is not the whole output.
    const std::vector<Case> cases = {
        {"blank output is not reported as empty", " \n \n\t", "Quorvane command returned empty output"},
        {"empty output is not reported as empty", "", "Quorvane command returned empty output"},
        {"plain text is taken for JSON", "gateway is not running", "failed to parse JSON from Quorvane output"},
        {"a bare number after text is taken", "took 42", "failed to parse JSON from Quorvane output"},
        {"JSON5 keys are accepted", "{a: 1}", "failed to parse JSON from Quorvane output"},
        {"a trailing comma is accepted", "{\"a\": 1,}", "failed to parse JSON from Quorvane output"},
        {"comments are accepted", "{\"a\": 1 /* c */}", "failed to parse JSON from Quorvane output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        auto value = parse_json_prefix_from_output(c.output);
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error(), c.error);
    }
}

// Output that opens brackets without end (a tool stuck printing, or a value
// cut off by the output bound) once took minutes: every bracket re-read all
// that followed it. Timed in processor time, so a busy machine does not fail it.
TEST(ParseJsonPrefixFromOutput, ManyUnclosedBracketsReadInLinearTime) {
    const std::vector<std::string> outputs = {
        std::string(80000, '['),
        std::string(40000, '[') + std::string(40000, '{'),
        [] {
            // Read from the first bracket, the second copy's quote closes a string; read from the
            // second copy's own bracket, the same quote opens one. Whether a bracket lies inside a
            // string therefore depends on where reading starts.
            std::string text;
            for (int i = 0; i < 20000; ++i) text += "[\"[ ";
            return text;
        }(),
        [] {
            std::string text;
            for (int i = 0; i < 20000; ++i) text += "{\"a\":[";
            return text;
        }(),
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.substr(0, 12));
        const std::clock_t start = std::clock();
        auto value = parse_json_prefix_from_output(output);
        // The cast comes before the division because clock_t is commonly an integer, and whole
        // seconds would turn 0.9 into 0.
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error(), "failed to parse JSON from Quorvane output");
        EXPECT_LT(seconds, 1.0);
    }
}

// Values are copied and printed by recursion: output nested deeper than any
// reader of ours takes is read as broken, and what is found inside it is
// never deeper than that either.
TEST(ParseJsonPrefixFromOutput, NestingDeeperThanTheReadersTakeIsBroken) {
    auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    // The limit itself is still accepted. Comparing text works because dump() without arguments
    // adds no white space, so a value read whole prints back as its input.
    const auto deepest = parse_json_prefix_from_output(arrays(max_json_depth));
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(deepest->dump(), arrays(max_json_depth));
    for (const auto& output : {arrays(max_json_depth + 1), arrays(100000), objects}) {
        SCOPED_TRACE(output.size());
        const std::clock_t start = std::clock();
        auto value = parse_json_prefix_from_output(output);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        // Both a failure and a smaller value from inside are acceptable. From max_json_depth + 1
        // arrays, for instance, dropping the outermost leaves a value right at the limit. What
        // must not come back is the whole input or anything past the limit.
        if (value.ok()) {
            EXPECT_FALSE(nests_too_deep(*value));
            EXPECT_NE(value->dump(), output) << "the whole value was read";
        }
        EXPECT_LT(seconds, 1.0);
    }
}

TEST(GetJsonU64, Table) {
    struct Case {
        const char* what_goes_wrong;
        json value;
        std::optional<std::uint64_t> expected;
    };
    // Strings and numbers follow different rules. In a string, signs, letters, commas and blanks
    // drop out and the digits join, so "2e3" gives 23 and "-7" gives 7, while the number -1 gives
    // nothing. One dot is kept as the decimal point, so ".5" rounds to 1, but two dots are
    // refused. The floats 0.5 and 2.5 tell rounding half up from rounding half to even, which
    // would give 0 and 2. -0.4 is refused although it would round to zero, while -0.0 counts as 0.
    const std::vector<Case> cases = {
        {"a unit after the number hides it", "12 ms", 12},
        {"a thousands comma splits the number", "3,5", 35},
        {"a decimal string is not rounded half up", "2.5", 3},
        {"a minus sign in a string is not dropped", "-7", 7},
        {"an exponent is read as one", "2e3", 23},
        {"a string without digits gives a number", "n/a", std::nullopt},
        {"an overlong digit string does not saturate", "99999999999999999999", kMax},
        {"a blank string gives a number", "   ", std::nullopt},
        {"two dots are read", "1.2.3", std::nullopt},
        {"a lone dot is read", ".", std::nullopt},
        {"a leading dot is not read", ".5", 1},
        {"a plus sign blocks the number", "+15", 15},
        {"surrounding blanks block the number", "  8 ", 8},
        {"a negative float gives a number", -0.4, std::nullopt},
        {"a half is not rounded away from zero", 0.5, 1},
        {"a float with fraction is not rounded", 2.5, 3},
        {"negative zero is refused", -0.0, 0},
        {"a huge float does not saturate", 1e30, kMax},
        {"NaN gives a number", std::nan(""), std::nullopt},
        {"infinity gives a number", std::numeric_limits<double>::infinity(), std::nullopt},
        {"a negative integer gives a number", -1, std::nullopt},
        {"zero is lost", 0, 0},
        {"the largest unsigned integer is lost", kMax, kMax},
        {"true gives a number", true, std::nullopt},
        {"null gives a number", nullptr, std::nullopt},
        {"an array gives a number", json::array({1}), std::nullopt},
        {"an object gives a number", json{{"a", 1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(get_json_u64(c.value, ""), c.expected);
    }
}

TEST(GetJsonU64, PointerLookup) {
    // The member "a/b" sits beside a nested a and b: "/a/b" has to give 5 and "/a~1b" 1, which get
    // mixed up if unescaping happens before splitting. The member with the empty name is reached
    // by "/", while the empty pointer means the whole document.
    json doc = json::parse(R"({"a":{"b":5},"arr":[10,"11"],"a/b":1,"m~n":2,"":3})");
    struct Case {
        const char* what_goes_wrong;
        std::string pointer;
        std::optional<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"nested members are not followed", "/a/b", 5},
        {"array indexes are not followed", "/arr/0", 10},
        {"strings in arrays are not read", "/arr/1", 11},
        {"~1 is not a slash", "/a~1b", 1},
        {"~0 is not a tilde", "/m~0n", 2},
        {"the empty member name is not found", "/", 3},
        {"a missing member gives a number", "/nope", std::nullopt},
        {"an index past the end gives a number", "/arr/2", std::nullopt},
        {"a leading zero index is accepted", "/arr/01", std::nullopt},
        {"the append index is accepted", "/arr/-", std::nullopt},
        {"a pointer without a slash throws", "a", std::nullopt},
        {"a bad escape throws", "/~2", std::nullopt},
        {"a member of a number is found", "/a/b/c", std::nullopt},
        {"an object is taken as a number", "/a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(get_json_u64(doc, c.pointer), c.expected);
    }
}

TEST(NonBlankText, Table) {
    struct Case {
        const char* what_goes_wrong;
        json value;
        std::optional<std::string> expected;
    };
    // The blanks in the second case take three bytes before the text and two after, so trimming
    // has to remove whole UTF-8 sequences. The i after \x80 ends that escape; a letter from a to f
    // there would be read as part of it.
    const Case cases[] = {
        {"a string is not trimmed", " \tname\n", "name"},
        {"Unicode blanks stay", "\xe3\x80\x80id\xc2\xa0", "id"},
        {"a blank string counts as text", "  ", std::nullopt},
        {"an empty string counts as text", "", std::nullopt},
        {"a number is read as text", 42, std::nullopt},
        {"a boolean is read as text", true, std::nullopt},
        {"null is read as text", nullptr, std::nullopt},
        {"an array is read as text", json::array({"a"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(non_blank_text(&c.value), c.expected);
    }
    EXPECT_EQ(non_blank_text(nullptr), std::nullopt) << "no value at all";
}

}  // namespace
}  // namespace qa::gateway
