// The agent's role profile, summarised from three markdown files of the
// gateway's workspace folder: IDENTITY.md (name, title), SOUL.md (traits,
// responsibilities) and AGENTS.md (responsibilities when SOUL.md has none).
// Reads only, on this machine or on a remote host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/remote_scripts.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"
#include "qa/skills/requests.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::skills {

struct LoadRoleProfileResponse {
    static constexpr std::string_view record_name = "LoadRoleProfileResponse";

    std::string source_path;
    bool found = false;
    std::optional<std::string> name;
    std::optional<std::string> title;
    std::optional<std::string> responsibilities;
    std::optional<std::string> traits;

    bool operator==(const LoadRoleProfileResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("sourcePath", source_path);
        v("found", found);
        v("name", name);
        v("title", title);
        v("responsibilities", responsibilities);
        v("traits", traits);
    }
};

// The value of the first line (from the top) that begins with one of
// `labels` (any ASCII letter case) directly followed by ":" or "：" and has
// text after it. Trimmed; none when no line qualifies.
std::optional<std::string> extract_identity_field(std::string_view text, const std::vector<std::string_view>& labels);

// The body under the first heading whose title contains one of `keywords`
// (any ASCII letter case), up to the next heading of any level, trimmed;
// none when that body is empty or no heading qualifies.
std::optional<std::string> extract_markdown_section(std::string_view text,
                                                    const std::vector<std::string_view>& keywords);

// The profile of the three file texts (each absent when the file is).
LoadRoleProfileResponse build_role_profile_from_markdown(std::string source_path,
                                                         const std::optional<std::string>& identity,
                                                         const std::optional<std::string>& soul,
                                                         const std::optional<std::string>& agents);

// scripts/remote/role_profile.sh for `workspace` (an argument, never shell
// text: "~" and a leading "~/" name the home folder, anything else the
// folder as it is): it prints each of the three files present there between
// "__BEGIN_<nonce>__<file>" and "__END_<nonce>__<file>" lines. `nonce` must
// be letters and digits only.
gateway::RemoteScript role_profile_script(std::string_view workspace, std::string_view nonce);

// The text of `file` cut out of the script's output: between its begin
// marker and the first end marker after it, trimmed; none when a marker is
// missing or the text is empty.
std::optional<std::string> role_profile_file_text(std::string_view output, std::string_view nonce,
                                                  std::string_view file);

// The profile of this machine's workspace folder (the document's
// agents.defaults.workspace, "~" standing for the home folder, else
// ~/.quorvane/workspace).
Result<LoadRoleProfileResponse> load_quorvane_local_role_profile(const AppHandle& app);

// The profile of a remote host's workspace folder (default ~/.quorvane/workspace).
Result<LoadRoleProfileResponse> load_quorvane_remote_role_profile(const LoadRemoteRoleProfileRequest& request);

}  // namespace qa::skills
