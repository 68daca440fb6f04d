// Token figures read from the gateway's status document (the JSON printed by
// `quorvane status --all --usage --json`), which names the same figure in
// many shapes depending on the gateway's version and provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qa::dashboard {

// What every token source gives. A present 0 is a real zero: found.
struct DashboardTokenStats {
    std::optional<std::uint64_t> today;
    std::optional<std::uint64_t> yesterday;
    std::optional<std::uint64_t> total;

    bool operator==(const DashboardTokenStats&) const = default;
    bool empty() const { return !today && !yesterday && !total; }
    // Each figure still absent takes `later`'s figure of the same day.
    void fill_from(const DashboardTokenStats& later);
};

// Additions of counts stop at the largest unsigned 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The total of one named usage window inside `container`: a bare number, its
// `tokens` or `totalTokens`, else the sum of the prompt, completion, input and
// output counts it has (all four when all four are there).
std::optional<std::uint64_t> extract_window_token_total(const nlohmann::json& container, std::string_view window);

// Today, yesterday and total from the usage section, its windows and, for
// figures the section leaves open, the sum over its providers.
DashboardTokenStats extract_token_stats_from_status_usage(const nlohmann::json& document);

// Today and yesterday (UTC days, counted from the document's own time stamp,
// else `now_ms`) summed over the recent sessions, each session counted once.
// The total is always absent.
DashboardTokenStats extract_token_stats_from_status_sessions(const nlohmann::json& document, std::uint64_t now_ms);

}  // namespace qa::dashboard
