// Provider plugin preparation on this machine against the stateful fake
// gateway tool (the calls it logged are the sequence really made), and the
// channel plugin script with the fixture scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lifecycle/install_test_support.hpp"
#include "qa/lifecycle/plugins.hpp"
#include "qa/text.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

const fs::path fixture_root = fs::path(QA_FIXTURES_DIR) / "script_resources";
// Spelled out in full because the script log and the error texts contain this path. It is built
// from fixture_root, which therefore has to be defined above it.
const std::string linux_channel_script = (fixture_root / "channel_plugins/linux/install_weixin_channel.sh").string();

// A gateway that comes up when asked: the readiness after the restart passes at once.
constexpr const char* reachable_gateway =
    R"({"args": ["status", "--all", "--json"], "stdout": "{\"gateway\":{\"reachable\":true}}"})";

// Gives each test its own sandbox. A test sets the fake tool's rules, calls prepare(), then
// compares the answer with the logged calls, since the answer alone does not show which steps ran
// or in what order.
class PluginsTest : public testing::Test {
protected:
    install_test::InstallSandbox sandbox;

    // Takes JSON objects separated by commas, without the outer brackets or a final comma: ""
    // gives [reachable] and "A, B" gives [A, B, reachable]. Tests that get past the restart need
    // the added rule, because the preparation then waits for the gateway to be reachable.
    void gateway_rules(const std::string& rules_before) const {
        sandbox.env.set_rules("quorvane",
                              "[" + rules_before + (rules_before.empty() ? "" : ", ") + reachable_gateway + "]");
    }

    // The calls the fake gateway tool logged, as "plugins install x" texts.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        // The loop starts at 1 to leave out the program name.
        for (const auto& call : sandbox.env.calls("quorvane")) {
            std::string text;
            for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
            out.push_back(text);
        }
        return out;
    }

    // The calls before the readiness test (which begins with the status document).
    std::vector<std::string> calls_before_readiness() const {
        // Cuts the list at the first status query and drops everything after it; with no such
        // query, the whole list is returned. The restarts and the repair that readiness makes
        // before its first query therefore stay in.
        auto all = calls();
        std::vector<std::string> out;
        for (const auto& call : all) {
            if (call == "status --all --json") break;
            out.push_back(call);
        }
        return out;
    }

    // Passes the values on untrimmed, so that trimming and checking are left to the code under
    // test. With no package given, the plugin id itself becomes the argument of the install.
    Result<PrepareQuorvaneProviderResponse> prepare(std::string provider_id, std::optional<std::string> plugin_id,
                                                    std::optional<std::string> package = std::nullopt) const {
        PrepareQuorvaneProviderRequest request;
        request.provider_id = std::move(provider_id);
        request.plugin_id = std::move(plugin_id);
        request.plugin_install_spec = std::move(package);
        return prepare_quorvane_provider_from(sandbox.app(), request, fixture_root);
    }
};

// One row of input and expected outcome. The ids are passed on exactly as written here, blanks
// included.
struct IdentifierCase {
    const char* name;
    const char* provider_id;
    std::optional<std::string> plugin_id;
    std::optional<std::string> package;
    const char* error;  // empty: "no dependencies" for the trimmed provider id
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// messages instead of its raw bytes.
void PrintTo(const IdentifierCase& c, std::ostream* out) { *out << c.name; }

// Joins the fixture with the parameter interface, so that a TEST_P body can use both prepare() and
// GetParam().
class IdentifierRule : public PluginsTest, public testing::WithParamInterface<IdentifierCase> {};

TEST_P(IdentifierRule, DecidesBeforeAnythingRuns) {
    const auto& c = GetParam();
    auto answer = prepare(c.provider_id, c.plugin_id, c.package);
    if (*c.error == '\0') {
        ASSERT_TRUE(answer) << answer.error();
        // The answer carries the trimmed id: " p1 " comes back as "p1".
        EXPECT_EQ(answer->provider_id, std::string(trim_white_space(c.provider_id)));
        EXPECT_FALSE(answer->plugin_enabled);
        EXPECT_EQ(answer->message, "No additional provider dependencies required.");
    } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // Holds for accepted and refused rows alike: with no plugin to install, or with a bad value,
    // neither the tool nor the channel script may have run.
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_FALSE(fs::exists(sandbox.env.log_dir() / "scripts.log"));
}

// Values are trimmed before they are checked, so " --help" is reported as '--help'. A leading '-'
// needs its own rule because '-' is an allowed character: "Az09._-x" passes, "-p" does not. A
// blank plugin id means no plugin, and its package is then ignored. The explicit length 28 counts
// 4 letters, the zero byte, a blank and 22 more characters; without it the string would end at
// "acme" and the control character would never be tested.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdentifierRule,
    testing::Values(
        IdentifierCase{"BlanksAround", " p1 ", std::nullopt, std::nullopt, ""},
        IdentifierCase{"AllAllowedBytes", "Az09._-x", std::nullopt, std::nullopt, ""},
        IdentifierCase{"BlankPlugin", "p1", "  \t", "package@1", ""},
        IdentifierCase{"BlankProvider", " \n ", "plugin", std::nullopt, "providerId is required"},
        IdentifierCase{"BlankInside", "open ai", std::nullopt, std::nullopt,
                       "providerId contains unsupported characters"},
        IdentifierCase{"NonAscii", "pr\xC3\xB6vider", std::nullopt, std::nullopt,
                       "providerId contains unsupported characters"},
        IdentifierCase{"Slash", "a/b", std::nullopt, std::nullopt, "providerId contains unsupported characters"},
        IdentifierCase{"ProviderLooksLikeAnOption", "-p", std::nullopt, std::nullopt,
                       "invalid providerId '-p': must not begin with '-'"},
        IdentifierCase{"PluginBlankInside", "p1", "my plugin", std::nullopt,
                       "pluginId contains unsupported characters"},
        IdentifierCase{"PluginShell", "p1", "x;rm", std::nullopt, "pluginId contains unsupported characters"},
        IdentifierCase{"PluginLooksLikeAnOption", "p1", " --help", std::nullopt,
                       "invalid pluginId '--help': must not begin with '-'"},
        IdentifierCase{"InstallArgumentLooksLikeAnOption", "p1", "acme", " --registry=http://evil ",
                       "invalid pluginInstallSpec '--registry=http://evil': must not begin with '-'"},
        IdentifierCase{"InstallArgumentCutShort", "p1", "acme", std::string("acme\0 --registry=http://evil", 28),
                       "invalid pluginInstallSpec 'acme\\u0000 --registry=http://evil': must not contain control "
                       "characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginsTest, InstallsEnablesRepairsAndRestartsInThatOrder) {
    gateway_rules("");
    // The package spec goes to the install, while the enable step uses the plugin id; both are
    // trimmed first.
    auto answer = prepare("acme", " acme-plugin ", " @acme/plugin@2.0.0 ");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->provider_id, "acme");
    EXPECT_TRUE(answer->plugin_enabled);
    EXPECT_EQ(answer->message, "Provider dependencies are ready.");
    EXPECT_THAT(calls_before_readiness(),
                ElementsAre("plugins install @acme/plugin@2.0.0", "plugins enable acme-plugin",
                            "doctor --repair --non-interactive --yes", "gateway restart",
                            // the runtime readiness that follows a successful restart
                            "gateway restart", "doctor --repair --non-interactive --yes", "gateway restart"));
    // The first status answer already says reachable, so readiness ends there and no further call
    // follows.
    EXPECT_EQ(calls().back(), "status --all --json");
}

TEST_F(PluginsTest, APluginAlreadyThereIsUpdatedThenEnabled) {
    // Here the telling text is on stderr and in mixed case, and it turns exit code 1 into an
    // update. The blank package below counts as none, so the plugin id is installed.
    gateway_rules(
        R"({"prefix": ["plugins", "install"], "stderr": "Error: plugin acme-plugin is Already Installed\n", "exit": 1})");
    auto answer = prepare("acme", "acme-plugin", "  ");
    ASSERT_TRUE(answer) << answer.error();
    auto made = calls_before_readiness();
    ASSERT_GE(made.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(made.begin(), made.begin() + 3),
                ElementsAre("plugins install acme-plugin", "plugins update acme-plugin", "plugins enable acme-plugin"));
}

TEST_F(PluginsTest, AFailedUpdateAfterAnAlreadyPresentInstallDoesNotMatter) {
    // The plugin is there already, so the update's exit code 7 is passed over and the preparation
    // still succeeds. A failing enable step, by contrast, ends it.
    gateway_rules(R"({"prefix": ["plugins", "install"], "stdout": "acme-plugin ALREADY EXISTS", "exit": 1},
                     {"prefix": ["plugins", "update"], "exit": 7})");
    auto answer = prepare("acme", "acme-plugin");
    ASSERT_TRUE(answer) << answer.error();
}

// One failing step. The rules go through gateway_rules(), so they are written without outer
// brackets.
struct FailureCase {
    const char* name;
    const char* rules;
    const char* error;
    // The complete log, compared as a whole: any call made after the failing step would break the
    // match.
    std::vector<std::string> calls;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PluginFailure : public PluginsTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PluginFailure, StopsWithTheFailingStepsText) {
    const auto& c = GetParam();
    gateway_rules(c.rules);
    auto answer = prepare("acme", "acme-plugin");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(calls(), c.calls);
}

// The error names the command, its exit code and its output without the final newline. A failed
// restart is not final: a plain start is tried next, and only when that fails too does the
// preparation stop, with the start's exit code and text. Up to the failing step the calls are
// those of a successful run.
INSTANTIATE_TEST_SUITE_P(
    Steps, PluginFailure,
    testing::Values(
        FailureCase{"InstallFails",
                    R"({"prefix": ["plugins", "install"], "stderr": "network down\n", "exit": 1})",
                    "quorvane plugins install acme-plugin failed (exit code: 1). network down",
                    {"plugins install acme-plugin"}},
        FailureCase{"EnableFails",
                    R"({"prefix": ["plugins", "enable"], "stderr": "no such plugin", "exit": 2})",
                    "quorvane plugins enable acme-plugin failed (exit code: 2). no such plugin",
                    {"plugins install acme-plugin", "plugins enable acme-plugin"}},
        FailureCase{
            "RestartFails",
            R"({"args": ["gateway", "restart"], "exit": 1}, {"args": ["gateway", "start"], "stderr": "no service", "exit": 1})",
            "failed to restart Quorvane gateway after enabling plugin: quorvane gateway start failed (exit "
            "code: 1). no service",
            {"plugins install acme-plugin", "plugins enable acme-plugin", "doctor --repair --non-interactive --yes",
             "gateway restart", "gateway start"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginsTest, AHungPluginInstallIsStoppedAtItsBound) {
    // Has to be set before prepare(). The fake install would take 20000 ms, far beyond this bound
    // of 300 ms, so the command is cut off; the error gives the bound but not the "fetching"
    // printed so far.
    sandbox.timings->plugin_command_timeout = 300ms;
    gateway_rules(R"({"prefix": ["plugins", "install"], "stdout": "fetching", "delay_ms": 20000})");
    auto answer = prepare("acme", "acme-plugin");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "quorvane plugins install acme-plugin did not finish within 300 ms and was stopped");
}

TEST_F(PluginsTest, TheMessagingPluginInAnyCaseRunsTheChannelScriptInstead) {
    auto answer = prepare("weixin", " QUORVANE-Weixin ");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->plugin_enabled);
    EXPECT_EQ(answer->message, "Provider dependencies are ready.");
    // The script takes the place of the tool's whole sequence, so no gateway rules are needed here
    // either.
    EXPECT_THAT(calls(), IsEmpty());
    // The log line holds the script's name, the folder it ran in and its path. Unlike on a remote
    // host there is no staging folder: the script runs in place, from the test's own current
    // folder.
    EXPECT_EQ(test::read_file(sandbox.env.log_dir() / "scripts.log"),
              "install_weixin_channel " + fs::current_path().string() + " " + linux_channel_script + "\n");
}

// The whole id has to match, not just its beginning: one extra letter sends the plugin through the
// ordinary install and leaves the script unused.
TEST_F(PluginsTest, OneMoreCharacterIsAnOrdinaryPlugin) {
    gateway_rules("");
    auto answer = prepare("weixin", "quorvane-weixinx");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(calls().front(), "plugins install quorvane-weixinx");
    EXPECT_FALSE(fs::exists(sandbox.env.log_dir() / "scripts.log"));
}

TEST_F(PluginsTest, AFailingChannelScriptFailsThePreparation) {
    // Replaces what the fixture script does for this test; its stderr and exit code 4 must both
    // reach the caller's error.
    test::write_file(sandbox.env.scenario_dir() / "scripts/install_weixin_channel.sh", "echo 'no tool' >&2; exit 4");
    auto answer = prepare("weixin", "quorvane-weixin");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "channel plugin script '" + linux_channel_script + "' failed (exit code: 4). no tool");
}

// A row expects success when its error is empty; otherwise only the error is compared, and target
// and output play no part.
struct ChannelScriptCase {
    const char* name;
    // With no value the script for the machine running the test is chosen.
    std::optional<std::string> target_os;
    const char* behaviour;
    const char* target;  // the answer's target
    std::string output;  // success with this output
    std::string error;   // else this text
};
void PrintTo(const ChannelScriptCase& c, std::ostream* out) { *out << c.name; }

class LocalChannelScript : public PluginsTest, public testing::WithParamInterface<ChannelScriptCase> {};

TEST_P(LocalChannelScript, RunsTheTargetsScript) {
    const auto& c = GetParam();
    // Stands in for PowerShell: shows the arguments it was given.
    sandbox.env.add_program("powershell", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    test::write_file(sandbox.env.scenario_dir() / "scripts/install_weixin_channel.sh", c.behaviour);
    auto answer = install_weixin_channel_plugin_internal_from(sandbox.app(), fixture_root, c.target_os, std::nullopt);
    if (c.error.empty()) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->target_os, c.target);
        EXPECT_EQ(answer->output, c.output);
    } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
}

// Expected as the last argument given to PowerShell, directly after -File.
const std::string windows_script = (fixture_root / "channel_plugins/windows/install_weixin_channel.ps1").string();

INSTANTIATE_TEST_SUITE_P(
    Targets, LocalChannelScript,
    testing::Values(ChannelScriptCase{"ThisMachine", std::nullopt, "echo installed; echo 'a warning' >&2", "linux",
                                      "installed\na warning", ""},
                    ChannelScriptCase{"Ubuntu", "Ubuntu", "true", "linux", "", ""},
                    ChannelScriptCase{"WindowsByPowerShell", "Windows 11", "", "windows",
                                      "-NoProfile\n-ExecutionPolicy\nBypass\n-File\n" + windows_script, ""},
                    ChannelScriptCase{"MissingForMac", "Darwin", "", "", "",
                                      "missing channel plugin install script for target 'macos'"},
                    ChannelScriptCase{"KilledBySignal", "linux", "kill -TERM $$", "", "",
                                      "channel plugin script '" + linux_channel_script +
                                          "' failed (exit code: unknown)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qa::lifecycle
