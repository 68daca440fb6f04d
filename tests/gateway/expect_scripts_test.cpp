/*
 * Checks how text is escaped into Tcl words, then runs the generated login commands as real
 * processes against a fake `ssh` that plays a scripted conversation. A login test sets the rules
 * of the fake, builds a command, runs it through run_process and inspects files and processes from
 * the output callback while the login is still alive. What the fake read comes back through files
 * in the sandbox.
 */
#include "qa/gateway/expect_scripts.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway/terminal_test_support.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/platform/process.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TclWords, ReadBackAsTheSameBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "{}"},
        {"StrictHostKeyChecking=accept-new", "StrictHostKeyChecking=accept-new"},
        {"u@h:/tmp/a-b_c.pem", "u@h:/tmp/a-b_c.pem"},
        {"a b", "a\\ b"},
        {"$HOME [exec rm]", "\\$HOME\\ \\[exec\\ rm\\]"},
        {"{*}{x}", "\\{*\\}\\{x\\}"},
        {"a\\b\"c;d#", "a\\\\b\\\"c\\;d\\#"},
        {"l1\nl2\tl3\r", "l1\\nl2\\tl3\\r"},
        // Octal escapes always take three digits, so a digit after one stays a digit.
        {std::string("\x01") + "7", "\\0017"},
        {"等待连接结果", "等待连接结果"},
    };
    for (const auto& c : cases) EXPECT_EQ(tcl_word(c.in), c.out) << c.in;
}

TEST(TclWords, BraceEscapeBacklashesFirstThenBraces) {
    EXPECT_EQ(tcl_brace_escape("plain"), "plain");
    EXPECT_EQ(tcl_brace_escape("a\\b{c}"), "a\\\\b\\{c\\}");
    // The input is one backslash and one brace. Doubling the backslash first and then escaping the
    // brace gives three backslashes before the brace; the other order would double the brace's own
    // escape as well and give four, leaving the brace bare.
    EXPECT_EQ(tcl_brace_escape("\\{"), "\\\\\\{");
}

// The fake `ssh` plays a login: the host-key question, the password prompt
// (echo off), the host's banner, then a program on the host that asks for a
// password of its own and waits a moment for one.
std::string login_dialogue(const fs::path& answers, int exit_code) {
    // The label of a read step names its answer in the file, so a test can tell which prompt got
    // which text. The last read has a limit of 400 ms because no answer is meant to come there.
    nlohmann::json steps = nlohmann::json::array({
        {{"out",
          "The authenticity of host 'h (10.0.0.1)' can't be established.\r\n"
          "ED25519 key fingerprint is SHA256:abc.\r\n"
          "Are you sure you want to continue connecting (yes/no/[fingerprint])? "}},
        {{"read", "host key"}},
        {{"out", "Warning: Permanently added 'h' (ED25519) to the list of known hosts.\r\n"}},
        {{"echo", false}},
        {{"out", "u@h's password: "}},
        {{"read", "password"}},
        {{"echo", true}},
        {{"out", "\r\nWelcome to h (Debian GNU/Linux 12)\r\n"}},
        {{"echo", false}},
        {{"out", "[sudo] Password: "}},
        {{"read", "later prompt"}, {"timeout_ms", 400}},
        {{"echo", true}},
        {{"out", "\r\nafter the prompt\r\n"}},
    });
    nlohmann::json rule = {{"dialogue", steps}, {"answers_to", answers.string()}, {"exit", exit_code}};
    return nlohmann::json::array({rule}).dump();
}

// Keeps the order of the lines, so callers can check the sequence as well as the texts. A
// malformed line makes parse throw, which fails the test.
std::vector<std::pair<std::string, std::string>> answers_in(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> answers;
    std::istringstream lines(test::read_file(file));
    for (std::string line; std::getline(lines, line);) {
        auto answer = nlohmann::json::parse(line);
        answers.emplace_back(answer["label"], answer["text"]);
    }
    return answers;
}

enum class Route { TerminalLine, HiddenProcess };

// gtest builds a new fixture object for each route, so the two logins do not share a sandbox
// object.
class LoginScripts : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override { terminal_test::link_conversing_ssh(sandbox); }

    test::FakeEnvironment sandbox;
};

TEST_P(LoginScripts, TypeThePasswordOnceAndKeepTheArgumentsAsTheyAre) {
    const fs::path answers = sandbox.root() / "answers.jsonl";
    sandbox.set_rules("ssh", login_dialogue(answers, 7));
    // The spaces at both ends are expected to be dropped and the inner one kept: the fake must
    // read "pä ss".
    RemoteQuorvaneConnectionRequest connection{
        .host = "h", .port = 2200, .username = "u", .auth_method = "password", .password = " pä ss "};
    // Quotes, the backslash, braces, $, brackets, ; and # mean something to sh or Tcl, and a bare
    // line break ends a command in both. The call log must show all of it unchanged, as one
    // argument.
    const std::string remote_command = "quorvane channels login --note 'a\\b {c} $HOME [x] \"q\" ;#\n\tend' ''";

    std::vector<fs::path> temp_files;
    platform::ProcessRequest request{.timeout = 20s};
    if (GetParam() == Route::TerminalLine) {
        auto built = build_remote_ssh_terminal_command(connection, remote_command, terminal_test::tree_scripts());
        ASSERT_TRUE(built.ok()) << built.error();
        temp_files = built->temp_files;
        request.argv = {"sh", "-c", built->command_line};
    } else {
        auto built = build_remote_ssh_process_spec(connection, remote_command);
        ASSERT_TRUE(built.ok()) << built.error();
        temp_files = built->temp_files;
        request.argv = {built->program};
        request.argv.insert(request.argv.end(), built->args.begin(), built->args.end());
    }
    ASSERT_EQ(temp_files.size(), 2u);

    // Checked while the login runs: by then the script has read the password.
    std::mutex seen_mutex;
    std::vector<std::string> lines, files_left_during_login, secret_arguments;
    request.on_stdout_line = [&](std::string_view line) {
        std::lock_guard lock(seen_mutex);
        lines.emplace_back(line);
        if (line.find("Welcome to h") == std::string_view::npos) return;
        for (const auto& file : temp_files)
            if (fs::exists(file)) files_left_during_login.push_back(file.string());
        // The search text leaves out the outer spaces, so it would match the password trimmed or
        // untrimmed.
        secret_arguments = terminal_test::processes_whose_arguments_hold("pä ss");
    };
    auto outcome = platform::run_process(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error();

    std::string output;
    for (const auto& line : lines) output += line + "\n";
    // 7 is the exit code given to the dialogue rule, so seeing it here shows that the status of
    // `ssh` reaches the caller on both routes.
    EXPECT_EQ(outcome->exit_code, 7) << output << outcome->stderr_text;
    // The "[sudo] Password: " prompt resembles the login prompt but must get no answer; a password
    // typed there would show up as a third entry.
    EXPECT_EQ(answers_in(answers),
              (std::vector<std::pair<std::string, std::string>>{{"host key", "yes"}, {"password", "pä ss"}}))
        << output;
    EXPECT_NE(output.find("Welcome to h"), std::string::npos) << output;
    EXPECT_NE(output.find("after the prompt"), std::string::npos) << output;
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(files_left_during_login.empty()) << files_left_during_login.front();
    EXPECT_TRUE(secret_arguments.empty()) << secret_arguments.front();
    for (const auto& file : temp_files) EXPECT_FALSE(fs::exists(file)) << file;

    EXPECT_EQ(
        sandbox.calls("ssh"),
        (std::vector<std::vector<std::string>>{
            {"ssh", "-tt", "-o", "StrictHostKeyChecking=accept-new", "-p", "2200", "-o", "PubkeyAuthentication=no",
             "-o", "PreferredAuthentications=keyboard-interactive,password", "--", "u@h", remote_command}}));
}

INSTANTIATE_TEST_SUITE_P(Routes, LoginScripts, ::testing::Values(Route::TerminalLine, Route::HiddenProcess),
                         [](const auto& info) {
                             return info.param == Route::TerminalLine ? "TerminalLine" : "HiddenProcess";
                         });

TEST(LoginWindow, AKeyFileIsRemovedWhenTheWindowIsClosedBeforeTheLoginEnds) {
    test::FakeEnvironment sandbox;
    terminal_test::link_conversing_ssh(sandbox);
    const fs::path facts = sandbox.root() / "ssh-process.json";
    // The process facts are written before "connecting" is sent, so the callback can read them.
    // The sleep of 20 s outlasts the 10 s timeout of the run, so a hang-up that ends nothing shows
    // as timed_out.
    nlohmann::json rule = {
        {"dialogue", nlohmann::json::array(
                         {{{"process_to", facts.string()}}, {{"out", "connecting\r\n"}}, {{"sleep_ms", 20000}}})}};
    sandbox.set_rules("ssh", nlohmann::json::array({rule}).dump());
    RemoteQuorvaneConnectionRequest connection{
        .host = "h", .username = "u", .auth_method = "ssh", .ssh_private_key = "KEY-TEXT"};
    auto built =
        build_remote_ssh_terminal_command(connection, "quorvane channels login", terminal_test::tree_scripts());
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_EQ(built->temp_files.size(), 1u);

    // A closed window hangs up the foreground group: the line's shell and `ssh`.
    std::atomic<bool> hung_up{false};
    platform::ProcessRequest request{.argv = {"sh", "-c", built->command_line}, .timeout = 10s};
    request.on_stdout_line = [&](std::string_view line) {
        if (line != "connecting") return;
        auto process = nlohmann::json::parse(test::read_file(facts));
        // A negative id signals the whole process group instead of a single process.
        hung_up = ::kill(-process["pgid"].get<pid_t>(), SIGHUP) == 0;
    };
    auto outcome = platform::run_process(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // If no signal was delivered, the checks below would say nothing about a closed window.
    ASSERT_TRUE(hung_up);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_FALSE(fs::exists(built->temp_files[0]));
}

}  // namespace
}  // namespace qa::gateway
