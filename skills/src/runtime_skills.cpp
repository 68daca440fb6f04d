/*
 * Turns JSON reports about skills into lists of RuntimeSkillEntry, looks entries up by key or
 * name, and derives a status from an entry. Two shapes are read: a check report, whose sections
 * are merged by name, and an inventory, whose single array is taken over in its own order. Parts
 * that are absent or of an unexpected type are skipped without an error. Unmet requirements become
 * texts such as "bins: rg, jq", and the status logic later reads the category back from the part
 * before the colon, so the two must agree on that form.
 */
#include "qa/skills/runtime_skills.hpp"

#include <array>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "qa/gateway/json_output.hpp"
#include "qa/text.hpp"

namespace qa::skills {
namespace {

using nlohmann::json;

// Sets the order of the requirement texts. A category added here also needs a decision in
// is_skill_waiting_for_credentials_only, which ignores categories it does not know.
constexpr std::array<std::string_view, 5> requirement_categories{"bins", "anyBins", "env", "config", "os"};

std::optional<std::string> trimmed_member(const json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    return gateway::non_blank_text(&*found);
}

// Just a JSON true counts: an absent member, the string "true" or the number 1 reads as false.
bool boolean_member(const json& object, std::string_view name) {
    auto found = object.find(name);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Hands out a shared null in place of an absent member, so callers can test the type of the result
// without a separate check for presence. The other result refers into the object and must not
// outlive it.
const json& member_or_null(const json& object, std::string_view name) {
    static const json null_value;
    if (!object.is_object()) return null_value;
    auto found = object.find(name);
    return found == object.end() ? null_value : *found;
}

// Entries keyed by lower-cased name; a later insertion under a present key
// replaces the entry where it stands, so one report always reads the same way.
class EntriesByName {
public:
    void put(RuntimeSkillEntry entry) {
        // The key is copied out before the entry is moved from below.
        std::string key = ascii_lower(entry.name);
        // entries_.size() is the index the entry will have once it is appended. If the key is
        // present, try_emplace leaves the old index alone: after "Git" and "Jq", putting "git"
        // replaces the entry at 0 and the order stays.
        auto [slot, inserted] = index_.try_emplace(std::move(key), entries_.size());
        if (inserted) {
            entries_.push_back(std::move(entry));
        } else {
            entries_[slot->second] = std::move(entry);
        }
    }
    // Callable on an rvalue only, since the index no longer fits the entries once they are moved
    // out.
    std::vector<RuntimeSkillEntry> take() && { return std::move(entries_); }

private:
    std::vector<RuntimeSkillEntry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

void put_named_section(EntriesByName& entries, const json& report, std::string_view section, bool eligible,
                       bool disabled, const std::vector<std::string>& missing) {
    const json& names = member_or_null(report, section);
    if (!names.is_array()) return;
    for (const json& item : names) {
        auto name = gateway::non_blank_text(&item);
        if (!name) continue;
        // The section holds bare names, so the name serves as key too. The values are positional
        // and have to follow the order of the struct's fields.
        entries.put(RuntimeSkillEntry{*name, *name, missing, std::nullopt, eligible, disabled, false});
    }
}

}  // namespace

// Gives one text per category that has usable items: {"bins": ["rg", "jq"], "env": []} becomes the
// single text "bins: rg, jq". An empty result means nothing is reported missing.
std::vector<std::string> missing_requirement_texts(const json& missing) {
    std::vector<std::string> texts;
    if (!missing.is_object()) return texts;
    for (std::string_view category : requirement_categories) {
        const json& items = member_or_null(missing, category);
        if (!items.is_array()) continue;
        std::vector<std::string> kept;
        for (const json& item : items) {
            if (auto text = gateway::non_blank_text(&item)) kept.push_back(std::move(*text));
        }
        if (!kept.empty()) texts.push_back(std::string(category) + ": " + joined(kept, ", "));
    }
    return texts;
}

// The first install option is the recommended one; when it has no id, later options are not
// consulted.
std::optional<std::string> recommended_install_id(const json& install) {
    if (!install.is_array() || install.empty()) return std::nullopt;
    return trimmed_member(install.front(), "id");
}

// The order of the sections is their priority, because a later put replaces an earlier entry of
// the same name. A skill listed as eligible and again under missingRequirements ends up not
// eligible, with its missing texts.
std::vector<RuntimeSkillEntry> parse_runtime_skills_from_check(const json& report) {
    EntriesByName entries;
    put_named_section(entries, report, "eligible", true, false, {});
    put_named_section(entries, report, "disabled", false, true, {});
    // A blocked skill is entered as disabled, with a fixed text as the reason.
    put_named_section(entries, report, "blocked", false, true, {std::string(blocked_missing_text)});
    const json& requirements = member_or_null(report, "missingRequirements");
    if (requirements.is_array()) {
        for (const json& item : requirements) {
            auto name = trimmed_member(item, "name");
            if (!name) continue;
            entries.put(RuntimeSkillEntry{*name, *name, missing_requirement_texts(member_or_null(item, "missing")),
                                          recommended_install_id(member_or_null(item, "install")), false, false,
                                          false});
        }
    }
    return std::move(entries).take();
}

// Unlike the check report, entries of the same name are all kept, and an entry is dropped only for
// want of a name.
std::vector<RuntimeSkillEntry> parse_runtime_skills(const json& inventory) {
    std::vector<RuntimeSkillEntry> entries;
    const json& skills = member_or_null(inventory, "skills");
    if (!skills.is_array()) return entries;
    for (const json& item : skills) {
        auto name = trimmed_member(item, "name");
        if (!name) continue;
        RuntimeSkillEntry entry;
        // Must come before the name is moved from on the next line, as the name is the fallback
        // for the key.
        entry.skill_key = trimmed_member(item, "skillKey").value_or(*name);
        entry.name = std::move(*name);
        entry.recommended_install_id = recommended_install_id(member_or_null(item, "install"));
        entry.eligible = boolean_member(item, "eligible");
        entry.disabled = boolean_member(item, "disabled");
        entry.installed = boolean_member(item, "installed");
        entry.missing = missing_requirement_texts(member_or_null(item, "missing"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns the first entry that matches by key or by name, so an earlier match by name wins over a
// later one by key. The pointer leads into the vector and is good until that changes; null means
// no match.
const RuntimeSkillEntry* find_runtime_skill(const std::vector<RuntimeSkillEntry>& entries, std::string_view wanted_key,
                                            std::string_view wanted_name) {
    const std::string key = ascii_lower(trim_white_space(wanted_key));
    const std::string name = ascii_lower(trim_white_space(wanted_name));
    // A blank key or name is left out of the comparison, so it cannot match an entry whose own
    // field is empty; with both blank there is nothing to look for.
    if (key.empty() && name.empty()) return nullptr;
    for (const auto& entry : entries) {
        if (!key.empty() && ascii_equal_ignoring_case(entry.skill_key, key)) return &entry;
        if (!name.empty() && ascii_equal_ignoring_case(entry.name, name)) return &entry;
    }
    return nullptr;
}

// True when env or config is missing and no program or system requirement is. "env: TOKEN" alone
// gives true, adding "bins: rg" gives false, and an empty list gives false.
bool is_skill_waiting_for_credentials_only(const std::vector<std::string>& missing) {
    bool credentials = false;
    for (const auto& text : missing) {
        std::string_view category = text;
        if (auto colon = category.find(':'); colon != std::string_view::npos) category = category.substr(0, colon);
        const std::string lowered = ascii_lower(trim_white_space(category));
        if (lowered == "env" || lowered == "config") {
            credentials = true;
        } else if (lowered == "bins" || lowered == "anybins" || lowered == "os") {
            return false;
        }
    }
    return credentials;
}

// Missing credentials keep a skill pending but do not make it uninstalled: an enabled entry with
// just "env: TOKEN" missing is pending and installed. A disabled entry is pending, and counts as
// installed only if the report said so itself.
SkillStatus derive_skill_status(const RuntimeSkillEntry& entry) {
    const bool credentials_only = is_skill_waiting_for_credentials_only(entry.missing);
    const bool ready = !entry.disabled && (entry.installed || entry.eligible) && !credentials_only;
    const bool installed = entry.installed || (!entry.disabled && (entry.eligible || credentials_only));
    return SkillStatus{std::string(ready ? status_success : status_pending), installed};
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

}  // namespace qa::skills
