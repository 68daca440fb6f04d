// The gateway runtime's skills as its tool reports them: the readiness report
// of `quorvane skills check --json` and the inventory of `quorvane skills list
// --json`, read into plain entries, and the rules every skill reply derives
// from an entry. Pure: no process, no state. Callers include
// <nlohmann/json.hpp> themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qa::skills {

struct RuntimeSkillEntry {
    std::string name;       // trimmed, never empty
    std::string skill_key;  // the key in the gateway's configuration; the name where the runtime gives none
    // One text per unmet requirement category ("bins: jq, rg"); "blocked: allowlist" for a blocked skill.
    std::vector<std::string> missing;
    std::optional<std::string> recommended_install_id;  // the runtime's first installer
    bool eligible = false;
    bool disabled = false;
    bool installed = false;  // only the inventory sets it

    bool operator==(const RuntimeSkillEntry&) const = default;
};

inline constexpr std::string_view blocked_missing_text = "blocked: allowlist";

// "bins: jq, rg"-style texts from a requirements object, categories in the
// order bins, anyBins, env, config, os; string items trimmed, blank ones and
// other values skipped. Not an object: none.
std::vector<std::string> missing_requirement_texts(const nlohmann::json& missing);

// The trimmed `id` of the first element of an `install` array, when that is a
// non-blank string; later elements never count.
std::optional<std::string> recommended_install_id(const nlohmann::json& install);

// The readiness report: sections eligible, disabled, blocked and
// missingRequirements, read in that order. A name met again (ASCII case
// ignored) replaces its earlier entry whole, in the earlier entry's place, so
// the entries keep the order in which their names first appeared.
std::vector<RuntimeSkillEntry> parse_runtime_skills_from_check(const nlohmann::json& report);

// The inventory's `skills` array, in its order, repeats kept.
std::vector<RuntimeSkillEntry> parse_runtime_skills(const nlohmann::json& inventory);

// The first entry whose key equals the wanted key or whose name equals the
// wanted name (both trimmed, ASCII case ignored; a blank one never matches).
const RuntimeSkillEntry* find_runtime_skill(const std::vector<RuntimeSkillEntry>& entries, std::string_view wanted_key,
                                            std::string_view wanted_name);

// Requirements of category env or config, and none of bins, anyBins or os.
bool is_skill_waiting_for_credentials_only(const std::vector<std::string>& missing);

struct SkillStatus {
    std::string status;  // "success" or "pending"
    bool installed = false;
};

// "success" for a skill that is not disabled, installed or eligible, and not
// waiting for credentials only; the installed flag also counts a skill that is
// not disabled and waits for credentials only.
SkillStatus derive_skill_status(const RuntimeSkillEntry& entry);

inline constexpr std::string_view status_success = "success";
inline constexpr std::string_view status_pending = "pending";

// The texts joined by `separator`.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace qa::skills
