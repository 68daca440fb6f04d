// Reading the runtime's skill documents and the rules every skill reply
// derives from an entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qa/skills/runtime_skills.hpp"
#include "qa/skills/skills_status.hpp"
#include "qa/text.hpp"

namespace qa::skills {
namespace {

using nlohmann::json;

// Builds runtime skill entries from JSON reports or by hand and checks what is derived from them.
// A readiness report is merged section by section into one entry per skill, while an inventory
// keeps its list as it stands. The entries then feed the lookup by key or name, the
// credentials-only rule and the derived status, and the status item combines all three into the
// reply for one requested skill. The parsers pass over malformed members and do not fail, so many
// cases check what is left out.
RuntimeSkillEntry entry(const std::string& name, std::vector<std::string> missing = {}, bool eligible = false,
                        bool disabled = false, bool installed = false) {
    return RuntimeSkillEntry{name, name, std::move(missing), std::nullopt, eligible, disabled, installed};
}

TEST(ReadinessReport, LaterSectionReplacesTheEntryInItsPlaceAndNamesDifferingInCaseAreOneSkill) {
    // The number 7, the blank names and the object without a name must all be dropped, which
    // leaves three skills from nine listed members.
    const json report = json::parse(R"({
        "eligible": ["  Foo ", "weather", 7, "   "],
        "disabled": ["foo"],
        "blocked": ["camera"],
        "missingRequirements": [
            {"name": "WEATHER", "missing": {"bins": ["curl"]}},
            {"name": "camera", "missing": {"env": ["CAM_KEY"]}},
            {"missing": {"bins": ["x"]}},
            {"name": "  "}
        ]})");
    const auto entries = parse_runtime_skills_from_check(report);
    ASSERT_EQ(entries.size(), 3u);
    // First appearance fixes the place; the last section fixes the content.
    EXPECT_EQ(entries[0], (RuntimeSkillEntry{"foo", "foo", {}, std::nullopt, false, true, false}));
    // The later section also replaces the spelling and clears eligible: "weather" was listed as
    // eligible, but the entry ends as "WEATHER" with a missing program.
    EXPECT_EQ(entries[1], (RuntimeSkillEntry{"WEATHER", "WEATHER", {"bins: curl"}, std::nullopt, false, false, false}));
    EXPECT_EQ(entries[2], (RuntimeSkillEntry{"camera", "camera", {"env: CAM_KEY"}, std::nullopt, false, false, false}))
        << "a blocked skill listed again under missingRequirements loses its blocked text";
    EXPECT_EQ(parse_runtime_skills_from_check(report), entries) << "the same report always reads the same way";
}

TEST(ReadinessReport, BlockedSkillIsDisabledWithTheAllowlistText) {
    const auto entries = parse_runtime_skills_from_check(json::parse(R"({"blocked": ["shell"]})"));
    ASSERT_EQ(entries.size(), 1u);
    // A blocked skill has no requirement of its own in the report, so the parser supplies this
    // text itself.
    EXPECT_EQ(entries[0].missing, std::vector<std::string>{"blocked: allowlist"});
    EXPECT_TRUE(entries[0].disabled);
    EXPECT_FALSE(entries[0].eligible);
    // The text has a category and a colon like a credential requirement, but "blocked" is neither
    // env nor config, so it does not count as waiting for credentials.
    EXPECT_FALSE(is_skill_waiting_for_credentials_only(entries[0].missing));
    const SkillStatus status = derive_skill_status(entries[0]);
    EXPECT_EQ(status.status, "pending");
    EXPECT_FALSE(status.installed);
}

TEST(ReadinessReport, MissingTextsInCategoryOrderAndOnlyTheFirstInstallerCounts) {
    // The four entries cover a list of usable installers, a first installer without an id, a
    // "missing" member of the wrong type and an id that is not a text.
    const auto entries = parse_runtime_skills_from_check(json::parse(R"({"missingRequirements": [
        {"name": "a", "missing": {"os": ["linux"], "env": ["A_KEY"], "extra": ["x"]},
         "install": [{"id": " brew-a "}, {"id": "apt-a"}]},
        {"name": "b", "missing": {"bins": [" jq ", "rg"], "env": ["  "], "anyBins": "rg"},
         "install": [{"kind": "brew"}, {"id": "later"}]},
        {"name": "c", "missing": ["bins"], "install": []},
        {"name": "d", "install": [{"id": 5}]}
    ]})"));
    ASSERT_EQ(entries.size(), 4u);
    // The report lists os before env, yet env comes first in the result, because the order is that
    // of the categories and not of the input. The category "extra" is unknown and leaves no text.
    EXPECT_EQ(entries[0].missing, (std::vector<std::string>{"env: A_KEY", "os: linux"}));
    EXPECT_EQ(entries[0].recommended_install_id, "brew-a");
    EXPECT_FALSE(is_skill_waiting_for_credentials_only(entries[0].missing)) << "the os requirement is a blocker";
    // The programs are trimmed and joined with a comma. The env list holds only a blank and
    // anyBins is a plain text instead of a list, so neither adds an entry.
    EXPECT_EQ(entries[1].missing, std::vector<std::string>{"bins: jq, rg"});
    EXPECT_EQ(entries[1].recommended_install_id, std::nullopt) << "a later installer's id never counts";
    // Here "missing" is a list and not an object with categories, so nothing can be read from it.
    EXPECT_TRUE(entries[2].missing.empty());
    EXPECT_EQ(entries[2].recommended_install_id, std::nullopt);
    // The first installer's id is a number, which counts as no id.
    EXPECT_EQ(entries[3].recommended_install_id, std::nullopt);
}

TEST(ReadinessReport, DocumentsWithoutSectionsGiveNoEntries) {
    // The last document has the right section names with values of the wrong type, which must read
    // like absent sections.
    for (const char* text : {"[]", "{}", "null", R"({"eligible": "x", "missingRequirements": {}})"}) {
        EXPECT_TRUE(parse_runtime_skills_from_check(json::parse(text)).empty()) << text;
        EXPECT_TRUE(parse_runtime_skills(json::parse(text)).empty()) << text;
    }
}

TEST(Inventory, KeepsOrderAndRepeatsAndReadsOnlyRealBooleans) {
    const auto entries = parse_runtime_skills(json::parse(R"({"skills": [
        {"name": " gh ", "skillKey": " github ", "installed": "true", "eligible": true, "disabled": false,
         "missing": {"config": ["token"]}, "install": [{"id": "gh-brew"}]},
        {"name": ""},
        {"skillKey": "nameless"},
        {"name": "gh", "skillKey": "  ", "installed": true}
    ]})"));
    // The entries without a usable name are dropped, and "gh" stays twice: unlike the readiness
    // report, the inventory does not merge equal names.
    ASSERT_EQ(entries.size(), 2u);
    // "installed" is the text "true" and not a boolean, so it reads as false.
    EXPECT_EQ(entries[0], (RuntimeSkillEntry{"gh", "github", {"config: token"}, "gh-brew", true, false, false}));
    // A blank skillKey falls back to the name.
    EXPECT_EQ(entries[1], (RuntimeSkillEntry{"gh", "gh", {}, std::nullopt, false, false, true}));
}

TEST(FindRuntimeSkill, FirstEntryMatchingByKeyOrNameIgnoringCase) {
    const std::vector<RuntimeSkillEntry> entries{
        RuntimeSkillEntry{"b", "b-key", {}, std::nullopt, false, false, false},
        RuntimeSkillEntry{"other", "a", {}, std::nullopt, false, false, false},
    };
    // Both entries match, the first by its name "b" and the second by its key "a". The first entry
    // in list order wins, because each one is tested against both texts before the next.
    EXPECT_EQ(find_runtime_skill(entries, "a", "b"), &entries[0]) << "no separate pass for keys";
    // The result points into the given list, so it is valid only as long as that list is neither
    // changed nor destroyed.
    EXPECT_EQ(find_runtime_skill(entries, " A ", ""), &entries[1]);
    EXPECT_EQ(find_runtime_skill(entries, "", " OTHER"), &entries[1]);
    EXPECT_EQ(find_runtime_skill(entries, "B-KEY", "nothing"), &entries[0]);
    // Blank search texts match nothing, even though both are equal once trimmed.
    EXPECT_EQ(find_runtime_skill(entries, "  ", "\t"), nullptr);
    EXPECT_EQ(find_runtime_skill(entries, "zzz", "yyy"), nullptr);
}

TEST(CredentialsOnly, EnvOrConfigWithoutProgramOrSystemBlockers) {
    struct Case {
        std::vector<std::string> missing;
        bool expected;
    };
    // The category is the part before the colon, trimmed and read in any case, so "CONFIG : x"
    // counts, and so does "env" with no colon at all. One bins, anyBins or os entry turns the
    // answer to false whatever else is listed. A blocked entry neither helps nor hinders: next to
    // env the answer is true, alone it is false.
    const Case cases[] = {
        {{}, false},
        {{"env: KEY", "blocked: allowlist"}, true},
        {{"CONFIG : x"}, true},
        {{"config: a", "anyBins: rg"}, false},
        {{"os: darwin", "env: KEY"}, false},
        {{"bins: jq"}, false},
        {{"env"}, true},
        {{"blocked: allowlist"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_skill_waiting_for_credentials_only(c.missing), c.expected) << ::testing::PrintToString(c.missing);
    }
}

TEST(DeriveSkillStatus, TableOfFlags) {
    struct Case {
        bool installed, disabled, eligible, credentials_only;
        const char* status;
        bool installed_flag;
    };
    // The status is success only for a skill that is not disabled, waits for no credentials, and
    // is installed or eligible. The installed flag is true when the entry says so, or when the
    // skill is not disabled and is eligible or waits only for credentials. For example, {false,
    // false, false, true} is pending but counts as installed, and disabling the same skill makes
    // the flag false.
    const Case cases[] = {
        {true, false, false, false, "success", true},   {true, false, true, true, "pending", true},
        {true, true, true, false, "pending", true},     {false, false, true, false, "success", true},
        {false, false, true, true, "pending", true},    {false, false, false, true, "pending", true},
        {false, false, false, false, "pending", false}, {false, true, true, false, "pending", false},
        {false, true, false, true, "pending", false},
    };
    for (const auto& c : cases) {
        // The single env text is what makes an entry wait for credentials only; an empty list
        // never does.
        RuntimeSkillEntry e =
            entry("s", c.credentials_only ? std::vector<std::string>{"env: K"} : std::vector<std::string>{}, c.eligible,
                  c.disabled, c.installed);
        const SkillStatus got = derive_skill_status(e);
        EXPECT_EQ(got.status, c.status) << c.installed << c.disabled << c.eligible << c.credentials_only;
        EXPECT_EQ(got.installed, c.installed_flag) << c.installed << c.disabled << c.eligible << c.credentials_only;
    }
}

TEST(StatusItem, MessagesAndNamesAsTheRuntimeWritesThem) {
    // Each entry leads to a different message. "creds" is both disabled and short of credentials,
    // to show which of the two messages wins.
    const std::vector<RuntimeSkillEntry> entries{
        RuntimeSkillEntry{"Weather", "weather-key", {}, std::nullopt, true, false, false},
        RuntimeSkillEntry{"creds", "creds", {"env: A", "config: b"}, std::nullopt, false, true, false},
        RuntimeSkillEntry{"off", "off", {}, std::nullopt, false, true, true},
        RuntimeSkillEntry{"gh", "gh", {"bins: gh", "os: linux"}, "gh-brew", false, false, false},
        RuntimeSkillEntry{"bare", "bare", {}, std::nullopt, false, false, false},
    };
    struct Case {
        QuorvaneSkillLookupItem item;
        std::string name, key, status, message;
        bool installed;
    };
    // Credentials are named before the disabled state, the disabled state before other missing
    // requirements, and the general text is used when nothing specific is known. Name and key are
    // given in the runtime's spelling, so "weather" comes back as "Weather", while an unknown
    // skill gets its own trimmed name for both.
    const Case cases[] = {
        {{" w ", "weather", " WEATHER-KEY "}, "Weather", "weather-key", "success", "Skill is enabled and ready.", true},
        {{"c", "creds", std::nullopt},
         "creds",
         "creds",
         "pending",
         "Skill requires credentials/configuration: env: A; config: b",
         false},
        {{"o", "off", "  "}, "off", "off", "pending", "Skill is currently disabled.", true},
        {{"g", "gh", std::nullopt}, "gh", "gh", "pending", "Missing requirements: bins: gh; os: linux", false},
        {{"b", "bare", std::nullopt}, "bare", "bare", "pending", "Skill requirements are not satisfied yet.", false},
        {{"n", " Nope ", std::nullopt}, "Nope", "Nope", "pending", "Skill not found in this Quorvane runtime.", false},
    };
    for (const auto& c : cases) {
        auto item = build_skill_status_item(c.item, entries);
        ASSERT_TRUE(item) << c.item.name;
        // The id is returned trimmed but otherwise as the caller wrote it, so the caller can match
        // each reply to its request.
        EXPECT_EQ(item->id, std::string(trim_white_space(c.item.id)));
        EXPECT_EQ(item->name, c.name);
        EXPECT_EQ(item->skill_key, c.key);
        EXPECT_EQ(item->status, c.status) << c.item.name;
        EXPECT_EQ(item->installed, c.installed) << c.item.name;
        EXPECT_EQ(item->message, c.message);
    }
    auto missing = build_skill_status_item({"n", "nope", std::nullopt}, entries);
    // A skill that was not found is reported as disabled and not eligible, so it cannot look ready
    // to use.
    EXPECT_TRUE(missing->disabled);
    EXPECT_FALSE(missing->eligible);
    EXPECT_EQ(build_skill_status_item({"g", "gh", std::nullopt}, entries)->recommended_install_id, "gh-brew");
    EXPECT_FALSE(build_skill_status_item({"  ", "gh", std::nullopt}, entries)) << "a blank id gets no status";
    EXPECT_FALSE(build_skill_status_item({"g", " ", std::nullopt}, entries)) << "a blank name gets no status";
}

}  // namespace
}  // namespace qa::skills
