// Response records of the skill commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/record.hpp"

namespace qa::skills {

// The state of one skill; the three flags start false, so whoever fills the record must set those
// that hold.
struct QuorvaneSkillStatusItem {
    static constexpr std::string_view record_name = "QuorvaneSkillStatusItem";

    std::string id;
    std::string name;
    // Optional in the lookup item but a plain string here, so an answer has no way to say that the
    // key is absent.
    std::string skill_key;
    std::string status;
    bool installed = false;
    bool eligible = false;
    bool disabled = false;
    std::optional<std::string> recommended_install_id;
    std::optional<std::string> message;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("name", name);
        v("skillKey", skill_key);
        v("status", status);
        v("installed", installed);
        v("eligible", eligible);
        v("disabled", disabled);
        v("recommendedInstallId", recommended_install_id);
        v("message", message);
    }
};

struct LoadQuorvaneSkillsStatusResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneSkillsStatusResponse";

    std::vector<QuorvaneSkillStatusItem> statuses;

    template <class V>
    void visit(V& v) {
        v("statuses", statuses);
    }
};

// The action's answer, with the skill's state as read again after the action, not as it was
// before.
struct ApplyQuorvaneSkillResponse {
    static constexpr std::string_view record_name = "ApplyQuorvaneSkillResponse";

    std::string id;
    std::string name;
    std::string skill_key;
    std::string action;
    std::string status;
    bool installed = false;
    bool eligible = false;
    // "remove" only switches a skill off and uninstalls nothing, so this and installed can both be
    // true.
    bool disabled = false;
    // Concerns this action, while installed describes the skill; an earlier installation can make
    // that one true alone.
    bool install_executed = false;
    std::optional<std::string> recommended_install_id;
    // Not optional as in QuorvaneSkillStatusItem, since an action answers with a text for the
    // user.
    std::string message;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("name", name);
        v("skillKey", skill_key);
        v("action", action);
        v("status", status);
        v("installed", installed);
        v("eligible", eligible);
        v("disabled", disabled);
        v("installExecuted", install_executed);
        v("recommendedInstallId", recommended_install_id);
        v("message", message);
    }
};

}  // namespace qa::skills
