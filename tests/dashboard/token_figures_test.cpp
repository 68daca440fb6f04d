// Token figures from the status document: the usage section in its many
// shapes, the provider sums, and the recent sessions by UTC day.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "qa/dashboard/token_figures.hpp"

namespace qa::dashboard {
namespace {

using json = nlohmann::json;
using Figure = std::optional<std::uint64_t>;
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// One status document and its figures. The expected value lists today, yesterday and total in that
// order; an empty pair of braces means the figure is absent, which is not the same as 0.
struct UsageCase {
    const char* name;
    const char* document;
    DashboardTokenStats expected;
};

TEST(TokenFiguresFromUsage, EveryShapeTheGatewayWrites) {
    // The cases fix which shape wins when several are present: a direct name such as todayTokens
    // beats the provider sum, and a present usage member, even null, stops the search for windows
    // at the document's top level. In today's window 10, 20, 10, 20 gives 30 and not 60, while
    // yesterday's 1, 2, 5, 6 gives 14. A sum past the 64-bit range stays at max_u64.
    const UsageCase cases[] = {
        {"nothing", R"({})", {}},
        {"top-level names", R"({"usage":{"todayTokens":1,"yesterdayTokens":2,"totalTokens":3}})", {1, 2, 3}},
        {"a text with blanks", R"({"usage":{"todayTokens":" 1200 "}})", {1200, {}, {}}},
        {"a negative figure gives way to the next name",
         R"({"usage":{"todayTokens":-5,"tokensToday":7}})",
         {7, {}, {}}},
        {"fractions round half away from zero",
         R"({"usage":{"todayTokens":12.5,"yesterdayTokens":12.4999}})",
         {13, 12, {}}},
        {"summary", R"({"usage":{"summary":{"today":4,"yesterdayTokens":5,"totalTokens":6}}})", {4, 5, 6}},
        {"nested tokens", R"({"usage":{"tokens":{"today":1,"yesterday":2,"all":9}}})", {1, 2, 9}},
        {"day window", R"({"usage":{"day":{"tokens":8}}})", {8, {}, {}}},
        {"prompt alone is the member sum", R"({"usage":{"today":{"promptTokens":300}}})", {300, {}, {}}},
        {"a bare number window", R"({"usage":{"today":42}})", {42, {}, {}}},
        {"prompt and completion win over input and output",
         R"({"usage":{"today":{"promptTokens":10,"completionTokens":20,"inputTokens":10,"outputTokens":20}}})",
         {30, {}, {}}},
        {"all four members of yesterday's window",
         R"({"usage":{"yesterday":{"promptTokens":1,"completionTokens":2,"inputTokens":5,"outputTokens":6}}})",
         {{}, 14, {}}},
        {"input and output of yesterday",
         R"({"usage":{"yesterday":{"inputTokens":5,"outputTokens":6}}})",
         {{}, 11, {}}},
        {"window container is the document without usage", R"({"today":9})", {9, {}, {}}},
        {"a null usage is still the container", R"({"usage":null,"today":9})", {}},
        {"lifetime window when total has none", R"({"usage":{"lifetime":{"totalTokens":5000}}})", {{}, {}, 5000}},
        {"window total wins over lifetime", R"({"usage":{"total":{"tokens":1},"lifetime":{"tokens":2}}})", {{}, {}, 1}},
        {"providers add up",
         R"({"usage":{"providers":{"a":{"todayTokens":100},"b":{"today":{"tokens":250}}}}})",
         {350, {}, {}}},
        {"the top level beats the providers",
         R"({"usage":{"todayTokens":10,"providers":[{"todayTokens":100}]}})",
         {10, {}, {}}},
        {"a provider's zero is found", R"({"usage":{"providers":[{"todayTokens":0},"not an object"]}})", {0, {}, {}}},
        {"provider windows",
         R"({"usage":{"providers":[{"currentWindow":{"tokens":3},"previousWindow":{"tokens":4},"lifetime":7}]}})",
         {3, 4, 7}},
        {"an empty provider list changes nothing", R"({"usage":{"providers":{},"totalTokens":2}})", {{}, {}, 2}},
        {"sums saturate",
         R"({"usage":{"providers":[{"totalTokens":18446744073709551615},{"totalTokens":5}]}})",
         {{}, {}, max_u64}},
        {"a prompt and completion sum saturates",
         R"({"usage":{"today":{"promptTokens":18446744073709551615,"completionTokens":1}}})",
         {max_u64, {}, {}}},
        {"booleans, arrays and blank texts are not figures",
         R"({"usage":{"todayTokens":true,"tokensToday":[1],"todayTotalTokens":"  ","yesterdayTokens":null}})",
         {}},
        {"not an object at all", R"([1,2,3])", {}},
    };
    for (const auto& c : cases) {
        // The case name is printed on a mismatch, as the loop runs all the cases under one test
        // name.
        EXPECT_EQ(extract_token_stats_from_status_usage(json::parse(c.document)), c.expected) << c.name;
    }
}

TEST(TokenFiguresFromSessions, RecentSessionsByUtcDayEachCountedOnce) {
    // Milliseconds in a day: the day of a session is its time divided by this number.
    constexpr std::uint64_t day = 86'400'000;
    constexpr std::uint64_t midnight = 20'000 * day;  // the first millisecond of a UTC day
    // The reference time is usage.updatedAt, so day 20000 is today and 19999 yesterday. Session b
    // has no updatedAt and is dated by createdAt. For c, midnight / 1000 is 1,728,000,000, which
    // read as milliseconds falls on day 20 and counts for neither. The blank sessionId gives way
    // to the key, trimmed to "k", so it meets the "k" under byAgent and the larger 5 stays. A
    // recent member that is no list is passed over.
    json document = {{"usage", {{"updatedAt", midnight}}},
                     {"sessions",
                      {{"recent",
                        {{{"sessionId", "a"}, {"totalTokens", 10}, {"updatedAt", midnight + 1}},
                         {{"sessionId", "b"}, {"totalTokens", 20}, {"createdAt", midnight - day}},
                         {{"sessionId", "c"}, {"totalTokens", 40}, {"ts", midnight / 1000}},  // seconds: another day
                         {{"sessionId", "  "}, {"key", " k "}, {"totalTokens", 5}, {"updatedAt", midnight + 5}},
                         {{"totalTokens", 1000}, {"updatedAt", midnight}},  // no key
                         {{"sessionId", "d"}, {"updatedAt", midnight}},     // no tokens
                         {{"sessionId", "dup"}, {"totalTokens", 50}, {"updatedAt", midnight + 100}}}},
                       {"byAgent",
                        {{{"recent",
                           {{{"sessionId", "dup"}, {"totalTokens", 60}, {"updatedAt", midnight - 10}},
                            {{"key", "k"}, {"totalTokens", 1}, {"updatedAt", midnight + 1}}}}},
                         {{"recent", "not a list"}}}}}}};
    // a 10 + k 5 today; b 20 + dup 60 (replaced by more tokens, on the day before) yesterday
    EXPECT_EQ(extract_token_stats_from_status_sessions(document, 0), (DashboardTokenStats{15, 80, {}}));
}

TEST(TokenFiguresFromSessions, ReferenceTimeFallsBackToTheAuditThenToNow) {
    constexpr std::uint64_t day = 86'400'000;
    // The one session lies on day 5, seven milliseconds after midnight; the cases below move only
    // the reference time.
    json sessions = {{"recent", {{{"sessionId", "a"}, {"totalTokens", 3}, {"updatedAt", 5 * day + 7}}}}};
    json by_audit = {{"securityAudit", {{"ts", 6 * day}}}, {"sessions", sessions}};
    // The audit's time is on day 6, so the session counts as yesterday's although the current time
    // passed is 0.
    EXPECT_EQ(extract_token_stats_from_status_sessions(by_audit, 0), (DashboardTokenStats{{}, 3, {}}));
    json by_now = {{"sessions", sessions}};
    // Only the day counts, not the order within it: the session is six milliseconds later than the
    // current time and is still today's.
    EXPECT_EQ(extract_token_stats_from_status_sessions(by_now, 5 * day + 1), (DashboardTokenStats{3, {}, {}}));
    // Here recent is an object, not an array, and gives no figures instead of an error.
    json recent_object = {{"sessions", {{"recent", {{"a", 1}}}}}};
    EXPECT_EQ(extract_token_stats_from_status_sessions(recent_object, 5 * day), DashboardTokenStats{});
}

TEST(TokenFigures, FillTakesOnlyWhatIsAbsent) {
    // Today starts as a present zero. A zero is a real figure, so neither fill below may replace
    // it; only yesterday, then the total, are taken over.
    DashboardTokenStats running{0, {}, {}};
    running.fill_from({5, 6, {}});
    EXPECT_EQ(running, (DashboardTokenStats{0, 6, {}}));
    running.fill_from({1, 1, 7});
    EXPECT_EQ(running, (DashboardTokenStats{0, 6, 7}));
    // The plain sum would be one past the maximum and wrap to 0.
    EXPECT_EQ(saturating_add(max_u64 - 1, 2), max_u64);
}

}  // namespace
}  // namespace qa::dashboard
