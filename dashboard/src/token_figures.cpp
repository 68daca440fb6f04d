/*
 * Finds the token counts of today, yesterday and all time in a status document that may keep them
 * in several places. One reader searches the usage section, going from ready figures to window
 * objects to sums over providers; the other adds up sessions by the day of their time stamp. A
 * figure that was not found stays empty instead of becoming 0, which is what lets fill_from
 * complete one result with another.
 */
#include "qa/dashboard/token_figures.hpp"

#include <array>
#include <limits>
#include <map>
#include <string>

#include "document_reading.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/text.hpp"

namespace qa::dashboard {
namespace {

using gateway::get_json_u64;

constexpr std::uint64_t day_ms = 86'400'000;

// The order of the pointers is their priority: the first one that gives a figure ends the search,
// even if that figure is 0.
template <std::size_t N>
std::optional<std::uint64_t> first_figure(const json& value, const std::array<std::string_view, N>& pointers) {
    for (auto pointer : pointers) {
        if (auto figure = get_json_u64(value, pointer)) return figure;
    }
    return std::nullopt;
}

// These are alternative places for one figure and are not added together. The stated size has to
// match the list, since a larger one would compile and leave empty pointers at the end.
constexpr std::array<std::string_view, 8> today_pointers{
    "/usage/todayTokens",         "/usage/tokensToday",  "/usage/todayTotalTokens", "/usage/summary/today",
    "/usage/summary/todayTokens", "/usage/today/tokens", "/usage/day/tokens",       "/usage/tokens/today"};
constexpr std::array<std::string_view, 7> yesterday_pointers{
    "/usage/yesterdayTokens",   "/usage/tokensYesterday",         "/usage/yesterdayTotalTokens",
    "/usage/summary/yesterday", "/usage/summary/yesterdayTokens", "/usage/yesterday/tokens",
    "/usage/tokens/yesterday"};
constexpr std::array<std::string_view, 7> total_pointers{
    "/usage/totalTokens",         "/usage/tokensTotal",  "/usage/lifetimeTokens", "/usage/summary/total",
    "/usage/summary/totalTokens", "/usage/tokens/total", "/usage/tokens/all"};

// The provider pointers start at a single provider's object, not at the document.
constexpr std::array<std::string_view, 6> provider_today_pointers{
    "/todayTokens", "/tokensToday", "/todayTotalTokens", "/today/tokens", "/tokens/today", "/currentWindow/tokens"};
constexpr std::array<std::string_view, 6> provider_yesterday_pointers{
    "/yesterdayTokens",  "/tokensYesterday",  "/yesterdayTotalTokens",
    "/yesterday/tokens", "/tokens/yesterday", "/previousWindow/tokens"};
constexpr std::array<std::string_view, 5> provider_total_pointers{"/totalTokens", "/tokensTotal", "/lifetimeTokens",
                                                                  "/totals/tokens", "/tokens/total"};

// A sum that remembers whether anything was added (a found 0 is a figure).
struct FoundSum {
    std::optional<std::uint64_t> value;
    void add(std::optional<std::uint64_t> figure) {
        // An absent figure leaves the sum as it is, so a sum to which nothing was added stays
        // empty.
        if (figure) value = saturating_add(value.value_or(0), *figure);
    }
};

std::optional<std::uint64_t> window_total_or(std::optional<std::uint64_t> found, const json& container,
                                             std::string_view window) {
    return found ? found : extract_window_token_total(container, window);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The test subtracts because a + b would already have wrapped around by the time it could be
    // compared.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Only gaps are filled, and a present 0 is no gap. The object called on therefore takes precedence
// over the argument.
void DashboardTokenStats::fill_from(const DashboardTokenStats& later) {
    if (!today) today = later.today;
    if (!yesterday) yesterday = later.yesterday;
    if (!total) total = later.total;
}

std::optional<std::uint64_t> extract_window_token_total(const json& container, std::string_view window) {
    const std::string base = "/" + std::string(window);
    // A ready total is preferred: the window itself as a number, then its tokens, then its
    // totalTokens. The parts are added up only without one, so promptTokens 30 and
    // completionTokens 12 give 42.
    for (const std::string suffix : {"", "/tokens", "/totalTokens"}) {
        if (auto figure = get_json_u64(container, base + suffix)) return figure;
    }
    FoundSum sum;
    for (const std::string member : {"/promptTokens", "/completionTokens", "/inputTokens", "/outputTokens"}) {
        sum.add(get_json_u64(container, base + member));
    }
    return sum.value;
}

DashboardTokenStats extract_token_stats_from_status_usage(const json& document) {
    DashboardTokenStats stats{first_figure(document, today_pointers), first_figure(document, yesterday_pointers),
                              first_figure(document, total_pointers)};

    // Without a usage member the windows are looked for at the top level of the document. The
    // check for the member is required, because operator[] on a const JSON object must not be
    // given a missing key.
    const json& windows = document.is_object() && document.contains("usage") ? document["usage"] : document;
    if (!stats.today) {
        auto prompt = get_json_u64(document, "/usage/today/promptTokens");
        auto completion = get_json_u64(document, "/usage/today/completionTokens");
        // With both parts present their sum is used, even if the window also has a totalTokens
        // member. With only one of them the general search decides.
        stats.today =
            prompt && completion ? saturating_add(*prompt, *completion) : extract_window_token_total(windows, "today");
    }
    if (!stats.yesterday) stats.yesterday = extract_window_token_total(windows, "yesterday");
    if (!stats.total) stats.total = window_total_or(extract_window_token_total(windows, "total"), windows, "lifetime");

    const json* providers = value_at(document, "/usage/providers");
    // Providers may be an object keyed by name or an array; the loop visits the values in both
    // cases.
    if (providers == nullptr || !(providers->is_object() || providers->is_array())) return stats;
    FoundSum today, yesterday, total;
    for (const auto& provider : *providers) {
        if (!provider.is_object()) continue;
        // Each provider adds at most one figure per window, and one without a figure adds nothing.
        today.add(window_total_or(first_figure(provider, provider_today_pointers), provider, "today"));
        yesterday.add(window_total_or(first_figure(provider, provider_yesterday_pointers), provider, "yesterday"));
        total.add(window_total_or(window_total_or(first_figure(provider, provider_total_pointers), provider, "total"),
                                  provider, "lifetime"));
    }
    // The provider sums only stand in for missing figures. Adding them to a figure found above
    // would count the same usage twice.
    if (!stats.today) stats.today = today.value;
    if (!stats.yesterday) stats.yesterday = yesterday.value;
    if (!stats.total) stats.total = total.value;
    return stats;
}

DashboardTokenStats extract_token_stats_from_status_sessions(const json& document, std::uint64_t now_ms) {
    std::uint64_t reference = now_ms;
    // "Today" is the day on which the document was made, where it says so; the caller's clock is
    // the last resort. An old document is thus split by its own date.
    if (auto stamp = get_json_u64(document, "/usage/updatedAt")) {
        reference = *stamp;
    } else if (auto audit = get_json_u64(document, "/securityAudit/ts")) {
        reference = *audit;
    }
    const std::uint64_t today_day = reference / day_ms;
    // On day 0 the subtraction would wrap around. Both days are then 0, and as today is tested
    // first below, nothing is counted for yesterday.
    const std::uint64_t yesterday_day = today_day == 0 ? 0 : today_day - 1;

    // The pointers refer into the document, so nothing is copied. A session can be listed under
    // both recent and byAgent, which is why they are merged by key afterwards.
    std::vector<const json*> sessions;
    auto collect = [&sessions](const json* list) {
        if (list == nullptr || !list->is_array()) return;
        for (const auto& session : *list) sessions.push_back(&session);
    };
    collect(value_at(document, "/sessions/recent"));
    if (const json* agents = value_at(document, "/sessions/byAgent"); agents != nullptr && agents->is_array()) {
        for (const auto& agent : *agents) {
            if (agent.is_object()) collect(value_at(agent, "/recent"));
        }
    }

    struct Seen {
        std::uint64_t stamp;
        std::uint64_t tokens;
    };
    std::map<std::string, Seen> by_key;
    for (const json* session : sessions) {
        auto tokens = get_json_u64(*session, "/totalTokens");
        auto stamp = get_json_u64(*session, "/updatedAt");
        if (!stamp) stamp = get_json_u64(*session, "/createdAt");
        if (!stamp) stamp = get_json_u64(*session, "/ts");
        // Without a token count there is nothing to add, and without a time no day to add it to.
        if (!tokens || !stamp) continue;
        auto key = text_at(*session, "/sessionId");
        if (!key) key = text_at(*session, "/key");
        if (!key) continue;
        auto [at, inserted] = by_key.try_emplace(*key, Seen{*stamp, *tokens});
        // Stamp and tokens are replaced as a pair when either is higher. With stamp 100 and 50
        // tokens stored, an entry of 100 and 80 takes over, while one of 90 and 40 is ignored.
        if (!inserted && (*stamp > at->second.stamp || *tokens > at->second.tokens)) at->second = Seen{*stamp, *tokens};
    }

    DashboardTokenStats stats;
    FoundSum today, yesterday;
    for (const auto& [key, seen] : by_key) {
        // A session's whole count goes to the day of its stamp, also when it ran past midnight.
        const std::uint64_t day = seen.stamp / day_ms;
        if (day == today_day) {
            today.add(seen.tokens);
        } else if (day == yesterday_day) {
            yesterday.add(seen.tokens);
        }
    }
    // The total is left empty, since a list of recent sessions does not cover all usage.
    stats.today = today.value;
    stats.yesterday = yesterday.value;
    return stats;
}

}  // namespace qa::dashboard
