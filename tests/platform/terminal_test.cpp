#include "qa/platform/terminal.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TerminalRules, TheVariableNamesTheProgramElseTheDesktopsTerminal) {
    EXPECT_EQ(terminal_program(nullptr), "x-terminal-emulator");
    EXPECT_EQ(terminal_program(""), "x-terminal-emulator");
    EXPECT_EQ(terminal_program("terminal-recorder"), "terminal-recorder");
}

TEST(TerminalRules, TheWindowRunsTheLineThroughShWithDashE) {
    EXPECT_EQ(terminal_window_arguments("x-terminal-emulator", "'ssh' 'u@h'; rm -f 'k'"),
              (std::vector<std::string>{"x-terminal-emulator", "-e", "sh", "-c", "'ssh' 'u@h'; rm -f 'k'"}));
}

TEST(TerminalRules, AppleScriptStringsEscapeBackslashesBeforeQuotes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"'ssh' 'u@h'", "'ssh' 'u@h'"},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(a\b)", R"(a\\b)"},
        // A backslash that already precedes a quote must not swallow the quote's escape.
        {R"(\")", R"(\\\")"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(apple_script_string_escape(c.in), c.out) << c.in;
}

TEST(TerminalRules, OsascriptGetsEightArgumentsThatTellTerminalToRunTheLine) {
    EXPECT_EQ(osascript_terminal_arguments(R"('quorvane' 'login' 'say "\hi"')"),
              (std::vector<std::string>{"-e", "tell application \"Terminal\"", "-e",
                                        R"(do script "'quorvane' 'login' 'say \"\\hi\"'")", "-e", "activate", "-e",
                                        "end tell"}));
}

class TerminalWindow : public ::testing::Test {
protected:
    void SetUp() override { sandbox.set_env(std::string(terminal_program_variable), "terminal-recorder"); }

    test::FakeEnvironment sandbox;
};

TEST_F(TerminalWindow, ReturnsWhileTheWindowStillRunsInASessionOfItsOwn) {
    const fs::path facts = sandbox.root() / "facts.json";
    sandbox.set_rules("terminal-recorder", R"([{"delay_ms": 30000, "process_to": ")" + facts.string() + R"("}])");
    const std::string line = "trap 'rm -f -- '\"'\"'/tmp/k'\"'\"'' EXIT; 'ssh' '--' 'u@h' 'say \"hi\"'";

    const auto start = std::chrono::steady_clock::now();
    auto failure = open_terminal_window(line, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(failure) << failure->start_error;
    EXPECT_GE(took, 300ms) << "the window was watched for its whole watch";
    EXPECT_LT(took, 15s);

    // The recorder writes the file in more than one step: wait for all of it.
    nlohmann::json process;
    test::eventually([&] {
        process = nlohmann::json::parse(test::read_file(facts), nullptr, false);
        return process.is_object();
    });
    ASSERT_TRUE(process.is_object()) << "the recorder did not start";
    // Still sleeping: the call did not wait for the window.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(process["pid"].get<int>())));
    EXPECT_EQ(process["sid"], process["pid"]) << "the window leads its own session";
    EXPECT_NE(process["ppid"].get<int>(), ::getpid()) << "the window is not our child";
    EXPECT_EQ(sandbox.calls("terminal-recorder"),
              (std::vector<std::vector<std::string>>{{"terminal-recorder", "-e", "sh", "-c", line}}));
}

TEST_F(TerminalWindow, AProgramThatEndsWhileWatchedIsJudgedByItsStatus) {
    struct Case {
        const char* name;
        std::string program;
        std::string rules;                       // of the recorder, when it is the program
        std::optional<std::string> exit_status;  // absent: the window counts as open
    } cases[] = {
        {"a terminal that cannot open a window", "/bin/false", "", "1"},
        {"a failure of its own", "terminal-recorder", R"([{"exit": 3}])", "3"},
        {"ended by a signal", "terminal-recorder", R"([{"signal": "KILL"}])", "unknown"},
        {"a window handed to a terminal server", "terminal-recorder", R"([{"exit": 0}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.set_env(std::string(terminal_program_variable), c.program);
        if (!c.rules.empty()) sandbox.set_rules("terminal-recorder", c.rules);
        const auto start = std::chrono::steady_clock::now();
        // A generous watch: the answer comes when the program ends, not when the watch does.
        auto failure = open_terminal_window("'true'", 20s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_EQ(failure.has_value(), c.exit_status.has_value());
        if (!failure) continue;
        EXPECT_EQ(failure->exit_status, c.exit_status);
        EXPECT_EQ(failure->start_error, "");
    }
}

TEST(TerminalRules, OnlyAnExitWithZeroCountsAsAWindowHandedOn) {
    EXPECT_FALSE(terminal_start_failure(0));
    EXPECT_EQ(terminal_start_failure(1)->exit_status, "1");
    EXPECT_EQ(terminal_start_failure(std::nullopt)->exit_status, "unknown");
}

TEST_F(TerminalWindow, AProgramThatCannotBeStartedIsReportedWithTheSystemsReason) {
    sandbox.set_env(std::string(terminal_program_variable), "qa-no-such-terminal");
    auto failure = open_terminal_window("true", 1s);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->start_error.find("qa-no-such-terminal"), std::string::npos) << failure->start_error;
    EXPECT_FALSE(failure->exit_status);
}

}  // namespace
}  // namespace qa::platform
