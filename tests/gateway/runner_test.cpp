/*
 * Checks how quorvane is started and how its output, exit status and failures are reported. Most
 * tests give a fake tool its rules, run it as a real child process, and compare the text returned
 * with what the fake was told to print, or with the arguments, environment and input it recorded.
 * The remaining tests cover finding the tool when it was installed after start-up, limits on time
 * and output, calls made in parallel, and asking the shell whether a command exists.
 */
#include "qa/gateway/runner.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

class RunnerTest : public ::testing::Test {
protected:
    // Rules of the fake quorvane for one call `args`, as a JSON object text.
    void answer(const std::vector<std::string>& args, nlohmann::json rule) {
        // The rule applies to this exact argument list, so rules for different commands can stand
        // side by side.
        rule["args"] = args;
        rules_.push_back(std::move(rule));
        // Sends the whole list gathered so far, not just the new rule, so that earlier answers in
        // the same test stay in force.
        sandbox.set_rules("quorvane", rules_.dump());
    }

    test::FakeEnvironment sandbox;
    nlohmann::json rules_ = nlohmann::json::array();
};

TEST_F(RunnerTest, Texts) {
    struct Case {
        const char* what_goes_wrong;
        std::vector<std::string> args;
        nlohmann::json rule;
        bool ok;
        std::string text;
    };
    // Success depends on the exit code alone: text on standard error, or no text, does not make a
    // run fail. A failure always names the command and its code, and output follows after ". "
    // only if there is some. The invalid byte is given as base64 because JSON text cannot carry it
    // directly.
    const std::vector<Case> cases = {
        {"both streams are not joined", {"status"}, {{"stdout", "out\n"}, {"stderr", "err\n"}}, true, "out\nerr"},
        {"a success that printed only on stderr fails", {"doctor"}, {{"stderr", "  warn only \n"}}, true, "warn only"},
        {"a silent success fails", {"start"}, nlohmann::json::object(), true, ""},
        {"colour and progress output is not cleaned",
         {"plugins", "list"},
         {{"stdout", "\x1b[32mone\x1b[0m\r\n10%\r20%\r\n"}},
         true,
         "one\n10%\n20%"},
        {"invalid UTF-8 is not replaced",
         {"bytes"},
         {{"stdout_base64", "Yf9i"}},
         true,
         "a\xef\xbf\xbd"
         "b"},
        {"exit 2 without output does not give the short form",
         {"gateway", "status"},
         {{"exit", 2}},
         false,
         "quorvane gateway status failed (exit code: 2)"},
        {"exit 1 loses one of the streams",
         {"gateway", "start"},
         {{"exit", 1}, {"stdout", "partial\n"}, {"stderr", "Error: boom\n"}},
         false,
         "quorvane gateway start failed (exit code: 1). partial\nError: boom"},
        {"a signal is reported as an exit code",
         {"status", "--all", "--json"},
         {{"signal", "KILL"}},
         false,
         "quorvane status --all --json failed (exit code: unknown)"},
        {"output before a signal is lost",
         {"doctor", "--fix"},
         {{"signal", "TERM"}, {"stderr", "dying\n"}},
         false,
         "quorvane doctor --fix failed (exit code: unknown). dying"},
    };
    // All the rules are set before the first run; each call then picks its answer by its
    // arguments.
    for (const auto& c : cases) answer(c.args, c.rule);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        auto result = run_quorvane_command_owned(c.args);
        // Reading the value of a failed result or the error of a good one would be wrong, so both
        // here and below the side is chosen by ok().
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? *result : result.error());
        EXPECT_EQ(result.ok() ? *result : result.error(), c.text);
    }
}

// No shell may stand between the caller and the tool: a blank would split an argument, the empty
// one would vanish, and $HOME;* would be expanded or cut in two.
TEST_F(RunnerTest, ArgumentsReachTheToolUnchanged) {
    auto result = run_quorvane_command({"plugins", "install", "has space", "it's \"quoted\"", "", "$HOME;*"});
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(sandbox.calls("quorvane").size(), 1u);
    EXPECT_EQ(sandbox.calls("quorvane")[0], (std::vector<std::string>{"quorvane", "plugins", "install", "has space",
                                                                      "it's \"quoted\"", "", "$HOME;*"}));
}

TEST_F(RunnerTest, ChildGetsOurEnvironmentAndEmptyInput) {
    // Must come before the run, as a child receives its environment when it starts.
    sandbox.set_env("QA_RUNNER_MARKER", "inherited");
    answer({"env"},
           {{"env_to", (sandbox.tmp() / "env.json").string()}, {"stdin_to", (sandbox.tmp() / "stdin.txt").string()}});
    ASSERT_TRUE(run_quorvane_command({"env"}).ok());
    // The fake writes these files while it runs. They can be read here because the call returns
    // only after the child has ended.
    auto env = nlohmann::json::parse(test::read_file(sandbox.tmp() / "env.json"));
    EXPECT_EQ(env["QA_RUNNER_MARKER"], "inherited");
    EXPECT_EQ(env["HOME"], sandbox.home().string());
    EXPECT_EQ(test::read_file(sandbox.tmp() / "stdin.txt"), "");
}

// A pipe holds far less than 4 MiB. A runner that read one stream to its end before turning to the
// other would leave the child blocked on the full one, and neither side would go on. The two rules
// write the streams in opposite orders, so either fixed reading order would hang.
TEST_F(RunnerTest, FourMebibytesOnBothStreamsComplete) {
    std::string line(1023, 'x');
    line += "\n";
    answer({"big"},
           {{"stdout", line}, {"stdout_repeat", 4096}, {"stderr", line}, {"stderr_repeat", 4096}, {"exit", 1}});
    answer(
        {"big-stderr-first"},
        {{"stdout", line}, {"stdout_repeat", 4096}, {"stderr", line}, {"stderr_repeat", 4096}, {"stderr_first", true}});
    auto failed = run_quorvane_command({"big"});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("quorvane big failed (exit code: 1). xxx"));
    // Each line is 1024 bytes and 4096 of them make 4 MiB. Trimming takes the last feed from both
    // streams and joining puts one back between them, which leaves twice 4 MiB minus 1. Output of
    // exactly the limit is thus kept in full, with no note added.
    EXPECT_EQ(failed.error().size(), std::string("quorvane big failed (exit code: 1). ").size() + 2 * 4096 * 1024 - 1);

    auto passed = run_quorvane_command({"big-stderr-first"});
    ASSERT_TRUE(passed.ok()) << passed.error().substr(0, 200);
    EXPECT_EQ(passed->size(), 2u * 4096 * 1024 - 1);
}

// A tool that prints far more than an answer holds: the run keeps the first
// 4 MiB of each stream, and its answer says how much was not kept.
TEST_F(RunnerTest, OutputPastTheAnswerLimitIsCutAndTheAnswerSaysSo) {
    std::string line(1023, 'x');
    line += "\n";
    answer({"flood"}, {{"stdout", line}, {"stdout_repeat", 10 * 1024}, {"exit", 1}});
    auto failed = run_quorvane_command({"flood"});
    ASSERT_FALSE(failed.ok());
    // 10 MiB are printed and 4 MiB kept, so the note has to report 6 MiB.
    const std::string note = output_cut_note(6u * 1024 * 1024);
    EXPECT_TRUE(failed.error().starts_with("quorvane flood failed (exit code: 1). xxx"));
    EXPECT_TRUE(failed.error().ends_with("x\n" + note)) << failed.error().substr(failed.error().size() - 80);
    // The kept part loses its final feed in trimming (-1), and one feed then sets the note apart
    // (+1).
    EXPECT_EQ(failed.error().size(),
              std::string("quorvane flood failed (exit code: 1). ").size() + 4 * 1024 * 1024 - 1 + 1 + note.size());
}

TEST(RunnerWithoutTool, MissingToolIsAStartFailure) {
    test::FakeEnvironment sandbox({.with_fixture_programs = false});
    auto result = run_quorvane_command({"gateway", "status"});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("failed to run 'quorvane gateway status': ")) << result.error();
    // The text must go on after the colon, so that the reason for the failed start is not lost.
    EXPECT_GT(result.error().size(), std::string("failed to run 'quorvane gateway status': ").size());
}

// A user without sudo gets the gateway in ~/.local/bin, which the session's
// search path left out because the folder did not exist at login. The
// application runs what a new terminal would, without a new login.
TEST(RunnerAfterAnInstallation, RunsTheToolANewTerminalRuns) {
    const std::string installed = "#!/bin/sh\necho installed\n";
    struct Case {
        const char* what_goes_wrong;
        std::string in_local_bin;                      // ~/.local/bin/quorvane, written after start-up
        std::optional<std::string> earlier;            // a quorvane first on the inherited path
        std::optional<std::string> node_in_local_bin;  // ~/.local/bin/node
        std::string expected;
    };
    // Each row expects the copy in ~/.local/bin to win. In the second, running the older tool
    // would exit with 1 and fail the call. In the third, env looks up node on the child's search
    // path, so finding the right quorvane is not enough: the child's path must also lead to the
    // node beside it. The interpreter gets the script's path as $1, which is why that path shows
    // up in the output.
    const std::vector<Case> cases = {
        {"the tool in a folder made after start-up is not found", installed, std::nullopt, std::nullopt, "installed"},
        {"an older, broken tool earlier on the inherited path runs instead", installed,
         "#!/bin/sh\necho \"Error: Cannot find module '/usr/lib/node_modules/quorvane/dist/index.js'\" >&2\nexit 1\n",
         std::nullopt, "installed"},
        // The gateway's command is a node script; this machine has a node of its own.
        {"the tool's node script runs with a node other than the one installed beside it",
         "#!/usr/bin/env node\nconsole.log('the system node');\n", std::nullopt,
         "#!/bin/sh\necho \"the installed node ran $1\"\n", "the installed node ran %HOME%/.local/bin/quorvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        test::FakeEnvironment sandbox({.with_fixture_programs = false});
        if (c.earlier) sandbox.add_program("quorvane", *c.earlier);
        const std::filesystem::path local_bin = sandbox.home() / ".local" / "bin";
        // Written after the sandbox is set up, which stands for a folder that did not exist when
        // the application started.
        test::write_file(local_bin / "quorvane", c.in_local_bin);
        if (c.node_in_local_bin) test::write_file(local_bin / "node", *c.node_in_local_bin);
        // The programs need the execute permission, without which they could not be started.
        for (const auto& entry : std::filesystem::directory_iterator(local_bin))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all);

        auto result = run_quorvane_command({"--version"});
        ASSERT_TRUE(result.ok()) << result.error();
        std::string expected = c.expected;
        // The sandbox's home is known only once the sandbox exists, so the table holds a marker of
        // six characters that is replaced here.
        if (auto at = expected.find("%HOME%"); at != std::string::npos)
            expected.replace(at, 6, sandbox.home().string());
        EXPECT_EQ(*result, expected);
    }
}

TEST_F(RunnerTest, ABoundedRunIsEndedAtItsTimeOut) {
    answer({"hang"}, {{"delay_ms", 60000}, {"stdout", "never\n"}});
    answer({"quick"}, {{"stdout", "done\n"}});
    // The fake waits 60 s and the bound is 100 ms. A run ended this way has no exit code, so
    // callers must look at timed_out to tell it from a run ended by some other signal.
    auto hung = run_quorvane_command_detailed({"hang"}, std::chrono::milliseconds(100));
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.exit_code);
    EXPECT_FALSE(hung.succeeded());
    // The generous bound must have no effect on a quick run; it only keeps a slow machine from
    // tripping it.
    auto quick = run_quorvane_command_detailed({"quick"}, std::chrono::milliseconds(60000));
    EXPECT_FALSE(quick.timed_out);
    EXPECT_TRUE(quick.succeeded());
    EXPECT_EQ(quick.output, "done");
}

TEST_F(RunnerTest, EightConcurrentCallsRunAtTheSameTime) {
    // Each call answers only once all eight have reached the fake: calls run one
    // after another never meet, and the first fails at the bound with the count.
    answer({"slow"},
           {{"stdout", "slow done\n"},
            {"dialogue", {{{"meet", (sandbox.tmp() / "meeting").string()}, {"count", 8}, {"timeout_ms", 60000}}}}});
    std::vector<std::future<Result<std::string>>> calls;
    calls.reserve(8);
    // The launch policy has to be given. Without it the library may defer the work until get(),
    // and the calls would then run one by one and never meet.
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [] { return run_quorvane_command({"slow"}); }));
    for (auto& call : calls) {
        auto result = call.get();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, "slow done");
    }
    EXPECT_EQ(sandbox.calls("quorvane").size(), 8u);
}

// Looks for a program in the sandbox, the fake tool and a plain system command, then for a name
// that should not exist, so that an answer of always yes would fail.
TEST_F(RunnerTest, CommandExistsLocalSeesTheLoginShellsPath) {
    sandbox.add_program("qa-login-only-tool", "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(command_exists_local("qa-login-only-tool"));
    EXPECT_TRUE(command_exists_local("quorvane"));
    EXPECT_TRUE(command_exists_local("sh"));
    EXPECT_FALSE(command_exists_local("qa-no-such-tool-anywhere"));
}

// The name ends up in a shell command, so it must be quoted as one word, including any single
// quote within it.
TEST_F(RunnerTest, CommandExistsLocalQuotesTheName) {
    sandbox.add_program("it's", "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(command_exists_local("it's"));
    auto marker = sandbox.tmp() / "injected";
    // If quoting failed, the first name would run touch through command substitution, and the
    // second would close the quote early and run it as a command of its own.
    EXPECT_FALSE(command_exists_local("$(touch " + marker.string() + ")"));
    EXPECT_FALSE(command_exists_local("x'; touch '" + marker.string()));
    // Checked after both calls. The answers alone are not enough, as a false result could still
    // come from a shell that had run touch.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandExistsLocalWithoutShell, AnswersNo) {
    test::FakeEnvironment sandbox({.with_fixture_programs = false});
    // The search path now holds only the sandbox's program folder, which has no fixture programs
    // in it, so no shell can be found there. The question must then be answered with no, even for
    // sh itself.
    sandbox.set_env("PATH", sandbox.bin_dir().string());
    EXPECT_FALSE(command_exists_local("sh"));
}

}  // namespace
}  // namespace qa::gateway
