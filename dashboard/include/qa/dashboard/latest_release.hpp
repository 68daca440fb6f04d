// Whether a newer gateway release has been published: asked of the
// code-hosting service's release endpoint at most once per cache period and
// written into an overview record. Best effort: it never fails its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/dashboard/context.hpp"
#include "qa/dashboard/overview_record.hpp"

namespace qa::dashboard {

inline constexpr std::string_view latest_release_path = "/repos/quorvane/quorvane/releases/latest";
// The reply is a small JSON object; anything larger is not a release.
inline constexpr std::size_t latest_release_body_limit = 1024 * 1024;

// The runs of ASCII digits of the text (leading "v"/"V" dropped), in order;
// a run too large for 64 bits is left out.
std::vector<std::uint64_t> parse_version_components(std::string_view text);

// Position by position, a missing one counting as 0; false when either has no components.
bool is_newer_version(std::string_view current, std::string_view latest);

// The version a release reply names: `tag_name` when present (even blank),
// else `name`; trimmed, leading "v"/"V" dropped; none when that leaves nothing.
std::optional<std::string> release_version_candidate(const std::optional<std::string>& tag_name,
                                                     const std::optional<std::string>& name);

// The release reply's body read; none for a body that is not a release object.
std::optional<std::optional<std::string>> latest_version_from_release_body(std::string_view body);

// Sets `latestRuntimeVersion` and `updateAvailable` of a record whose
// `runtimeVersion` is known; leaves the record unchanged on any failure.
void enrich_dashboard_response_with_latest_version(LoadQuorvaneDashboardOverviewResponse& overview,
                                                   const DashboardContext& context);

}  // namespace qa::dashboard
