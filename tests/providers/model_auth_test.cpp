// A model provider's login and the check of its authentication profile, on
// this machine, against the fake gateway tool and the recorder in place of
// the terminal window.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/login_test_support.hpp"
#include "qa/gateway/terminal_launch.hpp"
#include "qa/providers/model_auth.hpp"

namespace qa::providers {
namespace {

using json = nlohmann::json;
using namespace login_test;

// Tests the local login and status check from the plain rules up to whole runs. Tables first pin
// the argument building, the status decision and the mode rule as pure functions; the fixtures
// then set rules for the fake tool, make the call, and compare both the answer and the recorded
// calls. Rules and environment must be in place before the call. Each fixture holds two handles
// that differ only in their time bound, and a rule that hangs has to be paired with the short one.
RunModelAuthLoginRequest login_request(std::string provider, std::optional<std::string> method = {},
                                       std::optional<std::string> mode = {}) {
    RunModelAuthLoginRequest request;
    request.provider_id = std::move(provider);
    request.method_id = std::move(method);
    request.login_mode = std::move(mode);
    return request;
}

// The mode is settled first, after trimming and with letter case kept, so "Provider" is refused.
// In the github-copilot mode neither provider nor method is looked at, which is why "bad id!" and
// "--help" pass there. In provider mode the trimmed id is required and limited in its characters,
// and a leading '-' is refused because the tool would take the value for an option.
TEST(ModelAuthLoginArguments, ModeProviderAndMethodRules) {
    const std::vector<std::string> copilot = {"models", "auth", "login-github-copilot", "--yes"};
    struct Case {
        const char* name;
        RunModelAuthLoginRequest request;
        std::vector<std::string> arguments;  // empty: `error` is expected
        std::string error;
    } cases[] = {
        {"trimmed provider", login_request("  moonshot \t"), {"models", "auth", "login", "--provider", "moonshot"}, ""},
        {"blank mode is provider", login_request("p", {}, "  "), {"models", "auth", "login", "--provider", "p"}, ""},
        {"mode with blanks", login_request("p", {}, " provider "), {"models", "auth", "login", "--provider", "p"}, ""},
        {"method added",
         login_request("p", " device-code "),
         {"models", "auth", "login", "--provider", "p", "--method", "device-code"},
         ""},
        {"blank method adds nothing", login_request("p", "   "), {"models", "auth", "login", "--provider", "p"}, ""},
        {"copilot ignores the provider", login_request("", "x y", "github-copilot"), copilot, ""},
        {"copilot with blanks", login_request("bad id!", {}, "  github-copilot "), copilot, ""},
        {"capitalised provider mode", login_request("p", {}, "Provider"), {}, "unsupported loginMode 'Provider'"},
        {"capitalised copilot mode",
         login_request("p", {}, " GitHub-Copilot "),
         {},
         "unsupported loginMode 'GitHub-Copilot'"},
        {"empty provider", login_request("  "), {}, "providerId is required"},
        {"provider with a blank", login_request("a b"), {}, "providerId contains unsupported characters"},
        {"provider with a shell character", login_request("a;rm"), {}, "providerId contains unsupported characters"},
        {"method with a blank", login_request("p", "a b"), {}, "methodId contains unsupported characters"},
        {"method with a quote", login_request("p", "a'b"), {}, "methodId contains unsupported characters"},
        {"provider read as an option",
         login_request(" --help "),
         {},
         "invalid providerId '--help': must not begin with '-'"},
        {"method read as an option", login_request("p", "-v"), {}, "invalid methodId '-v': must not begin with '-'"},
        {"copilot ignores an option-like provider", login_request("--help", {}, "github-copilot"), copilot, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = model_auth_login_arguments(c.request);
        if (c.arguments.empty()) {
            ASSERT_FALSE(arguments);
            // The whole text is compared, so the quoted value must be the trimmed one: "
            // GitHub-Copilot " is reported as 'GitHub-Copilot'.
            EXPECT_EQ(arguments.error(), c.error);
        } else {
            ASSERT_TRUE(arguments) << arguments.error();
            EXPECT_EQ(*arguments, c.arguments);
        }
    }
}

// Runs logins with the recorder as terminal, which the base constructor sets up before any test
// body starts.
class LocalModelLogin : public LoginSandbox {
protected:
    // Runs that should end on their own get a bound no busy machine reaches;
    // the one meant to hang gets a short one, which still leaves a busy
    // machine time to start the tool and let it record its call.
    AppHandle app = handle_with([](Timings& t) { t.model_auth_login_timeout = 20s; });
    // The bound also shows up in an expected message: 3000 ms is printed as "3 s", so changing one
    // means changing the other.
    AppHandle hang_app = handle_with([](Timings& t) { t.model_auth_login_timeout = 3000ms; });
    // The shell line a window is expected to run. It fits only requests for moonshot without a
    // method.
    const std::string line = "quorvane models auth login --provider moonshot";
};

// Exit 0 decides first, so the phrase about a tty in the output of a successful run opens nothing.
// On a failed run the phrase, in either stream and in any letter case, leads to the window; other
// failures report code and output. Output is stdout, then stderr, each trimmed and joined by a
// line feed: "needs an interactive tty?\n" and " done \n" become "needs an interactive
// tty?\ndone". With nothing printed the output is absent rather than an empty text.
TEST_F(LocalModelLogin, OutcomeOfTheToolsRun) {
    struct Case {
        const char* name;
        std::string rule;
        bool break_terminal;
        RunModelAuthLoginResponse expected;
        bool window_opened;
    } cases[] = {
        {"exit 0 completes, whatever it says",
         R"({"stdout": "needs an interactive tty?\n", "stderr": " done \n"})",
         false,
         {true, "OAuth login completed.", "needs an interactive tty?\ndone"},
         false},
        {"the phrase in any case opens a window",
         R"({"stderr": "Error: INTERACTIVE TTY required\n", "exit": 1})",
         false,
         {true, "Opened terminal for OAuth login. Complete the authorization there, then return to Quorvane.",
          "Error: INTERACTIVE TTY required"},
         true},
        {"the phrase, and no window",
         R"({"stdout": "interactive tty needed", "exit": 1})",
         true,
         {false, "", "interactive tty needed"},
         false},
        {"another failure carries the code and output",
         R"({"stdout": "bad provider\n", "exit": 2})",
         false,
         {false, "OAuth login failed (exit code: 2). bad provider", "bad provider"},
         false},
        {"a signal without output",
         R"({"signal": "TERM"})",
         false,
         {false, "OAuth login failed (exit code: unknown).", std::nullopt},
         false},
        {"a login left waiting is stopped",
         R"({"delay_ms": 30000})",
         false,
         {false, "OAuth login did not finish within 3 s and was stopped.", std::nullopt},
         false},
    };
    // Not const, because the case without a window has its expected message filled in during the
    // run.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case keeps the recorded calls of earlier cases out of the
        // exact comparisons below.
        test::FakeEnvironment case_sandbox;
        case_sandbox.set_env(std::string(platform::terminal_program_variable),
                             c.break_terminal ? (case_sandbox.root() / "no-terminal").string() : "terminal-recorder");
        case_sandbox.set_rules("quorvane", "[" + c.rule + "]");

        // Picks the handle from the rule's text. With the 20 s handle, the waiting case would take
        // that long and its message would name another bound.
        const bool hangs = c.rule.find("delay_ms") != std::string::npos;
        auto answer = run_model_auth_login(hangs ? hang_app : app, login_request(" moonshot "));
        ASSERT_TRUE(answer) << answer.error();
        if (c.break_terminal) {
            // A search limited to position 0 is a test for the prefix. What follows is the reason
            // the terminal could not start, which is left open here.
            EXPECT_EQ(answer->message.rfind("OAuth login requires terminal interaction, but failed to open terminal: "
                                            "failed to open Terminal for OAuth login: ",
                                            0),
                      0u)
                << answer->message;
            // The prefix has been checked by now. Taking over the actual message lets the
            // comparison of the whole answer still cover success and output.
            c.expected.message = answer->message;
        }
        EXPECT_EQ(*answer, c.expected);
        // Exactly one call is expected even where a window opens: the tool is tried first, and the
        // second run belongs to the window.
        EXPECT_EQ(case_sandbox.calls("quorvane"),
                  (Calls{{"quorvane", "models", "auth", "login", "--provider", "moonshot"}}));
        if (c.window_opened) {
            // The window is started in the background, so its call may be recorded only after the
            // login has answered. Reading the calls without waiting would race with it.
            EXPECT_EQ(wait_for_calls(case_sandbox, "terminal-recorder"), Calls{window_running(line)});
        } else {
            EXPECT_TRUE(case_sandbox.calls("terminal-recorder").empty());
        }
    }
}

TEST_F(LocalModelLogin, TimedOutLoginEndsTheToolsWholeProcessGroup) {
    const auto facts = sandbox.root() / "facts.json";
    // The fake tool writes facts about its own process to this file before it sleeps, among them
    // the process group that is checked after the timeout.
    sandbox.set_rules("quorvane", R"([{"process_to": ")" + facts.string() + R"(", "delay_ms": 30000}])");
    auto answer = run_model_auth_login(hang_app, login_request("moonshot"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->success);
    const auto process = json::parse(test::read_file(facts));
    // A negative process id addresses the whole group, and signal 0 sends nothing but tells
    // whether a member can be signalled. The call would return 0 if a child had outlived the tool,
    // so checking the tool's own process id would prove less.
    EXPECT_NE(::kill(-process["pgid"].get<int>(), 0), 0) << "something of the login is still running";
}

TEST_F(LocalModelLogin, MissingToolFallsBackToAWindow) {
    // The recorder is started by its bare name, so it must be reachable through the narrow PATH
    // set next, while the gateway tool must not be.
    sandbox.link_fixture_program("terminal-recorder");
    sandbox.set_env("PATH", sandbox.bin_dir().string() + ":/usr/bin:/bin");

    auto copilot = run_model_auth_login(app, login_request("", {}, "github-copilot"));
    ASSERT_TRUE(copilot) << copilot.error();
    // The tool never ran, so there is no output to pass on and the message is the hint alone.
    EXPECT_EQ(*copilot, (RunModelAuthLoginResponse{true, gateway::terminal_oauth_hint_message(), std::nullopt}));
    EXPECT_EQ(wait_for_calls(sandbox, "terminal-recorder"),
              Calls{window_running("quorvane models auth login-github-copilot --yes")});

    break_terminal();
    // With neither tool nor terminal the call itself fails. That differs from the table above,
    // where the tool did run and a terminal that would not open gives an answer with success
    // false. The error names both causes, the tool's first and the fallback's second.
    auto failed = run_model_auth_login(app, login_request("moonshot"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("failed to run Quorvane auth login: ", 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find("; fallback failed: failed to open Terminal for OAuth login: "), std::string::npos)
        << failed.error();
}

TEST_F(LocalModelLogin, ATunnelTerminalThatEndsAtOnceIsAnErrorAndLeavesNoSecretFile) {
    // This program exits with 1 at once whatever its arguments are, and that code is the one
    // expected in the error.
    sandbox.set_env(std::string(platform::terminal_program_variable), "/bin/false");
    auto request = login_request("moonshot");
    request.remote_tunnel_port = 8765;
    // Both the port and a remote host are needed for the tunnel; with the port alone the login
    // runs on this machine, as the next test shows.
    request.remote = gateway::RemoteQuorvaneConnectionRequest{};
    request.remote->host = "h.example";
    request.remote->username = "u";
    request.remote->auth_method = "password";
    // The password is what makes leftovers matter: a failed start must also clear whatever was
    // written to the temporary folder for the window.
    request.remote->password = "pw";
    auto answer = run_model_auth_login(app, request);
    ASSERT_FALSE(answer) << answer->message;
    EXPECT_EQ(answer.error(), "failed to open Terminal for OAuth login (exit code: 1)");
    // Lists every entry of the temporary folder, so that a failure names each file instead of only
    // telling that some exist.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.tmp()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// Without a remote host the port has no effect: the tool runs here, no tunnel message appears, and
// the method is still passed on.
TEST_F(LocalModelLogin, TunnelPortWithoutARemoteHostRunsHere) {
    sandbox.set_rules("quorvane", R"([{"stdout": "ok"}])");
    auto request = login_request("moonshot", "oauth");
    request.remote_tunnel_port = 8765;
    auto answer = run_model_auth_login(app, request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "OAuth login completed.");
    EXPECT_EQ(sandbox.calls("quorvane"),
              (Calls{{"quorvane", "models", "auth", "login", "--provider", "moonshot", "--method", "oauth"}}));
}

// ---- status ------------------------------------------------------------------

TEST(ModelAuthStatusDecision, Table) {
    // A report can name a provider in two places. This one, under auth.oauth, carries a status and
    // a list of profiles whose length is the count, here 2. Asked for token profiles, the same
    // report gives status "ok" but count 0, which is not ready.
    const json ok_two = json::parse(R"({"auth": {"oauth": {"providers": [
        {"provider": "p", "status": "ok", "profiles": [{}, {}]}]}}})");
    // Same two profiles, other status: a count above zero does not make a provider ready when the
    // status says expired.
    const json expired = json::parse(R"({"auth": {"oauth": {"providers": [
        {"provider": "p", "status": "expired", "profiles": [{}, {}]}]}}})");
    // The second place, auth.providers, has plain counts and no status. With one oauth profile and
    // no entry under auth.oauth, the status is derived as "ok". The other provider's 9 would show
    // up in the result if the wrong entry were read.
    const json counts_only = json::parse(R"({"auth": {"providers": [
        {"provider": "other", "profiles": {"oauth": 9}},
        {"provider": "p", "profiles": {"oauth": 1, "token": 0}}]}})");
    // Read in two modes: 3 token profiles are ready for "token" and count as 0 for "oauth". As the
    // provider is listed, the second answer says "not ready" and not that no status was found.
    const json token_only =
        json::parse(R"({"auth": {"providers": [{"provider": "p", "profiles": {"oauth": 0, "token": 3}}]}})");
    // An entry under auth.oauth without a status is reported as "unknown", in contrast to a
    // provider absent from that list, which has no status at all.
    const json bare_entry = json::parse(R"({"auth": {"oauth": {"providers": [{"provider": "p", "profiles": []}]}}})");
    // The two places may describe the same oauth profiles, so the larger number counts instead of
    // the sum: max(1, 4) = 4. Mode "any" then adds the 2 token profiles and gives 6, not 7.
    const json both =
        json::parse(R"({"auth": {"oauth": {"providers": [{"provider": "p", "status": "ok", "profiles": [1]}]},
        "providers": [{"provider": "p", "profiles": {"oauth": 4, "token": 2}}]}})");
    // A number as status, an object in place of the profile list, a negative count and a fraction
    // are each treated as absent, so the sum is 0 and the status "unknown". The report comes from
    // another program, and odd values must not make the decision throw.
    const json odd_types =
        json::parse(R"({"auth": {"oauth": {"providers": [{"provider": "p", "status": 1, "profiles": {}}]},
        "providers": [{"provider": "p", "profiles": {"oauth": -1, "token": 1.5}}]}})");
    // Provider ids are compared exactly, so "P" is no entry for "p" and the answer is the same as
    // for an empty report.
    const json other_case =
        json::parse(R"({"auth": {"oauth": {"providers": [{"provider": "P", "status": "ok", "profiles": [1]}]}}})");

    struct Case {
        const char* name;
        json report;
        std::string mode;
        CheckModelAuthStatusResponse expected;
    } cases[] = {
        {"ok with two profiles", ok_two, "oauth", {true, "OAuth profile is active for provider 'p'.", "ok", 2}},
        {"expired", expired, "oauth", {false, "OAuth profile is not ready for provider 'p'.", "expired", 2}},
        {"counts alone make oauth ready",
         counts_only,
         "oauth",
         {true, "OAuth profile is active for provider 'p'.", "ok", 1}},
        {"token profiles", token_only, "token", {true, "Token profile is active for provider 'p'.", "ok", 3}},
        {"token profiles are not oauth",
         token_only,
         "oauth",
         {false, "OAuth profile is not ready for provider 'p'.", std::nullopt, 0}},
        {"no token profile", ok_two, "token", {false, "Token profile is not ready for provider 'p'.", "ok", 0}},
        {"an entry without status is not overridden",
         bare_entry,
         "any",
         {false, "No usable auth profile found for provider 'p'.", "unknown", 0}},
        {"any adds both counts", both, "any", {true, "Auth profile is active for provider 'p'.", "ok", 6}},
        {"the larger oauth count", both, "oauth", {true, "OAuth profile is active for provider 'p'.", "ok", 4}},
        {"odd types count as absent",
         odd_types,
         "any",
         {false, "No usable auth profile found for provider 'p'.", "unknown", 0}},
        {"letter case differs",
         other_case,
         "oauth",
         {false, "No auth status found for provider 'p'.", std::nullopt, 0}},
        {"empty report", json::object(), "token", {false, "No auth status found for provider 'p'.", std::nullopt, 0}},
        {"report of another shape",
         json::array({1, 2}),
         "any",
         {false, "No auth status found for provider 'p'.", std::nullopt, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is given here in its final lower-case form; bringing a request's spelling to
        // that form is the task of expected_auth_mode, tested next.
        EXPECT_EQ(evaluate_model_auth_status(c.report, "p", c.mode), c.expected);
    }
}

// An absent or blank mode means oauth; other values are trimmed and lower-cased before they are
// compared. The error quotes the lower-cased value, so "Both" is reported as 'both'. This is more
// lenient than the login mode, where capitals are refused.
TEST(ModelAuthStatusDecision, ExpectedModeRule) {
    EXPECT_EQ(*expected_auth_mode(std::nullopt), "oauth");
    EXPECT_EQ(*expected_auth_mode("  "), "oauth");
    EXPECT_EQ(*expected_auth_mode("OAuth"), "oauth");
    EXPECT_EQ(*expected_auth_mode(" TOKEN "), "token");
    EXPECT_EQ(expected_auth_mode("Both").error(), "expectedAuthMode must be one of oauth|token|any (got 'both')");
}

class LocalModelStatus : public LoginSandbox {
protected:
    // Sends one local status request. The last, empty member is the remote host, and the flag
    // chooses the handle with the short bound.
    Result<CheckModelAuthStatusResponse> check(std::string provider = "p", std::optional<std::string> mode = {},
                                               bool hangs = false) {
        return check_model_auth_status(hangs ? hang_app : app,
                                       CheckModelAuthStatusRequest{std::move(provider), std::move(mode), {}});
    }
    AppHandle app = handle_with([](Timings& t) { t.model_auth_status_timeout = 20s; });
    // Shorter than the login's bound, since no status test needs the hung tool to have recorded
    // its call. The value is part of the expected message "within 300 ms".
    AppHandle hang_app = handle_with([](Timings& t) { t.model_auth_status_timeout = 300ms; });
};

TEST_F(LocalModelStatus, ReadsTheToolsReport) {
    // The line feeds and blanks around the JSON are accepted. No status is given anywhere, so "ok"
    // follows from the two token profiles.
    sandbox.set_rules("quorvane", R"([{"args": ["models", "status", "--json"], "stdout":
        "\n {\"auth\": {\"providers\": [{\"provider\": \"p\", \"profiles\": {\"token\": 2}}]}} \n"}])");
    auto answer = check(" p ", "Token");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (CheckModelAuthStatusResponse{true, "Token profile is active for provider 'p'.", "ok", 2}));
}

// A warning ahead of the JSON is not skipped and makes the report unreadable, even with exit 0.
// After a non-zero exit the text names the code and then stderr before stdout, the reverse of the
// login's output. A run ended by a signal has no code and is reported as "unknown".
TEST_F(LocalModelStatus, FailuresOfTheReport) {
    struct Case {
        const char* name;
        std::string rule;
        std::string error;  // a prefix of it
    } cases[] = {
        {"warning before the JSON", R"({"stdout": "warn: old config\n{}"})",
         "failed to parse Quorvane models status JSON: "},
        {"non-zero exit, stderr first", R"({"stdout": " out ", "stderr": " err ", "exit": 3})",
         "Quorvane models status failed (exit code: 3). err\nout"},
        {"non-zero exit, silent", R"({"exit": 4})", "Quorvane models status failed (exit code: 4)."},
        {"a signal", R"({"signal": "KILL"})", "Quorvane models status failed (exit code: unknown)."},
        {"a hung tool", R"({"delay_ms": 30000})",
         "Quorvane models status did not finish within 300 ms and was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is shared by all cases, so the rule of the previous case has to be
        // replaced before each call.
        sandbox.set_rules("quorvane", "[" + c.rule + "]");
        auto answer = check("p", {}, c.rule.find("delay_ms") != std::string::npos);
        ASSERT_FALSE(answer);
        // Compares only the first part, because the parser's own words follow it in one case. An
        // error shorter than the expected prefix simply compares unequal.
        EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error) << answer.error();
    }
}

// Provider and mode are both checked before a process is started, which the empty list of calls
// proves.
TEST_F(LocalModelStatus, RefusedRequestsRunNothing) {
    EXPECT_EQ(check("a b").error(), "providerId contains unsupported characters");
    EXPECT_EQ(check("p", "both").error(), "expectedAuthMode must be one of oauth|token|any (got 'both')");
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
}

TEST_F(LocalModelStatus, MissingTool) {
    // Leaves only the sandbox's own folder to search. Unlike a login, a status check has no window
    // to fall back to, so a tool that cannot be started is an error.
    sandbox.set_env("PATH", sandbox.bin_dir().string());
    auto answer = check();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("failed to run Quorvane models status: ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace qa::providers
