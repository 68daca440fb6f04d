/*
 * Checks parse_json5 first against fixed tables and then against two other parsers. The tables pin
 * down the accepted forms, the stored kind of each number, the exact error texts with their
 * positions, and the nesting limit. After that, seeded generators write random documents: strict
 * JSON is compared with nlohmann-json in the same process, JSON5 with Python's json5 package in a
 * child process. The seeds are fixed, so a failing document comes up again on the next run of the
 * same build.
 */
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/json_bounds.hpp"
#include "qa/platform/process.hpp"

namespace {

using nlohmann::json;
using qa::gateway::parse_json5;

// Folds success and failure into one string, so a table row that is refused by mistake shows the
// parser's message in the failed comparison instead of stopping the test.
std::string read_back(std::string_view text) {
    auto value = parse_json5(text);
    return value ? value->dump() : "error: " + value.error();
}

struct Reading {
    const char* feature;
    std::string text;
    std::string compact;  // the value as nlohmann-json writes it
};

TEST(Json5Reader, ReadsEveryJson5Form) {
    const std::vector<Reading> cases = {
        {"line comment", "// head\n{a: 1} // tail", R"({"a":1})"},
        {"block comment", "/* a */ [1, /* b */ 2] /* c\n d */", "[1,2]"},
        {"comment ended by U+2028", "[1 // x\u2028, 2]", "[1,2]"},
        {"unquoted keys", "{abc: 1, $d: 2, _e9: 3}", R"({"$d":2,"_e9":3,"abc":1})"},
        {"non-ASCII identifier", "{\u00fcber: 1, \u4e2d\u6587: 2}", "{\"\u00fcber\":1,\"\u4e2d\u6587\":2}"},
        {"identifier with combining mark and ZWNJ", "{a\u0301\u200c: 1}", "{\"a\u0301\u200c\":1}"},
        {"escaped identifier", R"({\u0061b\u0063: 1})", R"({"abc":1})"},
        {"reserved word as key", "{null: 1, true: 2}", R"({"null":1,"true":2})"},
        {"single-quoted strings", R"({'a': 'it\'s "x"'})", R"({"a":"it's \"x\""})"},
        {"trailing commas", "{a: [1, 2,], b: {c: 3,},}", R"({"a":[1,2],"b":{"c":3}})"},
        {"empty containers", "{a: {}, b: [], c: [{}]}", R"({"a":{},"b":[],"c":[{}]})"},
        {"hex numbers", "[0x1F, 0XaB, -0x10, +0x0]", "[31,171,-16,0]"},
        {"leading and trailing points", "[.5, 5., -.25, +1.e2]", "[0.5,5.0,-0.25,100.0]"},
        {"plus signs", "[+1, +0.5, +1e3]", "[1,0.5,1000.0]"},
        {"Infinity and NaN are written as null", "[Infinity, -Infinity, +Infinity, NaN, -NaN]",
         "[null,null,null,null,null]"},
        {"exponents", "[1e3, 1E-2, 2e+2]", "[1000.0,0.01,200.0]"},
        {"simple escapes", R"("\b\f\n\r\t\v\0\\\/")", R"("\b\f\n\r\t\u000b\u0000\\/")"},
        {"other escaped characters stand for themselves", R"("\a\q\ \é")", "\"aq \u00e9\""},
        {"hex escape", R"("\x41\xe9")", "\"A\u00e9\""},
        {"unicode escapes and surrogate pairs", R"("\u0041\u00e9\u4e2d\uD83D\uDE00")", "\"A\u00e9\u4e2d\U0001F600\""},
        {"line continuations", "'a\\\nb\\\r\nc\\\rd\\\u2028e\\\u2029f'", R"("abcdef")"},
        {"raw U+2028 and U+2029 in strings", "'a\u2028b\u2029c'", "\"a\u2028b\u2029c\""},
        {"raw tab in a string", "'a\tb'", R"("a\tb")"},
        {"white space of every kind", "\ufeff\t\v\f \u00a0\u2003\u3000\r\n\u2028{a\u202f:\u16801}", R"({"a":1})"},
        {"duplicate keys: the last wins", R"({a: 1, "a": 2, 'a': 3})", R"({"a":3})"},
        {"members sorted", "{b: 1, a: 2, C: 3}", R"({"C":3,"a":2,"b":1})"},
        {"literals", "[true, false, null]", "[true,false,null]"},
        {"lone value", "  'x'  ", R"("x")"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_back(c.text), c.compact) << c.feature;
}

TEST(Json5Reader, KeepsTheKindOfEveryNumber) {
    struct Kind {
        std::string text;
        json::value_t type;
    };
    // The rows sit on both sides of each 64-bit limit. 18446744073709551615 is 2^64-1 and still
    // fits an unsigned integer, and one more becomes a double; -9223372036854775808 is -2^63 and
    // still fits a signed one, and one less becomes a double. Hexadecimal follows the same limits.
    // A minus sign makes even zero signed, while a point or an exponent makes a whole value a
    // double.
    const std::vector<Kind> cases = {
        {"0", json::value_t::number_unsigned},
        {"18446744073709551615", json::value_t::number_unsigned},
        {"0xFFFFFFFFFFFFFFFF", json::value_t::number_unsigned},
        {"-0", json::value_t::number_integer},
        {"-9223372036854775808", json::value_t::number_integer},
        {"-0x8000000000000000", json::value_t::number_integer},
        {"18446744073709551616", json::value_t::number_float},
        {"-9223372036854775809", json::value_t::number_float},
        {"0x10000000000000000", json::value_t::number_float},
        {"1.0", json::value_t::number_float},
        {"1e2", json::value_t::number_float},
        {"5.", json::value_t::number_float},
        {"NaN", json::value_t::number_float},
    };
    for (const auto& c : cases) {
        auto value = parse_json5(c.text);
        // ASSERT leaves the test before the value of a failed parse would be used below.
        ASSERT_TRUE(value) << c.text << ": " << value.error();
        EXPECT_EQ(value->type(), c.type) << c.text;
    }
    // The value is 2^64, a power of two, which a double holds exactly, so comparing with == is
    // sound here.
    EXPECT_EQ(parse_json5("0x10000000000000000")->get<double>(), 18446744073709551616.0);
    // The digits without the sign are 2^63, one more than a signed 64-bit integer can hold, so the
    // sign has to be taken into account before the range is judged.
    EXPECT_EQ(parse_json5("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(std::isinf(parse_json5("1e400")->get<double>())) << "overflow reads as Infinity, as in JSON5";
    // The smallest positive double is about 4.9e-324, so this value underflows. It reads as zero
    // and is not an error.
    EXPECT_EQ(parse_json5("1e-400")->get<double>(), 0.0);
    // -0.0 == 0.0 is true, so only the sign bit can show that the minus survived.
    EXPECT_TRUE(std::signbit(parse_json5("-0.0")->get<double>()));
}

TEST(Json5Reader, RefusesMalformedInputWithLineAndColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "line 1, column 1: unexpected end of input"},
        {"  // only a comment", "line 1, column 20: unexpected end of input"},
        {"{a: 1", "line 1, column 6: expected ',' or '}', found end of input"},
        {"{\n  a: 1\n  b: 2\n}", "line 3, column 3: expected ',' or '}', found 'b'"},
        {"{a 1}", "line 1, column 4: expected ':' after the member name, found '1'"},
        {"{1: 2}", "line 1, column 2: expected a member name, found '1'"},
        {"{a-b: 1}", "line 1, column 3: expected ':' after the member name, found '-'"},
        {"[1,,2]", "line 1, column 4: unexpected ','"},
        {"{,}", "line 1, column 2: expected a member name, found ','"},
        {"[1 2]", "line 1, column 4: expected ',' or ']', found '2'"},
        {"01", "line 1, column 1: leading zeros are not allowed in a number"},
        {"1a", "line 1, column 1: invalid number"},
        {"0x", "line 1, column 1: invalid hexadecimal number"},
        {"0xG", "line 1, column 1: invalid hexadecimal number"},
        {"1e", "line 1, column 1: invalid number (exponent without digits)"},
        {".", "line 1, column 1: invalid number"},
        {"+-1", "line 1, column 1: invalid number"},
        {"-Infinit", "line 1, column 1: invalid number"},
        {"undefined", "line 1, column 1: unknown word 'undefined' (a text value needs quotes)"},
        {"[True]", "line 1, column 2: unknown word 'True' (a text value needs quotes)"},
        {"'abc", "line 1, column 1: unterminated string"},
        {"\"a\nb\"", "line 1, column 3: line break inside a string (write it as \\n)"},
        {"'\\x4'", "line 1, column 2: \\x must be followed by two hexadecimal digits"},
        {"'\\u12'", "line 1, column 2: \\u must be followed by four hexadecimal digits"},
        {"'\\1'", "line 1, column 2: digits cannot be escaped (octal escapes are not allowed)"},
        {"'\\01'", "line 1, column 2: \\0 must not be followed by a digit"},
        {"'\\uD800'", "line 1, column 2: lone UTF-16 surrogate U+D800"},
        {"'\\uDC00\\uD800'", "line 1, column 2: lone UTF-16 surrogate U+DC00"},
        {"'\\uD800\\u0041'", "line 1, column 2: lone UTF-16 surrogate U+D800"},
        {"{\\u0031: 1}", "line 1, column 2: escaped character U+0031 cannot appear in a member name"},
        {"{a\\x41: 1}", "line 1, column 3: a member name allows only \\uXXXX escapes"},
        {"/* open", "line 1, column 1: unterminated block comment"},
        {"/ 1", "line 1, column 1: unexpected '/'"},
        {"[1] [2]", "line 1, column 5: unexpected '[' after the value"},
        {"\x01", "line 1, column 1: unexpected U+0001"},
        {"'\xff'", "line 1, column 2: unexpected invalid UTF-8 byte 0xFF in a string"},
        {"'\xc0\x80'", "line 1, column 2: unexpected invalid UTF-8 byte 0xC0 in a string"},
        {"'\xed\xa0\x80'", "line 1, column 2: unexpected invalid UTF-8 byte 0xED in a string"},
        {"\u00e9\u00e9 1", "line 1, column 1: unexpected U+00E9"},
        {"[\r\n\r\n  \u4e2d]", "line 3, column 3: unexpected U+4E2D"},
        {"[\u2028\u2029x]", "line 3, column 1: unknown word 'x' (a text value needs quotes)"},
    };
    for (const auto& [text, where] : cases) {
        auto value = parse_json5(text);
        ASSERT_FALSE(value) << "accepted: " << text;
        // The table leaves out the common prefix, so a change to its wording is made here once.
        EXPECT_EQ(value.error(), "JSON5 parse error at " + where) << text;
    }
}

TEST(Json5Reader, LimitsNestingInsteadOfOverflowingTheStack) {
    // The input sizes follow the constant, but the expected message below spells out 512 and 513.
    // Changing the limit means changing that text too.
    const int limit = qa::max_json_depth;
    EXPECT_TRUE(parse_json5(std::string(limit, '[') + std::string(limit, ']')));
    // One bracket too many: the first 512 are accepted and the error points at the 513th, in
    // column 513.
    EXPECT_EQ(parse_json5(std::string(limit + 1, '[') + std::string(limit + 1, ']')).error(),
              "JSON5 parse error at line 1, column 513: nesting deeper than 512 levels");
    std::string objects;
    // These objects and the million brackets below are never closed. They must be refused on the
    // way down, long before the end of the input, or recursion could exhaust the stack. Objects
    // are tried as well as arrays because both can nest.
    for (int i = 0; i < 200000; ++i) objects += "{a:";
    EXPECT_FALSE(parse_json5(objects));
    EXPECT_FALSE(parse_json5(std::string(1'000'000, '[')));
}

// A generator of JSON texts that uses every feature of strict JSON.
class JsonTexts {
public:
    // The raw output of mt19937 is fixed by the C++ standard, and pick uses no library
    // distribution, so a seed yields the same draws with any standard library.
    explicit JsonTexts(unsigned seed) : random_(seed) {}

    std::string value(int depth = 0) {
        // Cases 5 to 7 are the containers. From depth 4 on only 0 to 4 can be drawn, which are all
        // scalars, so the recursion ends: containers sit at depths 0 to 3 at most.
        switch (pick(depth < 4 ? 8 : 5)) {
            case 0: return pick(2) ? "true" : (pick(2) ? "false" : "null");
            // The difference of two 32-bit draws lies between -4294967295 and 4294967295, which
            // gives negative numbers and numbers too large for 32 bits.
            case 1: return std::to_string(static_cast<long long>(random_()) - static_cast<long long>(random_()));
            case 2: return number();
            case 3: return string();
            case 4: return std::to_string(random_() % 1000);
            case 5:
            case 6: {
                std::string out = "{";
                // Draws 0 to 4 members. Names come from string() and may repeat or be empty, so
                // this also checks that both parsers let the last duplicate win.
                for (int i = 0, n = pick(5); i < n; ++i)
                    out += (i ? "," : "") + space() + string() + ":" + value(depth + 1);
                return out + space() + "}";
            }
            default: {
                std::string out = "[";
                for (int i = 0, n = pick(5); i < n; ++i) out += (i ? "," : "") + space() + value(depth + 1);
                return out + "]";
            }
        }
    }

private:
    // Returns 0 to n-1. n must be above zero, since the remainder by zero is undefined.
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    // Four times in five this is empty; otherwise it is the first one to four characters of the
    // list, for example a space and a tab when the second draw gives 1.
    std::string space() { return std::string(" \t\n\r").substr(0, pick(5) == 0 ? pick(4) + 1 : 0); }
    std::string number() {
        // The forms reach the edges of the 64-bit integers and of double, down to 7e-400, which
        // underflows. Add none that overflows a double, such as 1e400: nlohmann's parse throws on
        // it, and there would be nothing to compare with.
        const std::vector<std::string> forms = {"0.5",
                                                "-1.25e-7",
                                                "3E+20",
                                                "1e308",
                                                "2.2250738585072014e-308",
                                                "123456789012345678901234567890",
                                                "-0.0",
                                                "0.1",
                                                "4.9e-324",
                                                "18446744073709551615",
                                                "-9223372036854775808",
                                                "7e-400"};
        return forms[static_cast<std::size_t>(pick(static_cast<int>(forms.size())))];
    }
    std::string string() {
        // Each piece is complete and already escaped, so any sequence of them is a valid string
        // body. The surrogate pair is a single piece because half of it alone would be malformed.
        const std::vector<std::string> pieces = {
            "a",   "key",     " ",       "\\\"",           "\\\\",   "\\/",    "\\b",        "\\f", "\\n",    "\\r",
            "\\t", "\\u0000", "\\u00e9", "\\uD83D\\uDE00", "\u00e9", "\u4e2d", "\U0001F600", "'",   "\\u2028"};
        std::string out = "\"";
        for (int i = 0, n = pick(6); i < n; ++i)
            out += pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
        return out + "\"";
    }
    std::mt19937 random_;
};

TEST(Json5Reader, ReadsStrictJsonExactlyAsNlohmannDoes) {
    JsonTexts texts(20240611);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = texts.value();
        // This throws if the generator ever writes something that is not strict JSON, so an error
        // in the generator is not taken for one in parse_json5.
        json expected = json::parse(text);
        auto ours = parse_json5(text);
        ASSERT_TRUE(ours) << text << "\n" << ours.error();
        // Same dump means the same values and the same number kinds (1 and 1.0 print differently).
        ASSERT_EQ(ours->dump(), expected.dump()) << text;
        // nlohmann's == calls 1 and 1.0 equal, so this check alone would miss a changed number
        // kind; the dump above covers that.
        ASSERT_EQ(*ours, expected) << text;
    }
}

// A generator of JSON5 texts within what python3-json5 0.9 reads the way the
// JSON5 grammar does (it refuses signed hex numbers and raw U+2028).
class Json5Texts {
public:
    explicit Json5Texts(unsigned seed) : random_(seed) {}

    std::string value(int depth = 0) {
        // Up to depth 3, cases 6 to 8 add containers; deeper down only the scalars 0 to 5 are
        // drawn, which bounds the recursion. A value brings its own leading gap, so the callers
        // add none before it.
        switch (pick(depth < 4 ? 9 : 6)) {
            case 0: return gap() + (pick(2) ? "true" : (pick(2) ? "false" : "null"));
            case 1: return gap() + number();
            case 2:
            case 3: return gap() + string();
            case 4: return gap() + std::to_string(random_() % 100000);
            case 5: return gap() + "-" + std::to_string(random_() % 100000);
            case 6:
            case 7: {
                std::string out = gap() + "{";
                const int n = pick(5);
                for (int i = 0; i < n; ++i) out += (i ? "," : "") + gap() + key() + gap() + ":" + value(depth + 1);
                // A trailing comma needs a member before it, because {,} is an error. That is why
                // n is kept after the loop and tested here.
                return out + (n && pick(2) ? "," : "") + gap() + "}";
            }
            default: {
                std::string out = gap() + "[";
                const int n = pick(5);
                for (int i = 0; i < n; ++i) out += (i ? "," : "") + value(depth + 1);
                return out + (n && pick(2) ? "," : "") + gap() + "]";
            }
        }
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    template <class T>
    const T& one_of(const std::vector<T>& items) {
        // The list must not be empty, as pick(0) would divide by zero. The result refers into the
        // list, which therefore has to outlive it; the callers below use static lists.
        return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
    }

    std::string gap() {
        // The line comment carries its own line break, without which it would swallow the token
        // that follows. Three of the twelve entries are empty, so about a quarter of the gaps
        // leave tokens side by side.
        static const std::vector<std::string> gaps = {"",        "",          "",     " ",        "\n  ",   "\t",
                                                      "/* c */", "// line\n", "\r\n", " /*\n*/ ", "\u00a0", "\ufeff"};
        return one_of(gaps);
    }
    std::string number() {
        static const std::vector<std::string> forms = {
            "0x1F", "0XFF", "+7", ".5", "5.", "-.25", "+1.5e3", "1E-2", "0.1", "-0", "123456789012345678901", "0x0"};
        return one_of(forms);
    }
    // Escaped member names are left to the table above: the oracle misreads
    // them after non-ASCII text earlier in the document.
    std::string key() {
        static const std::vector<std::string> keys = {"a",        "$b",         "_c1",     "d\u00e9", "\u4e2d",
                                                      "'single'", "\"double\"", "'k\\'q'", "\"\"",    "null"};
        return one_of(keys);
    }
    std::string string() {
        // No piece starts with a digit, because \0 followed by a digit is refused. Keep that in
        // mind when adding one. The backslash before a real line break is a line continuation and
        // adds nothing to the value.
        static const std::vector<std::string> pieces = {
            "a",    " ",      "\\n", "\\t",  "\\v", "\\0", "\\x41", "\\u00e9", "\\uD83D\\uDE00",
            "\\\n", "\u4e2d", "\\q", "\\\\", "/"};
        const bool single = pick(2);
        std::string out = single ? "'" : "\"";
        for (int i = 0, n = pick(5); i < n; ++i) out += one_of(pieces);
        // One string in three ends with both quote characters: the one that encloses the string is
        // escaped, the other stands bare.
        out += pick(3) ? "" : (single ? "\\'\"" : "\\\"'");
        return out + (single ? "'" : "\"");
    }
    std::mt19937 random_;
};

TEST(Json5Reader, AgreesWithPythonJson5OnGeneratedDocuments) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    // Takes a JSON array of texts on stdin and prints one answer per text in the same order. An
    // exception becomes the answer for its own text, so one refused document does not lose the
    // rest.
    const char* oracle = R"(
import json, sys
try:
    import json5
except ImportError:
    print("NO_JSON5"); sys.exit(0)
answers = []
for text in json.load(sys.stdin):
    try:
        answers.append({"ok": json5.loads(text)})
    except Exception as e:
        answers.append({"error": str(e)})
print(json.dumps(answers))
)";
    Json5Texts texts(7);
    json batch = json::array();
    // All the documents go to one Python process, which avoids starting an interpreter 1500 times.
    for (int i = 0; i < 1500; ++i) batch.push_back(texts.value());

    qa::platform::ProcessRequest request;
    // The script is passed as an argument with no shell in between, so its quotes and line breaks
    // need no escaping.
    request.argv = {"/usr/bin/python3", "-c", oracle};
    request.stdin_text = batch.dump();
    auto run = qa::platform::run_process(request);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->stderr_text;
    // Must come after the check for success and before the parse: without the package the script
    // still exits with 0, and its marker is not JSON.
    if (run->stdout_text.rfind("NO_JSON5", 0) == 0) GTEST_SKIP() << "python3-json5 is not installed";
    const json answers = json::parse(run->stdout_text);
    // The answers are matched to the texts by index alone, so the counts have to agree first.
    ASSERT_EQ(answers.size(), batch.size());

    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::string text = batch[i].get<std::string>();
        auto ours = parse_json5(text);
        // A refusal by Python fails the test too: it means the generator has left the range in
        // which the two parsers can be compared.
        ASSERT_TRUE(answers[i].contains("ok")) << text << "\npython: " << answers[i]["error"];
        ASSERT_TRUE(ours) << text << "\n" << ours.error();
        // Numbers compare by value, so 5.0 from Python equals our 5.0 and 5 alike.
        ASSERT_EQ(*ours, answers[i]["ok"]) << text;
    }
}

}  // namespace
