// Installing a skill's missing programs: the names, the install line, and the
// runs with fake package managers in the login shell's PATH (locally) or the
// fixture sshd user's PATH. No real package manager ever runs: the fakes come
// first, and each test checks that no real manager would be found before them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/platform/process.hpp"
#include "qa/skills/skill_dependencies.hpp"
#include "qa/text.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using Calls = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

constexpr std::array<const char*, 6> package_managers{"brew", "apt-get", "dnf", "yum", "pacman", "apk"};

// Where the login shell finds `program`, or an empty text.
std::string login_shell_path(const std::string& program) {
    auto outcome =
        platform::run_process(platform::ProcessRequest{.argv = {"sh", "-lc", "command -v " + program + " || true"}});
    return outcome ? std::string(trim_white_space(outcome->stdout_text)) : std::string();
}

// The install line would run `manager`: it is found and is a fake, and no manager before it is found.
void expect_only_fake_manager_runs(const std::string& manager) {
    for (const char* name : package_managers) {
        const std::string path = login_shell_path(name);
        if (name == manager) {
            const fs::path target = fs::canonical(path);
            EXPECT_EQ(target.parent_path(), fs::path(QA_FIXTURES_DIR) / "bin") << name << " at " << path;
            return;
        }
        ASSERT_EQ(path, "") << "a real " << name << " would run before the fake " << manager;
    }
}

TEST(MissingBinNames, ProgramsOfBinsAndAnyBinsOnly) {
    struct Case {
        Names missing;
        Names expected;
    };
    const Case cases[] = {
        {{"bins: jq, rg", "env: JQ_KEY"}, {"jq", "rg"}},
        {{"anyBins: node, NODE", "bins: Node"}, {"node"}},
        {{"bins:", "jq", "bins: , ,"}, {}},
        {{" BINS : a ,b", "AnyBins:b , c"}, {"a", "b", "c"}},
        {{"bins: RG"}, {"RG"}},
        {{"os: linux", "blocked: allowlist", "config: bins"}, {}},
        {{"bins: a:b"}, {"a:b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_missing_bin_names(c.missing), c.expected) << testing::PrintToString(c.missing);
    }
}

TEST(DependencyInstallLine, FirstManagerFoundWithSudoWithoutAPasswordPrompt) {
    EXPECT_EQ(resolve_unix_dependency_install_command("node"),
              "if command -v brew >/dev/null 2>&1; then HOMEBREW_NO_AUTO_UPDATE=1 brew install node; "
              "elif command -v apt-get >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then "
              "sudo -n apt-get update && sudo -n apt-get install -y nodejs npm; else apt-get update && apt-get "
              "install -y nodejs npm; fi; elif command -v dnf >/dev/null 2>&1; then if command -v sudo >/dev/null "
              "2>&1; then sudo -n dnf install -y nodejs npm; else dnf install -y nodejs npm; fi; elif command -v yum "
              ">/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n yum install -y nodejs npm; "
              "else yum install -y nodejs npm; fi; elif command -v pacman >/dev/null 2>&1; then if command -v sudo "
              ">/dev/null 2>&1; then sudo -n pacman -Sy --noconfirm nodejs npm; else pacman -Sy --noconfirm nodejs "
              "npm; fi; elif command -v apk >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n "
              "apk add --no-cache nodejs npm; else apk add --no-cache nodejs npm; fi; else echo 'no supported "
              "package manager found' >&2; exit 1; fi");
    const auto python = resolve_unix_dependency_install_command("python3");
    ASSERT_TRUE(python);
    EXPECT_THAT(*python, HasSubstr("brew install python;"));
    EXPECT_THAT(*python, HasSubstr("pacman -Sy --noconfirm python;"));
    EXPECT_THAT(*python, HasSubstr("apt-get install -y python3;"));
    EXPECT_THAT(*resolve_unix_dependency_install_command(" RG "), HasSubstr("brew install ripgrep;"));
    EXPECT_EQ(resolve_unix_dependency_install_command("gh"), std::nullopt);
    EXPECT_EQ(resolve_unix_dependency_install_command("rg; reboot"), std::nullopt);
}

TEST(DependencyInstallLine, WithoutAnyManagerItSaysSo) {
    auto outcome = platform::run_process(platform::ProcessRequest{
        .argv = {"/bin/sh", "-c", *resolve_unix_dependency_install_command("jq")}, .env = {{"PATH", "/nonexistent"}}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 1);
    EXPECT_EQ(outcome->stderr_text, "no supported package manager found\n");
}

class LocalDependencyInstall : public testing::Test {
protected:
    void SetUp() override {
        // rg and uv stand for programs this machine lacks.
        for (const char* name : {"rg", "uv"}) {
            if (!login_shell_path(name).empty()) GTEST_SKIP() << name << " is installed on this machine";
        }
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
        env.add_program("tmux", "#!/bin/sh\nexit 0\n");
        expect_only_fake_manager_runs("brew");
        timings.skills_status_timeout = std::chrono::milliseconds(10000);
    }

    test::FakeEnvironment env;
    Timings timings;
};

TEST_F(LocalDependencyInstall, MissingProgramsAreInstalledAndPresentOnesLeftAlone) {
    auto installed =
        auto_install_local_missing_skill_dependencies({"bins: tmux, rg", "anyBins: uv", "env: KEY"}, timings);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (Names{"rg", "uv"}));
    EXPECT_EQ(env.calls("brew"), (Calls{{"brew", "install", "ripgrep"}, {"brew", "install", "uv"}}));
}

TEST_F(LocalDependencyInstall, PackageIsLookedUpIgnoringCaseButTheProgramAsWritten) {
    auto installed = auto_install_local_missing_skill_dependencies({"bins: RG"}, timings);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "missing requirements: bins: RG");
    EXPECT_EQ(env.calls("brew"), (Calls{{"brew", "install", "ripgrep"}}));
}

TEST_F(LocalDependencyInstall, EverythingPresentStartsNoPackageManager) {
    auto installed = auto_install_local_missing_skill_dependencies({"bins: tmux, sh"}, timings);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->empty());
    EXPECT_TRUE(env.calls("brew").empty());
}

TEST_F(LocalDependencyInstall, InstallThatLeavesTheProgramMissingOrAnUnknownProgramIsReportedAtTheEnd) {
    env.set_rules("brew", R"([{"args": ["install", "uv"]}])");
    auto installed = auto_install_local_missing_skill_dependencies({"bins: uv, gh, rg"}, timings);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "missing requirements: bins: uv, gh");
    EXPECT_TRUE(fs::exists(env.bin_dir() / "rg")) << "what was installed stays installed";
}

TEST_F(LocalDependencyInstall, FirstFailingLineStopsTheRun) {
    env.set_rules("brew", R"([{"args": ["install", "ripgrep"], "stdout": "==> Fetching\n",
                               "stderr": "Error: no bottle available\n", "exit": 1}])");
    auto installed = auto_install_local_missing_skill_dependencies({"bins: rg, uv"}, timings);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "shell command failed (exit code: 1). ==> Fetching\nError: no bottle available");
    EXPECT_EQ(env.calls("brew"), (Calls{{"brew", "install", "ripgrep"}}));
}

TEST_F(LocalDependencyInstall, HungPackageManagerIsEnded) {
    timings.skill_install_timeout = std::chrono::milliseconds(300);
    env.set_rules("brew", R"([{"delay_ms": 30000}])");
    auto installed = auto_install_local_missing_skill_dependencies({"bins: rg"}, timings);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "shell command failed (exit code: unknown). timed out after 300 ms");
}

class AptGetDependencyInstall : public testing::Test {
protected:
    void SetUp() override {
        if (!login_shell_path("rg").empty()) GTEST_SKIP() << "rg is installed on this machine";
        env.set_env("QA_FAKE_PACKAGE_BIN", env.bin_dir().string());
        env.link_fixture_program("apt-get");
        env.link_fixture_program("sudo");
        expect_only_fake_manager_runs("apt-get");
    }

    test::FakeEnvironment env{test::FakeEnvironment::Options{.with_fixture_programs = false}};
};

TEST_F(AptGetDependencyInstall, RunsThroughSudoWithoutAPrompt) {
    auto installed = auto_install_local_missing_skill_dependencies({"bins: rg"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, Names{"rg"});
    EXPECT_EQ(env.calls("sudo"),
              (Calls{{"sudo", "-n", "apt-get", "update"}, {"sudo", "-n", "apt-get", "install", "-y", "ripgrep"}}));
}

TEST_F(AptGetDependencyInstall, SudoThatWantsAPasswordFailsAtOnce) {
    env.set_rules("sudo", R"([{"stderr": "sudo: a password is required\n", "exit": 1}])");
    auto installed = auto_install_local_missing_skill_dependencies({"bins: rg"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "shell command failed (exit code: 1). sudo: a password is required");
    EXPECT_TRUE(env.calls("apt-get").empty());
}

class RemoteDependencyInstall : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        if (gateway::command_exists_local("rg")) GTEST_SKIP() << "rg is installed on this machine";
        connection = gateway::ssh_test::password_connection(*server_);
    }
    gateway::RemoteQuorvaneConnectionRequest connection;
};

TEST_F(RemoteDependencyInstall, PresentProgramStartsNoPackageManager) {
    auto installed = auto_install_remote_missing_skill_dependencies(connection, {"bins: sh"});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->empty());
    EXPECT_TRUE(server_->calls("brew").empty());
}

TEST_F(RemoteDependencyInstall, InstallThatLeavesTheProgramMissingAndUnknownNamesAreReported) {
    auto installed = auto_install_remote_missing_skill_dependencies(connection, {"bins: rg, it's"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "missing requirements: bins: rg, it's");
    EXPECT_EQ(server_->calls("brew"), (Calls{{"brew", "install", "ripgrep"}}));
}

TEST_F(RemoteDependencyInstall, FailingLineNamesTheProgram) {
    server_->set_rules("brew", R"([{"stderr": "Error: permission denied\n", "exit": 1}])");
    auto installed = auto_install_remote_missing_skill_dependencies(connection, {"bins: rg, uv"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "remote dependency install failed for 'rg'. Error: permission denied");
    EXPECT_EQ(server_->calls("brew").size(), 1u);
}

}  // namespace
}  // namespace qa::skills
