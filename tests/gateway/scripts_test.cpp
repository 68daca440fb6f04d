/*
 * Checks how an install script is found: a free-form system name is reduced to macos, windows or
 * linux, a scripts folder is chosen between a development tree and a resource folder, and the
 * target and step name are joined to that folder as a file path. The path tests use script files
 * kept among the fixtures, while the folder tests mostly build empty trees in a sandbox. Choosing
 * a folder may answer one that does not exist; resolving a script in it then gives no value.
 */
#include "qa/gateway/scripts.hpp"

#include <gtest/gtest.h>

#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtureResources = fs::path(QA_FIXTURES_DIR) / "resources";
const fs::path kFixtureScripts = kFixtureResources / "scripts";

TEST(NormalizeTargetOs, Table) {
    struct Case {
        std::optional<std::string_view> name;
        std::string expected;
    };
    // Letter case is ignored and parts of names count. The mac names must be tried before the
    // Windows ones, since "darwin" itself contains "win". An empty name falls through to linux,
    // while an absent one means the local system.
    const std::vector<Case> cases = {
        {"Darwin", "macos"},    {"macOS", "macos"},
        {"Mac", "macos"},       {"darwin-arm64", "macos"},
        {"windows", "windows"}, {"Windows 11", "windows"},
        {"win32", "windows"},   {"WIN", "windows"},
        {"Ubuntu", "linux"},    {"Debian", "linux"},
        {"Linux", "linux"},     {"", "linux"},
        {"FreeBSD", "linux"},   {"DARWIN on Windows", "macos"},
        {"linux", "linux"},     {std::nullopt, std::string(local_target_os)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::string(*c.name) : "(absent)");
        EXPECT_EQ(normalize_target_os(c.name), c.expected);
    }
}

TEST(LocalTargetOs, IsLinuxInThisBuild) { EXPECT_EQ(local_target_os, "linux"); }

// The comparison is exact, so a raw name such as "Windows" has to pass through normalize_target_os
// before it gets here.
TEST(ScriptExtension, OnlyExactlyWindowsGetsPowerShell) {
    EXPECT_EQ(script_extension("windows"), "ps1");
    EXPECT_EQ(script_extension("Windows"), "sh");
    EXPECT_EQ(script_extension("linux"), "sh");
    EXPECT_EQ(script_extension("macos"), "sh");
}

TEST(ResolveScriptPath, PointsIntoTheInstallFolderOfTheTarget) {
    EXPECT_EQ(resolve_script_path_in(kFixtureScripts, "macos", "01_check_env"),
              kFixtureScripts / "install/macos/01_check_env.sh");
    EXPECT_EQ(resolve_script_path_in(kFixtureScripts, "windows", "01_check_env"),
              kFixtureScripts / "install/windows/01_check_env.ps1");
    EXPECT_EQ(resolve_script_path_in(kFixtureScripts, "linux", "01_check_env"),
              kFixtureScripts / "install/linux/01_check_env.sh");
}

TEST(ResolveScriptPath, MissingFileIsNone) {
    EXPECT_EQ(resolve_script_path_in(kFixtureScripts, "macos", "uninstall_quorvane"), std::nullopt);
    // Not normalised: "Windows" looks for a .sh in a folder that is not there.
    EXPECT_EQ(resolve_script_path_in(kFixtureScripts, "Windows", "01_check_env"), std::nullopt);
}

TEST(ResolveScriptPath, RelativeRootIsNeverUsed) {
    test::FakeEnvironment sandbox;
    auto relative = fs::path("scripts");
    // The script really exists below the current folder, so only the refusal of a relative root
    // can explain an empty answer.
    test::write_file(sandbox.tmp() / "scripts/install/linux/01_check_env.sh", "echo planted\n");
    auto previous = fs::current_path();
    fs::current_path(sandbox.tmp());
    auto found = resolve_script_path_in(relative, "linux", "01_check_env");
    fs::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}

// Both paths are only names until a test creates their scripts folder, so a folder that is not
// made counts as absent.
class ScriptsRoot : public ::testing::Test {
protected:
    fs::path dev_tree() const { return sandbox.root() / "source"; }
    fs::path bundle() const { return sandbox.root() / "bundle"; }

    test::FakeEnvironment sandbox;
};

TEST_F(ScriptsRoot, DevelopmentTreeWinsOverTheBundle) {
    fs::create_directories(dev_tree() / "scripts");
    fs::create_directories(bundle() / "scripts");
    EXPECT_EQ(scripts_root_from(dev_tree(), bundle()), dev_tree() / "scripts");
}

TEST_F(ScriptsRoot, BundleWhenTheDevelopmentTreeIsGone) {
    fs::create_directories(bundle() / "scripts");
    EXPECT_EQ(scripts_root_from(dev_tree(), bundle()), bundle() / "scripts");
}

TEST_F(ScriptsRoot, NeitherPresentAnswersTheDevelopmentPath) {
    EXPECT_EQ(scripts_root_from(dev_tree(), bundle()), dev_tree() / "scripts");
    EXPECT_EQ(resolve_script_path_in(scripts_root_from(dev_tree(), bundle()), "linux", "01_check_env"), std::nullopt);
}

TEST_F(ScriptsRoot, ReleaseBuildOnlyEverLooksInTheBundle) {
    // No development tree stands for a release build. The bundle path is answered even though
    // nothing was created there.
    EXPECT_EQ(scripts_root_from(std::nullopt, bundle()), bundle() / "scripts");
    EXPECT_EQ(scripts_root_from(std::nullopt, kFixtureResources), kFixtureScripts);
}

TEST_F(ScriptsRoot, UnnamedResourceFolderCountsAsMissing) {
    EXPECT_EQ(scripts_root_from(dev_tree(), fs::path()), dev_tree() / "scripts");
    // Joining "scripts" to an empty path would give the relative path "scripts", which depends on
    // the current folder; the answer has to stay empty instead.
    EXPECT_TRUE(scripts_root_from(std::nullopt, fs::path()).empty());
}

TEST_F(ScriptsRoot, ApplicationHandleUsesTheDevelopmentTreeOnlyInDevelopmentBuilds) {
    AppHandle app;
    app.resource_dir = kFixtureResources;
    auto tree = development_tree_dir();
    // The expected folder depends on how the test was built and on whether the source tree is
    // still on disk, so both outcomes are accepted.
    if (tree && fs::exists(*tree / "scripts")) {
        EXPECT_EQ(scripts_root(app), *tree / "scripts");
    } else {
        EXPECT_EQ(scripts_root(app), kFixtureScripts);
        EXPECT_EQ(resolve_script_path(app, "linux", "01_check_env"), kFixtureScripts / "install/linux/01_check_env.sh");
    }
}

}  // namespace
}  // namespace qa::gateway
