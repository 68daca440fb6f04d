// The role profile: the label-line and section rules over sample files, the
// remote script's folder and markers, and the local read from a workspace.
#include <gtest/gtest.h>

#include <filesystem>

#include "qa/app_handle.hpp"
#include "qa/platform/process.hpp"
#include "qa/skills/role_profile.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::skills {
namespace {

using Text = std::optional<std::string>;

// Checks how a role profile is derived from Markdown texts, first as a pure function over a table
// of samples, then through the two ways the texts arrive. The remote way builds a shell script,
// runs it and cuts each file out of its output by markers that carry a token. The local way reads
// the config document and the workspace from a sandboxed home folder. Absent files and absent
// values are both an empty optional, and a profile counts as found once one value is present.
struct ProfileCase {
    const char* what;
    Text identity, soul, agents;
    Text name, title, responsibilities, traits;
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
std::string case_name(const testing::TestParamInfo<ProfileCase>& info) { return info.param.what; }
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.what; }

class RoleProfileFromFiles : public testing::TestWithParam<ProfileCase> {};

TEST_P(RoleProfileFromFiles, GivesTheseValues) {
    const auto& c = GetParam();
    const auto profile = build_role_profile_from_markdown("/ws", c.identity, c.soul, c.agents);
    EXPECT_EQ(profile.source_path, "/ws");
    EXPECT_EQ(profile.name, c.name);
    EXPECT_EQ(profile.title, c.title);
    EXPECT_EQ(profile.responsibilities, c.responsibilities);
    EXPECT_EQ(profile.traits, c.traits);
    // found is expected to follow from the four values alone: files that exist but yield nothing,
    // as in FilesWithoutAnything, still give false.
    EXPECT_EQ(profile.found, c.name || c.title || c.responsibilities || c.traits);
}

const std::string ten_lines =
    "# Agents\n\nline 1\nline 2\n## Rules\nline 3\n  line 4  \nline 5\n\nline 6\nline 7\nline 8\n"
    "line 9\nline 10\n";

// Each row gives the three input texts first, then the expected name, title, responsibilities and
// traits. "Name：Ada: Lovelace" gives "Lovelace" because an ASCII colon is preferred even when a
// full-width one comes earlier. "Milestones" counts as a traits heading because it contains
// "tone", so keywords match inside words. An empty "Boundaries" section keeps its place, which is
// why the text under "Boundary" is not used and only the part under "原则" remains.
INSTANTIATE_TEST_SUITE_P(
    Samples, RoleProfileFromFiles,
    testing::Values(
        ProfileCase{"NoFiles", {}, {}, {}, {}, {}, {}, {}},
        ProfileCase{"FilesWithoutAnything", "# Me\n", "Just text.\n", "# Only headings\n\n", {}, {}, {}, {}},
        ProfileCase{"AsciiColonLabel", "# Identity\n\nName: Ada\n", {}, {}, "Ada", {}, {}, {}},
        ProfileCase{"LabelInBoldIsNoLabel", "**Name:** Ada\n", {}, {}, {}, {}, {}, {}},
        ProfileCase{"FullWidthColon", "名字：小明\n身份：助手\n", {}, {}, "小明", "助手", {}, {}},
        ProfileCase{"EmptyValueIsPassedOver", "Title:\r\nRole: Guide\r\n", {}, {}, {}, "Guide", {}, {}},
        ProfileCase{"AsciiColonWinsOverAnEarlierFullWidthOne", "Name：Ada: Lovelace\n", {}, {}, "Lovelace", {}, {}, {}},
        ProfileCase{"LabelsInAnyCaseWithBlanksAround",
                    "  NAME:  Ada  \n  Essence :x\n essence: Helper\n",
                    {},
                    {},
                    "Ada",
                    "Helper",
                    {},
                    {}},
        ProfileCase{"KeywordSectionsEndAtAnyHeading",
                    {},
                    "## Core Truths\nBe honest.\r\n\n### Vibe\nWarm and brief.\n### Notes\nnot traits\n",
                    {},
                    {},
                    {},
                    "Be honest.",
                    "Warm and brief."},
        ProfileCase{"FirstMatchingHeadingIsTakenForTraits",
                    {},
                    "## Milestones\nship it\n## Tone\ncalm\n",
                    {},
                    {},
                    {},
                    {},
                    "ship it"},
        ProfileCase{
            "DecoratedHeadings", {}, "# **`Style`** #\n- concise\n- kind\n", {}, {}, {}, {}, "- concise\n- kind"},
        ProfileCase{"EmptySectionIsNotReplacedByALaterOne",
                    {},
                    "## Boundaries\n\n## Boundary\nstay on topic\n## 原则\n诚实\n",
                    {},
                    {},
                    {},
                    "诚实",
                    {}},
        ProfileCase{"BothResponsibilityParts",
                    {},
                    "## Boundaries\nNo secrets.\n\n## Core Truths\nHelp first.\n",
                    {},
                    {},
                    {},
                    "No secrets.\n\nHelp first.",
                    {}},
        ProfileCase{"AgentsFallbackTakesEightPlainLines",
                    {},
                    "## Vibe\nfriendly\n",
                    ten_lines,
                    {},
                    {},
                    "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8",
                    "friendly"},
        ProfileCase{
            "SoulSectionsWinOverAgents", {}, "## 职责\n回答问题\n", "do other things\n", {}, {}, "回答问题", {}}),
    case_name);

// The host's script, run here as a host runs it: "~" and a leading "~/"
// name the home folder, and every workspace is one literal folder.
TEST(RemoteProfileScript, ReadsTheFolderTheWorkspaceNames) {
    test::FakeEnvironment sandbox;
    const std::string home = sandbox.home().string();
    const std::string root = sandbox.root().string();
    struct Case {
        std::string workspace;
        std::string folder;  // where its IDENTITY.md lies
    };
    // The blank, quote, command and star texts would each split, run or expand if the script left
    // the workspace unquoted. "~other/ws" shows that only "~" alone or a leading "~/" means the
    // home folder.
    const std::vector<Case> cases = {
        {"~", home},
        {"~/.quorvane/workspace", home + "/.quorvane/workspace"},
        {"~/a b/it's $(id) `id` *", home + "/a b/it's $(id) `id` *"},
        {root + "/srv/$(touch INJECTED)", root + "/srv/$(touch INJECTED)"},
        {"~other/ws", "~other/ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workspace);
        // Relative folders ("~other/ws") lie in the run's working folder, the sandbox's root.
        const std::filesystem::path folder =
            c.folder.starts_with('/') ? std::filesystem::path(c.folder) : sandbox.root() / c.folder;
        // The file's text repeats the workspace, so the output shows which folder was read and not
        // just that some file was found.
        test::write_file(folder / "IDENTITY.md", "Name: " + c.workspace);
        gateway::RemoteScript script = role_profile_script(c.workspace, "n1");
        platform::ProcessRequest request;
        // The script travels in two parts, a command line for sh and a text on standard input, and
        // both must come from the same script object.
        request.argv = {"sh", "-c", gateway::remote_script_command(script)};
        request.stdin_text = gateway::remote_script_input(script);
        request.working_dir = sandbox.root();
        auto ran = platform::run_process(request);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
        EXPECT_EQ(role_profile_file_text(ran->stdout_text, "n1", "IDENTITY.md"), "Name: " + c.workspace);
        // Removing the file keeps a later case from passing by reading what an earlier one left
        // behind.
        std::filesystem::remove(folder / "IDENTITY.md");
    }
    // The touch in the workspace text names a relative file, so it would appear in the run's
    // working folder, which is the sandbox's root.
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "INJECTED"));
}

TEST(RemoteProfileMarkers, OnlyTheCallsOwnMarkersCountAndEachFileIsCutOnce) {
    // The IDENTITY.md body contains SOUL.md markers without a token, placed before the real
    // section. A search that ignored the token would return the spoofed text.
    const std::string output =
        "__BEGIN_n1__IDENTITY.md\nName: Real\n__BEGIN__SOUL.md\n## Vibe\nspoofed\n__END__SOUL.md\n\n__END_n1__IDENTITY.md\n"
        "__BEGIN_n1__SOUL.md\n## Vibe\ngenuine\n\n__END_n1__SOUL.md\n__BEGIN_n1__AGENTS.md\n\n__END_n1__AGENTS.md\n";
    // The newline before the end marker is not part of the text, nor is the blank line the output
    // adds before it.
    EXPECT_EQ(role_profile_file_text(output, "n1", "SOUL.md"), "## Vibe\ngenuine");
    // A file with only blank content reads as absent, not as an empty text.
    EXPECT_EQ(role_profile_file_text(output, "n1", "AGENTS.md"), std::nullopt);
    // A section without its end marker gives nothing, so output that was cut short is not taken
    // for a whole file.
    EXPECT_EQ(role_profile_file_text("__BEGIN_n1__SOUL.md\nno end", "n1", "SOUL.md"), std::nullopt);
    EXPECT_EQ(role_profile_file_text(output, "n2", "SOUL.md"), std::nullopt);
}

// Gives each test its own home folder and app handle. sandbox is declared before app, so the
// sandbox is in place when the handle is built and outlasts it.
class LocalRoleProfile : public testing::Test {
protected:
    void write(const std::filesystem::path& relative, std::string_view text) const {
        test::write_file(sandbox.home() / relative, text);
    }
    std::string home_text() const { return sandbox.home().string(); }

    test::FakeEnvironment sandbox;
    AppHandle app;
};

TEST_F(LocalRoleProfile, DefaultWorkspaceWithoutFilesIsNotFound) {
    auto profile = load_quorvane_local_role_profile(app);
    ASSERT_TRUE(profile) << profile.error();
    // The reported path is the expanded home folder, while the remote load keeps the "~" as
    // written.
    EXPECT_EQ(*profile, (LoadRoleProfileResponse{home_text() + "/.quorvane/workspace", false, {}, {}, {}, {}}));
}

TEST_F(LocalRoleProfile, ConfiguredWorkspaceUnderTheHomeFolder) {
    // The document uses bare keys and single quotes, which strict JSON refuses, and the blanks
    // around the workspace must be trimmed before "~/" is expanded.
    write(".quorvane/quorvane.json", "{agents: {defaults: {workspace: '  ~/agents/main  '}}}");
    write("agents/main/IDENTITY.md", "Name: Ada\nRole: Guide\n");
    write("agents/main/SOUL.md", "## Vibe\nwarm\n");
    // Text that is not UTF-8 makes the file absent, not the command fail.
    write("agents/main/AGENTS.md", "plain \xff line\n");
    auto profile = load_quorvane_local_role_profile(app);
    ASSERT_TRUE(profile) << profile.error();
    // The responsibilities stay empty although SOUL.md has no section for them. Had the AGENTS.md
    // text been accepted, its line would have been used as the fallback.
    EXPECT_EQ(*profile, (LoadRoleProfileResponse{home_text() + "/agents/main", true, "Ada", "Guide", {}, "warm"}));
}

TEST_F(LocalRoleProfile, AbsoluteWorkspaceAndABrokenDocument) {
    const auto elsewhere = sandbox.root() / "elsewhere";
    write(".quorvane/quorvane.json", R"({"agents":{"defaults":{"workspace":")" + elsewhere.string() + R"("}}})");
    test::write_file(elsewhere / "AGENTS.md", "Answer tickets.\n");
    auto profile = load_quorvane_local_role_profile(app);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->source_path, elsewhere.string());
    // With no SOUL.md, the responsibilities come from the plain lines of AGENTS.md.
    EXPECT_EQ(profile->responsibilities, "Answer tickets.");

    // The second load goes through the same handle and must see the new text, so the document is
    // read again on each call.
    write(".quorvane/quorvane.json", "{ broken");
    auto failed = load_quorvane_local_role_profile(app);
    ASSERT_FALSE(failed);
    // A broken document is an error in the local load, unlike the remote one, which falls back to
    // the default workspace.
    EXPECT_TRUE(failed.error().starts_with("failed to parse existing config '")) << failed.error();
}

}  // namespace
}  // namespace qa::skills
