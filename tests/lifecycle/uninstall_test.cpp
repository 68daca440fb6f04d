// Local uninstallation with the fixture uninstall script (whose behaviour a
// test writes into its scenario), and the wrapper text the remote form sends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "lifecycle/install_test_support.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "qa/platform/process.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path fixture_root = fs::path(QA_FIXTURES_DIR) / "script_resources";
const std::string fixture_script = (fixture_root / "install/linux/uninstall_quorvane.sh").string();

struct LocalCase {
    const char* name;
    const char* behaviour;              // bash, sourced by the fixture script
    std::optional<std::string> output;  // success with this output
    std::string error;                  // else this error text
    std::chrono::milliseconds bound = 20s;
};
void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.name; }

class LocalUninstall : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalUninstall, AnswersAsTheScriptEnded) {
    install_test::InstallSandbox sandbox;
    const auto& c = GetParam();
    sandbox.timings->uninstall_script_timeout = c.bound;
    test::write_file(sandbox.env.scenario_dir() / "scripts/uninstall_quorvane.sh", c.behaviour);

    auto answer = uninstall_quorvane_local_from(sandbox.app(), fixture_root);
    if (c.error.empty()) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->success);
        EXPECT_EQ(answer->message, "Quorvane uninstalled successfully.");
        EXPECT_EQ(answer->output, c.output);
    } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LocalUninstall,
    testing::Values(
        LocalCase{"PrintsRemoved", "echo removed", "removed", ""}, LocalCase{"PrintsNothing", "true", std::nullopt, ""},
        LocalCase{"OnlyBlanks", "echo '   '; echo >&2", std::nullopt, ""},
        LocalCase{"ExitsTwoAfterBothStreams", "echo '  kept going  '; echo 'npm failed' >&2; exit 2", std::nullopt,
                  "uninstall script '" + fixture_script + "' failed (exit code: 2). kept going\nnpm failed"},
        LocalCase{"ExitsOneSilently", "exit 1", std::nullopt,
                  "uninstall script '" + fixture_script + "' failed (exit code: 1)"},
        LocalCase{"KilledBySignal", "kill -KILL $$", std::nullopt,
                  "uninstall script '" + fixture_script + "' failed (exit code: unknown)"},
        LocalCase{"NotUtf8", "printf 'gone \\xff\\n'", "gone \xEF\xBF\xBD", ""},
        // The bound leaves a busy machine time to start the script and read its first line.
        LocalCase{"Hangs", "echo started; exec sleep 30", std::nullopt,
                  "uninstall script '" + fixture_script + "' did not finish within 3 s and was stopped. started",
                  3000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalUninstallScript, RunsWithEmptyInputInTheApplicationsFolder) {
    install_test::InstallSandbox sandbox;
    test::write_file(sandbox.env.scenario_dir() / "scripts/uninstall_quorvane.sh",
                     "read -r line && echo \"read $line\"; echo done");
    auto answer = uninstall_quorvane_local_from(sandbox.app(), fixture_root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->output, "done");
    EXPECT_EQ(test::read_file(sandbox.env.log_dir() / "scripts.log"),
              "uninstall_quorvane " + fs::current_path().string() + " " + fixture_script + "\n");
}

TEST(LocalUninstallScript, AMissingScriptNamesThisMachinesTarget) {
    install_test::InstallSandbox sandbox;
    auto answer = uninstall_quorvane_local_from(sandbox.app(), sandbox.env.root());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "missing uninstall script for target 'linux'");
}

}  // namespace
}  // namespace qa::lifecycle
