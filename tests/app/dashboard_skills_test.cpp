// The overview's skills come from the skills subsystem's runtime skill read,
// wired in the command layer.
#include <gtest/gtest.h>

#include "dashboard_commands.hpp"
#include "support/fake_env.hpp"

namespace qa::app {
namespace {

TEST(DashboardSkills, TheLocalReadGivesTheRuntimesEntries) {
    test::FakeEnvironment sandbox;
    // The canned reply puts one name in each of three lists. Entries are expected in the order
    // eligible, disabled, missing requirements: weather at 0, notes at 1, github at 2.
    sandbox.set_rules("quorvane", R"([{"args":["skills","check","--json"],
        "stdout":"{\"eligible\":[\"weather\"],\"disabled\":[\"notes\"],\"missingRequirements\":[{\"name\":\"github\",\"missing\":{\"bins\":[\"gh\"]}}]}"}])");
    auto entries = dashboard_skills_status_source(AppHandle{}).local(false, Timings{});
    // The lines below index into the result, so a failed read has to stop the test here.
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    const auto& weather = (*entries)[0];
    EXPECT_EQ(weather.name, "weather");
    EXPECT_EQ(weather.skill_key, "weather");
    EXPECT_TRUE(weather.eligible);
    EXPECT_FALSE(weather.disabled);
    EXPECT_TRUE((*entries)[1].disabled);
    EXPECT_FALSE((*entries)[2].eligible);
    // One recorded run shows that a single tool call supplies the three entries.
    EXPECT_EQ(sandbox.calls("quorvane"),
              (std::vector<std::vector<std::string>>{{"quorvane", "skills", "check", "--json"}}));
}

}  // namespace
}  // namespace qa::app
